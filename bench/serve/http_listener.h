// The live page's HTTP/1.1 connections, event-driven (Boost.Beast over
// Boost.Asio): one network thread serves every connection, and a
// connection costs a socket, a buffer and a timer, never a thread of its
// own, so slow or idle clients hold nothing that others need.
//
// Each connection has its deadlines, each on its own timer:
//   - a whole request (head and body) must be in within `request_time` of
//     the accept or of the connection's last answer, however it trickles;
//   - a client silent for `silence`, within a request or between requests,
//     is dropped;
//   - an answer the client takes nothing of for `write_silence` is dropped.
// While a request is being answered (the bench at work, or an answer held
// for the next frame) no read deadline runs.
//
// Beyond `most_connections` open at once, a new connection gets a 503
// answer and is closed.  The body's framing is checked before any of it is
// read: one Content-Length, no Transfer-Encoding, at most `body_bytes`.  A
// refusal before the body is read, and every error answer of the layer
// itself, closes the connection after the answer (what is left unread
// would be taken for the next request); the close lingers a moment,
// reading and dropping what the client still sends, so that the client
// reads the answer rather than a reset.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace bench::serve {

struct HttpLimits {
    std::chrono::milliseconds request_time{5000};
    std::chrono::milliseconds silence{2000};
    std::chrono::milliseconds write_silence{5000};
    std::size_t head_bytes = 60 * 1024;  // request line and header fields
    std::size_t head_fields = 100;
    std::size_t body_bytes = 4096;
    std::size_t most_connections = 2048;  // lowered to what the open-file limit allows
};

struct HttpRequest {
    std::string method;  // as sent: GET, HEAD, POST ...
    std::string target;  // as sent
    std::string path;    // the target's path, %-decoded
    std::vector<std::pair<std::string, std::string>> params;   // the query, decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;
    std::string local_address;  // the address the connection came in on

    // Header fields by name, case aside.
    std::size_t count(std::string_view name) const;
    std::string value(std::string_view name) const;  // the first; "" if none
    std::size_t param_count(std::string_view name) const;
    std::string param(std::string_view name) const;  // the first; "" if none
};

struct HttpAnswer {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    // Written out one after another from where they lie: a large text many
    // answers share is never copied.
    std::vector<std::shared_ptr<const std::string>> body;
    bool close = false;  // end the connection after this answer
};

// An answer that waits: made by then() as soon as ready() holds after a
// wake_held(), or at `until`, whichever comes first.
struct HeldAnswer {
    std::chrono::steady_clock::time_point until;
    std::function<bool()> ready;
    std::function<HttpAnswer()> then;
};

struct HttpRoutes {
    // On the network thread, with the head in and its framing checked,
    // before any body is read: a refusal, or nothing to go on.  A refusal
    // closes the connection after its answer.
    std::function<std::optional<HttpAnswer>(const HttpRequest &head)> refuse;
    // On the network thread: an answer that needs nothing shared and is
    // quick (the page's own files), or nothing.
    std::function<std::optional<HttpAnswer>(const HttpRequest &)> at_once;
    // On a worker thread: every other answer.
    std::function<std::variant<HttpAnswer, HeldAnswer>(const HttpRequest &)> answer;
    // The sentence of an error answer of the layer itself, in the routes'
    // form (the content type and body of a refusal).
    std::function<HttpAnswer(int status, const std::string &sentence)> error;
};

class HttpListener {
public:
    HttpListener(HttpRoutes routes, HttpLimits limits);
    ~HttpListener();

    // Listens on the first address `host` resolves to that can be had;
    // `port` 0 takes any free port.  Returns the port, or -1 when no
    // address could be had.  Raises the open-file limit as far as the
    // connections need (and lowers the most connections to what it allows).
    int bind(const std::string &host, int port);
    std::size_t most_connections() const;

    // Serves on this thread (the network thread) until stop(); blocks.
    void run();
    // From any thread: ends run(), or makes a run() not yet begun return
    // at once.  Connections are dropped, answers in flight or not.
    void stop();

    // From any thread: every held answer checks ready() again.
    void wake_held();

private:
    struct Shared;
    class Connection;
    void accept();

    std::unique_ptr<Shared> shared_;
};

}  // namespace bench::serve
