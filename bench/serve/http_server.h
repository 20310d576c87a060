// The live panel page's HTTP side: the page's own files, a small JSON API
// over a PanelSession, and the update loop that runs the panel at a steady
// rate.  Every request is checked (request_checks.h) before it reaches the
// bench; a refused one changes nothing and gets {"error": "..."}.  The
// connections, their deadlines and limits are http_listener.h's.
//
//   GET  /                      the page (index.html, style.css, app.js)
//   GET  /api/panel             gauges, their sizes and mouse areas; controls; the events
//                               the aircraft answers, named, with their named values; rate
//   GET  /api/state             frame, light, variables, pictures, log
//        ?since=S               log entries after S (default 0)
//        &wait=F                hold the answer until a frame newer than F (at most 1 s)
//        &pictures=F|all        PNG data URLs of pictures changed after frame F, or all
//   GET  /api/frame/NAME.png    a gauge's latest picture
//   GET  /api/sound/N.wav       the wave of the sound library's play number N
//   POST /api/pointer           {"gauge": NAME, "x": X, "y": Y, "action": "click"|"drag"}
//   POST /api/variable          {"var": N, "value": V}
//   POST /api/light             {"on": true|false}
//   POST /api/reset             {}: the aircraft and every gauge as they started
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http_listener.h"

namespace bench::serve {

class PanelSession;

struct ServeOptions {
    std::string host = "127.0.0.1";  // checked by check_listen_address()
    bool allow_remote = false;       // --allow-remote: a --host beyond loopback was asked for
    int port = 8018;            // 0: any free port
    double rate = 18.0;         // updates per second, the host's panel rate
};

class PanelServer {
public:
    PanelServer(PanelSession &session, ServeOptions options);
    ~PanelServer();

    // Binds the socket; returns the port.  Throws a BenchError sentence if
    // the address cannot be had.
    int bind();
    // Connections served at once (beyond, each gets a 503 answer): this
    // many, or after bind() fewer if the open-file limit allows no more.
    static constexpr std::size_t kMostConnections = 2048;
    std::size_t most_connections() const;
    // Serves and runs the update loop until stop(); blocks.
    void run();
    // From any thread (a signal watcher): ends run(), or makes a run() that
    // has not begun yet return at once.
    void stop();

private:
    // The routes, as http_listener.h calls them.
    std::optional<HttpAnswer> refuse(const HttpRequest &head) const;
    std::optional<HttpAnswer> at_once(const HttpRequest &request) const;
    std::variant<HttpAnswer, HeldAnswer> answer(const HttpRequest &request);
    void update_loop();

    PanelSession &session_;
    ServeOptions options_;
    int port_ = 0;
    std::string host_refusal_;  // the 403 sentence for a Host header that is not ours
    std::atomic<uint64_t> frame_{0};  // the newest frame, for the answers held until the next
    std::vector<std::pair<std::string, HttpAnswer>> page_files_;  // path, answer
    struct Loop;
    std::unique_ptr<Loop> loop_;
    std::unique_ptr<HttpListener> listener_;  // after what its routes use: it goes first
};

}  // namespace bench::serve
