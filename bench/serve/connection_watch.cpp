#include "connection_watch.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace bench::serve {

thread_local ConnectionWatch::Connection *ConnectionWatch::current_ = nullptr;

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(250);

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

ConnectionWatch::ConnectionWatch(size_t workers, int port, std::chrono::milliseconds deadline)
    : port_(port), deadline_(deadline) {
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
    int found = -1;
    for (int fd = 0; fd < std::max(1024, highest_fd_ + 256); ++fd) {
        if (std::find(served.begin(), served.end(), fd) != served.end() || !is_connection_on(fd, port_)) continue;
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
            served = connections_.insert(connections_.end(), Connection{job.fd, true, false, Clock::now(), this});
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
            if (c.fd < 0 || !c.reading || c.dropped || now - c.since <= deadline_) continue;
            // The worker's read fails at once and httplib closes the socket.
            ::shutdown(c.fd, SHUT_RDWR);
            c.dropped = true;
        }
    }
}

void ConnectionWatch::mark(bool reading) {
    std::lock_guard lock(mutex_);
    current_->reading = reading;
    current_->since = Clock::now();
}

void ConnectionWatch::request_read() {
    if (current_) current_->watch->mark(false);
}

void ConnectionWatch::answer_sent() {
    if (current_) current_->watch->mark(true);
}

}  // namespace bench::serve
