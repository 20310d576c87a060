#include "http_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "connection_watch.h"
#include "errors.h"
#include "panel_session.h"
#include "request_checks.h"
#include "web_files.h"

namespace bench::serve {

namespace {

using nlohmann::json;

constexpr auto kLongestWait = std::chrono::milliseconds(1000);
// A client that sends nothing for this long, within a request or between
// requests on a kept-alive connection, is dropped: idle clients must not
// hold the workers.
constexpr time_t kIdleSeconds = 2;
// And one that has not sent a whole request (head and body) this long after
// it connected or got its last answer, however it trickles: see
// connection_watch.h.
constexpr auto kRequestDeadline = std::chrono::seconds(5);
// Or that has sent more than this for one request: a request line and its
// headers are a few hundred bytes, its body at most kMaxBodyBytes.
constexpr uint64_t kMaxRequestBytes = 64 * 1024;
// Workers: a page holds one all the time (its state request waits for the
// next frame, then comes again at once on the same connection), so each
// connection gets its own, started as connections come, up to the most;
// beyond that, kept-alive connections take turns (connection_watch.h).
constexpr size_t kWorkers = 16;
constexpr size_t kMostWorkers = 128;

std::string dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void send_json(httplib::Response &res, const json &body, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // With the charset named, httplib leaves the body uncompressed.  Brotli
    // on every state answer cost the page ~100 ms per update, for pictures
    // that are compressed PNGs already.
    res.set_content(dump(body), "application/json; charset=utf-8");
}

// An answer made of JSON text that is shared, not copied: `head`, the
// shared text, then `tail`, written out from where they lie.
void send_json_parts(httplib::Response &res, std::string head, std::shared_ptr<const std::string> shared, std::string tail) {
    struct Parts {
        std::string head;
        std::shared_ptr<const std::string> shared;
        std::string tail;
    };
    auto parts = std::make_shared<Parts>(Parts{std::move(head), std::move(shared), std::move(tail)});
    size_t length = parts->head.size() + parts->shared->size() + parts->tail.size();
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content_provider(length, "application/json; charset=utf-8",
                             [parts](size_t offset, size_t, httplib::DataSink &sink) {
                                 constexpr size_t kPiece = 256 * 1024;
                                 for (std::string_view part : {std::string_view(parts->head), std::string_view(*parts->shared),
                                                               std::string_view(parts->tail)}) {
                                     if (offset < part.size())
                                         return sink.write(part.data() + offset, std::min(kPiece, part.size() - offset));
                                     offset -= part.size();
                                 }
                                 return false;
                             });
}

void send_error(httplib::Response &res, int status, const std::string &sentence) {
    send_json(res, json{{"error", sentence}}, status);
}

// The paths the server answers and the one method each takes.
const std::map<std::string, std::string> kFixedPaths = {
    {"/", "GET"},           {"/api/panel", "GET"},    {"/api/state", "GET"},
    {"/api/pointer", "POST"}, {"/api/variable", "POST"}, {"/api/light", "POST"}, {"/api/reset", "POST"},
};

std::string method_for(const std::string &path) {
    if (auto it = kFixedPaths.find(path); it != kFixedPaths.end()) return it->second;
    if (path.rfind("/api/frame/", 0) == 0 || path.rfind("/api/sound/", 0) == 0) return "GET";
    for (const WebFile &f : web_files())
        if (path == f.path) return "GET";
    return "";
}

// Only the parameters a route knows; anything else is a malformed request.
void expect_params(const httplib::Request &req, std::initializer_list<const char *> known) {
    std::set<std::string> allowed(known.begin(), known.end());
    for (const auto &[name, value] : req.params)
        if (!allowed.count(name)) throw RequestError(400, "unknown parameter \"" + name + "\"");
    for (const char *name : known)
        if (req.get_param_value_count(name) > 1) throw RequestError(400, std::string("parameter \"") + name + "\" given twice");
}

}  // namespace

struct PanelServer::Loop {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
};

PanelServer::PanelServer(PanelSession &session, ServeOptions options)
    : session_(session), options_(std::move(options)), server_(std::make_unique<httplib::Server>()),
      loop_(std::make_unique<Loop>()) {
    server_->new_task_queue = [this] {
        return new ConnectionWatch(kWorkers, kMostWorkers, port_, kRequestDeadline, kMaxRequestBytes);
    };
    server_->set_logger([](const httplib::Request &, const httplib::Response &res) {
        ConnectionWatch::answer_sent(res.get_header_value("Connection") == "close");
    });
    server_->set_payload_max_length(kMaxBodyBytes);
    server_->set_keep_alive_max_count(1000);
    server_->set_read_timeout(kIdleSeconds, 0);
    server_->set_keep_alive_timeout(kIdleSeconds);
    // Headers and body go out as separate writes; without this, Nagle's
    // algorithm holds the body back for the browser's delayed ACK (~40 ms).
    server_->set_tcp_nodelay(true);
    // httplib's default also sets SO_REUSEPORT, which lets a second server
    // bind a port that is in use and silently share it.
    server_->set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    routes();
}

PanelServer::~PanelServer() { stop(); }

int PanelServer::bind() {
    port_ = options_.port == 0 ? server_->bind_to_any_port(options_.host) : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (port_ <= 0)
        throw BenchError("cannot listen on " + options_.host + " port " + std::to_string(options_.port) +
                         ": the address is not available (in use, or not an address of this machine)");
    // The Host names a request may use, said the way the user reaches us.
    std::string port = std::to_string(port_);
    if (!check_listen_address(options_.host, options_.allow_remote).loopback)
        host_refusal_ = "this server answers only to the address it was reached at, with port " + port;
    else if (options_.host == "localhost")
        host_refusal_ = "this server answers only to localhost:" + port;
    else
        host_refusal_ = "this server answers only to " +
                        (options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host) + ":" +
                        port + " and localhost:" + port;
    return port_;
}

void PanelServer::run() {
    running_ = true;
    if (!stop_asked_) {
        loop_->thread = std::thread([this] { update_loop(); });
        server_->listen_after_bind();
        {
            std::lock_guard lock(loop_->mutex);
            loop_->stopping = true;
        }
        loop_->wake.notify_all();
        loop_->thread.join();
    }
    running_ = false;
}

void PanelServer::stop() {
    stop_asked_ = true;
    {
        std::lock_guard lock(loop_->mutex);
        loop_->stopping = true;
    }
    loop_->wake.notify_all();
    // httplib's stop() does nothing before its listen loop has begun, so a
    // signal that comes just after bind() would be lost and the server would
    // serve on: while run() is on its way into that loop, wait for it.  (A
    // run() that has not begun sees stop_asked_ and never listens.)
    while (running_ && !server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
}

// The panel updates on a server-side clock, like the host's, whether or not a
// page is watching; pages only read the frames.  An update that overruns
// its slot pushes the next one back rather than bunching updates together,
// and is followed by a rest as long as itself: at rates the bench cannot
// keep, the requests still get half of the time under the panel's lock.
void PanelServer::update_loop() {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / options_.rate));
    auto next = clock::now() + period;
    std::unique_lock lock(loop_->mutex);
    while (!loop_->stopping) {
        if (loop_->wake.wait_until(lock, next, [&] { return loop_->stopping; })) break;
        lock.unlock();
        auto began = clock::now();
        session_.update();
        auto ended = clock::now();
        lock.lock();
        next = std::max(next + period, ended + (ended - began));
    }
}

