#include "connection_watch.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <system_error>

#include "tcp_bytes.h"

namespace bench::serve {

thread_local ConnectionWatch::Connection *ConnectionWatch::current_ = nullptr;

namespace {

// httplib reads a line at some 40 MB/s: a line without an end passes the
// size by at most a few MB before it is seen.
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

// A connected (not listening) TCP socket whose local port is `port`.
bool is_connection_on(int fd, int port) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) != 0) return false;
    int local_port = -1;
    if (local.ss_family == AF_INET) local_port = ntohs(reinterpret_cast<sockaddr_in &>(local).sin_port);
    else if (local.ss_family == AF_INET6) local_port = ntohs(reinterpret_cast<sockaddr_in6 &>(local).sin6_port);
    if (local_port != port) return false;
    int listening = 0;
    socklen_t length = sizeof listening;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && !listening;
}

}  // namespace

ConnectionWatch::ConnectionWatch(size_t workers, size_t max_workers, int port, std::chrono::milliseconds deadline,
                                 uint64_t max_bytes)
    : max_workers_(std::max(workers, max_workers)), port_(port), deadline_(deadline), max_bytes_(max_bytes) {
    for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    watcher_ = std::thread([this] { watch(); });
}

ConnectionWatch::~ConnectionWatch() { shutdown(); }

// httplib hands over a job that owns the socket without naming it; it was
// accepted just before, on this thread.  It is the one connection on our
// port that no worker serves yet.  The kernel gives out the lowest free
// number, so it lies not far above the highest one seen.
int ConnectionWatch::accepted_socket() {
    std::vector<int> served;
    for (const Connection &c : connections_) served.push_back(c.fd);
    for (const Job &j : jobs_) served.push_back(j.fd);
    // One poll() marks the numbers that are not open (POLLNVAL); only the
    // open ones are asked what they are.
    std::vector<pollfd> open(size_t(std::max(1024, highest_fd_ + 256)));
    for (size_t fd = 0; fd < open.size(); ++fd) open[fd] = pollfd{int(fd), 0, 0};
    if (poll(open.data(), open.size(), 0) < 0) return -1;
    int found = -1;
    for (const pollfd &p : open) {
        int fd = p.fd;
        if ((p.revents & POLLNVAL) || std::find(served.begin(), served.end(), fd) != served.end() ||
            !is_connection_on(fd, port_))
            continue;
        if (found != -1) return -1;  // more than one: do not guess
        found = fd;
    }
    highest_fd_ = std::max(highest_fd_, found);
    return found;
}

void ConnectionWatch::enqueue(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{std::move(fn), accepted_socket()});
        // A thread that has not taken its first job yet counts as free.
        size_t free = workers_.size() - connections_.size();
        if (jobs_.size() > free && workers_.size() < max_workers_ && !stop_) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                // No thread to be had: the job waits for one of those there are.
            }
        }
    }
    jobs_ready_.notify_one();
}

void ConnectionWatch::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stop_ && workers_.empty()) return;
        stop_ = true;
        // Every client is let go now: a stop does not wait for idle ones.
        for (Connection &c : connections_)
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
    jobs_ready_.notify_all();
    stopping_.notify_all();
    for (std::thread &t : workers_) t.join();
    workers_.clear();
    if (watcher_.joinable()) watcher_.join();
}

void ConnectionWatch::work() {
    for (;;) {
        Job job;
        std::list<Connection>::iterator served;
        {
            std::unique_lock lock(mutex_);
            jobs_ready_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and nothing left to serve
            job = std::move(jobs_.front());
            jobs_.pop_front();
            if (stop_ && job.fd >= 0) ::shutdown(job.fd, SHUT_RDWR);
            served = connections_.insert(connections_.end(), Connection{job.fd, true, false, Clock::now(), 0, this});
        }
        current_ = &*served;
        job.fn();  // serves the connection and closes its socket
        current_ = nullptr;
        std::lock_guard lock(mutex_);
        connections_.erase(served);
    }
}

void ConnectionWatch::watch() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        stopping_.wait_for(lock, kWatchInterval);
        auto now = Clock::now();
        for (Connection &c : connections_) {
            if (c.fd < 0 || !c.reading || c.dropped) continue;
            if (now - c.since <= deadline_ && tcp_bytes_received(c.fd) - c.received_before <= max_bytes_) continue;
            // The worker's read fails at once and httplib closes the socket;
            // without lingering, so the client hears a reset at once instead
            // of sending into a closed window until its own timeout.
            linger abort{1, 0};
            setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::shutdown(c.fd, SHUT_RDWR);
            c.dropped = true;
        }
    }
}

void ConnectionWatch::mark(bool reading, bool close) {
    std::lock_guard lock(mutex_);
    current_->reading = reading;
    current_->since = Clock::now();
    if (current_->fd < 0) return;
    current_->received_before = tcp_bytes_received(current_->fd);
    if (close && !current_->dropped) {
        // The answer is written: the client gets it, then the end.
        ::shutdown(current_->fd, SHUT_RDWR);
        current_->dropped = true;
    }
}

void ConnectionWatch::request_read() {
    if (current_) current_->watch->mark(false, false);
}

void ConnectionWatch::answer_sent(bool close) {
    if (current_) current_->watch->mark(true, close);
}

bool ConnectionWatch::others_waiting() {
    if (!current_) return false;
    ConnectionWatch &w = *current_->watch;
    std::lock_guard lock(w.mutex_);
    return w.jobs_.size() > w.workers_.size() - w.connections_.size();
}

}  // namespace bench::serve
