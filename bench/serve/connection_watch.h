// The HTTP server's workers, watching their clients.  httplib (0.11) only
// times out single reads, so a client that trickles a byte now and then
// holds a worker for as long as it likes, and a few such clients hold all
// of them; and it reads a request line or header line whole before it
// checks its length, so a line without an end takes memory as fast as the
// client sends it.  Here each connection gets a deadline and a size for
// every request: from its accept, or from the last answer it got, its
// request (head and body) must be in within `deadline` and `max_bytes`, or
// its socket is shut down and the worker goes back to the pool.  An answer
// that says "Connection: close" (a refusal before the body was read) does
// close it: httplib itself would read on, taking the unread body for the
// next request.  Stopping the server shuts every connection down at once,
// so a stop does not wait for idle clients.
//
// httplib serves a connection on one worker from its accept to its close,
// kept-alive requests and the wait between them included, and a page
// holds its connection busy all the time (a state request held open until
// the next frame, then the next).  So a connection gets a worker of its own:
// the pool starts at `workers` and grows, a thread for each connection that
// would otherwise wait, up to `max_workers`.  Beyond that, connections take
// turns: while one waits for a worker, every answer says "Connection:
// close" (others_waiting()), and the kept-alive client that got it comes
// back on a new connection, behind the one that waited.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace bench::serve {

class ConnectionWatch : public httplib::TaskQueue {
public:
    // `port`: the server's, to tell its connections from other sockets.
    ConnectionWatch(size_t workers, size_t max_workers, int port, std::chrono::milliseconds deadline,
                    uint64_t max_bytes);
    ~ConnectionWatch() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    // Called on the worker thread that serves the connection: the request
    // is in and is being answered (no deadline while the bench works), and
    // the answer is out (the next request's deadline starts, or with
    // `close`, the connection ends).
    static void request_read();
    static void answer_sent(bool close);
    // On the worker thread: a connection is waiting for a worker, so the
    // answer being made should end this one.
    static bool others_waiting();

private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;  // -1: not found, not watched
        bool reading = true;
        bool dropped = false;
        Clock::time_point since;
        uint64_t received_before = 0;  // bytes the connection had received when `since` began
        ConnectionWatch *watch = nullptr;
    };
    struct Job {
        std::function<void()> fn;
        int fd;
    };

    int accepted_socket();  // the socket httplib accepted just now, or -1
    void work();
    void watch();
    void mark(bool reading, bool close);

    const size_t max_workers_;
    const int port_;
    const std::chrono::milliseconds deadline_;
    const uint64_t max_bytes_;
    std::mutex mutex_;
    std::condition_variable jobs_ready_, stopping_;
    std::deque<Job> jobs_;
    std::list<Connection> connections_;  // those being served; stable addresses; one a busy worker
    bool stop_ = false;
    int highest_fd_ = 0;
    std::vector<std::thread> workers_;
    std::thread watcher_;

    static thread_local Connection *current_;
};

}  // namespace bench::serve