void PanelServer::routes() {
    httplib::Server &s = *server_;

    // Before any route: the Host header (a page from another site that
    // rebinds its name to 127.0.0.1 must not drive the panel), the Origin of
    // anything that changes the panel, and the method.
    s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        using R = httplib::Server::HandlerResponse;
        // A refusal here leaves any body unread in the connection, where it
        // would be taken for the next request: close it after the answer.
        auto refuse = [&](int status, const std::string &sentence) {
            res.set_header("Connection", "close");
            send_error(res, status, sentence);
            return R::Handled;
        };
        std::string port = std::to_string(port_);
        if (req.get_header_value_count("Host") != 1 ||
            !host_header_allowed(req.get_header_value("Host"), req.local_addr, port_)) {
            return refuse(403, host_refusal_);
        }
        // The body's framing, before httplib reads any of it: a chunked body
        // would be taken in whole whatever its size, and with two lengths
        // (or a length and chunks) this server and a proxy in front of it
        // could each see a different request.
        if (req.get_header_value_count("Content-Length") > 1)
            return refuse(400, "a request may have only one Content-Length");
        if (req.has_header("Transfer-Encoding")) {
            if (req.has_header("Content-Length"))
                return refuse(400, "a request may not have both Content-Length and Transfer-Encoding");
            return refuse(411, "a body must come with its length (Content-Length)");
        }
        // Ranges are not served: every answer is whole.  httplib parsed the
        // header already and would cut JSON into multipart byte ranges;
        // the request is httplib's own non-const object, handed here as const.
        const_cast<httplib::Request &>(req).ranges.clear();
        std::string method = method_for(req.path);
        if (method.empty()) return refuse(404, "nothing is at " + req.path);
        if (req.method != method && !(req.method == "HEAD" && method == "GET")) {
            res.set_header("Allow", method);
            return refuse(405, req.path + " takes " + method + ", not " + req.method);
        }
        // Refused here, before the body is read: httplib would otherwise
        // take in a chunked body of any size.
        if (req.method == "POST") {
            if (!req.has_header("Content-Length")) return refuse(411, "a body must come with its length (Content-Length)");
            uint64_t length = 0;
            try {
                length = check_count(req.get_header_value("Content-Length"), "Content-Length");
            } catch (const RequestError &e) {
                return refuse(e.status(), e.what());
            }
            if (length > kMaxBodyBytes) return refuse(413, "the body is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
        }
        if (req.method == "POST" && req.has_header("Origin") &&
            req.get_header_value("Origin") != "http://" + req.get_header_value("Host"))
            return refuse(403, "requests from " + req.get_header_value("Origin") + " may not change the panel");
        if (req.method != "POST") ConnectionWatch::request_read();  // a POST's body is still to come
        return R::Unhandled;
    });

    // A connection waiting for a worker: this answer ends the connection,
    // so that its client comes back after the one that waited.
    s.set_post_routing_handler([](const httplib::Request &, httplib::Response &res) {
        if (!res.has_header("Connection") && ConnectionWatch::others_waiting()) res.set_header("Connection", "close");
    });

    // Whatever httplib refuses itself (a body over the limit, a request it
    // cannot read) still answers in the API's form.
    s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty()) return;
        std::string sentence = res.status == 413 ? "the body is larger than " + std::to_string(kMaxBodyBytes) + " bytes"
                                                 : "the request was refused (status " + std::to_string(res.status) + ")";
        send_error(res, res.status, sentence);
    });
    s.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const RequestError &e) {
            send_error(res, e.status(), e.what());
        } catch (const BenchError &e) {
            // A module fault: the gauge has stopped and its log says why.
            send_error(res, 500, e.what());
        } catch (const std::exception &e) {
            send_error(res, 500, std::string("the bench failed: ") + e.what());
        }
    });

    for (const WebFile &f : web_files()) {
        // The page reads its own query (?all-pictures), so any is allowed here.
        auto handler = [&f](const httplib::Request &, httplib::Response &res) {
            res.set_header("Cache-Control", "no-cache");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data:; media-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
            res.set_content(reinterpret_cast<const char *>(f.data), f.size, f.content_type);
        };
        s.Get(f.path, handler);
        if (std::string(f.path) == "/index.html") s.Get("/", handler);
    }

    s.Get("/api/panel", [this](const httplib::Request &req, httplib::Response &res) {
        expect_params(req, {});
        json panel = session_.describe();
        panel["rate"] = options_.rate;
        std::shared_ptr<const std::string> layout = session_.layout_text();
        if (!layout) return send_json(res, panel);
        std::string head = dump(panel);
        head.pop_back();  // the object's closing brace: the layout goes in before it
        send_json_parts(res, head + ",\"layout\":", layout, "}");
    });

    s.Get("/api/state", [this](const httplib::Request &req, httplib::Response &res) {
        expect_params(req, {"since", "wait", "pictures"});
        uint64_t since = req.has_param("since") ? check_count(req.get_param_value("since"), "since") : 0;
        std::optional<uint64_t> pictures;
        bool all = false;
        if (req.has_param("pictures")) {
            std::string p = req.get_param_value("pictures");
            if (p == "all") all = true;
            else pictures = check_count(p, "pictures");
        }
        if (req.has_param("wait")) session_.wait_for_frame(check_count(req.get_param_value("wait"), "wait"), kLongestWait);
        send_json(res, session_.state(since, pictures, all));
    });

    s.Get(R"(/api/frame/([^/]+)\.png)", [this](const httplib::Request &req, httplib::Response &res) {
        expect_params(req, {"v"});  // v: the page's cache key, not read
        std::string name = req.matches[1];
        std::optional<std::string> png = session_.picture(name);
        if (!png) find_gauge(name, session_.shapes());  // throws the 404 sentence
        res.set_header("Cache-Control", "no-store");
        res.set_content(*png, "image/png");
    });
    s.Get(R"(/api/frame/.*)", [](const httplib::Request &req, httplib::Response &) {
        throw RequestError(404, "nothing is at " + req.path + " (frames are /api/frame/NAME.png)");
    });

    s.Get(R"(/api/sound/([0-9]{1,18})\.wav)", [this](const httplib::Request &req, httplib::Response &res) {
        expect_params(req, {});
        uint64_t play = check_count(req.matches[1].str(), "the play number");
        std::optional<std::string> wave = session_.played_sound(play);
        if (!wave) throw RequestError(404, "the sound library has made no play number " + std::to_string(play));
        res.set_header("Cache-Control", "max-age=3600, immutable");
        res.set_content(*wave, "audio/wav");
    });
    s.Get(R"(/api/sound/.*)", [](const httplib::Request &req, httplib::Response &) {
        throw RequestError(404, "nothing is at " + req.path + " (sounds are /api/sound/N.wav)");
    });

    auto post = [this](const char *path, auto action) {
        server_->Post(path, [this, action](const httplib::Request &req, httplib::Response &res) {
            ConnectionWatch::request_read();
            // The body first: httplib files a form body's fields as parameters.
            json body = parse_body(req.body, req.get_header_value("Content-Type"));
            expect_params(req, {});
            uint64_t frame = action(body);
            send_json(res, json{{"ok", true}, {"frame", frame}});
        });
    };
    post("/api/pointer", [this](const json &body) { return session_.pointer(check_pointer(body, session_.shapes())); });
    post("/api/variable", [this](const json &body) { return session_.set_variable(check_variable(body)); });
    post("/api/light", [this](const json &body) { return session_.set_light(check_light(body)); });
    post("/api/reset", [this](const json &body) {
        check_reset(body);
        return session_.reset();
    });
}

}  // namespace bench::serve
