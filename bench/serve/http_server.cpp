#include "http_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "errors.h"
#include "panel_session.h"
#include "request_checks.h"
#include "web_files.h"

namespace bench::serve {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kLongestWait = std::chrono::milliseconds(1000);

// Each connection's deadlines and sizes (http_listener.h).  A page keeps
// one connection and sends its next state request at once, so none of
// these touches it.
HttpLimits limits() {
    HttpLimits l;
    l.silence = std::chrono::seconds(2);       // nothing sent, within a request or between requests
    l.request_time = std::chrono::seconds(5);  // a whole request, however it trickles
    l.write_silence = std::chrono::seconds(5);
    // Request line and header fields: a page sends a few hundred bytes; with
    // the body, a request is at most 64 KiB.
    l.head_bytes = 64 * 1024 - kMaxBodyBytes;
    l.head_fields = 100;
    l.body_bytes = kMaxBodyBytes;
    // Connections at once: a page holds one; a slow or idle one costs a
    // socket and a timer until its deadline.
    l.most_connections = PanelServer::kMostConnections;
    return l;
}

std::string dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::shared_ptr<const std::string> text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// With the charset named, as the page's JSON has always been sent.
constexpr const char *kJson = "application/json; charset=utf-8";

HttpAnswer json_answer(const json &body, int status = 200) {
    return HttpAnswer{status, kJson, {{"Cache-Control", "no-store"}}, {text(dump(body))}};
}

HttpAnswer error_answer(int status, const std::string &sentence) { return json_answer(json{{"error", sentence}}, status); }

// The error a route threw, in the API's form.
HttpAnswer error_answer(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const RequestError &e) {
        return error_answer(e.status(), e.what());
    } catch (const BenchError &e) {
        // A module fault: the gauge has stopped and its log says why.
        return error_answer(500, e.what());
    } catch (const std::exception &e) {
        return error_answer(500, std::string("the bench failed: ") + e.what());
    }
}

// The answer `make` gives, or the error it threw.
template <class Make>
HttpAnswer guarded(Make &&make) {
    try {
        return make();
    } catch (...) {
        return error_answer(std::current_exception());
    }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The middle of PATH between `prefix` and `suffix`, if PATH is so made and
// the middle is not empty and has no slash.
std::optional<std::string> between(std::string_view path, std::string_view prefix, std::string_view suffix) {
    if (!starts_with(path, prefix) || !ends_with(path, suffix) || path.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    std::string_view middle = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (middle.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(middle);
}

// The paths the server answers and the one method each takes.
const std::pair<const char *, const char *> kFixedPaths[] = {
    {"/", "GET"},             {"/api/panel", "GET"},     {"/api/state", "GET"},
    {"/api/pointer", "POST"}, {"/api/variable", "POST"}, {"/api/light", "POST"},
    {"/api/reset", "POST"},
};

std::string method_for(const std::string &path) {
    for (const auto &[p, method] : kFixedPaths)
        if (path == p) return method;
    if (starts_with(path, "/api/frame/") || starts_with(path, "/api/sound/")) return "GET";
    for (const WebFile &f : web_files())
        if (path == f.path) return "GET";
    return "";
}

// Only the parameters a route knows; anything else is a malformed request.
void expect_params(const HttpRequest &req, std::initializer_list<const char *> known) {
    std::set<std::string> allowed(known.begin(), known.end());
    for (const auto &[name, value] : req.params)
        if (!allowed.count(name)) throw RequestError(400, "unknown parameter \"" + name + "\"");
    for (const char *name : known)
        if (req.param_count(name) > 1) throw RequestError(400, std::string("parameter \"") + name + "\" given twice");
}

}  // namespace

struct PanelServer::Loop {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
};

PanelServer::PanelServer(PanelSession &session, ServeOptions options)
    : session_(session), options_(std::move(options)), loop_(std::make_unique<Loop>()) {
    for (const WebFile &f : web_files()) {
        HttpAnswer page{200,
                        f.content_type,
                        {{"Cache-Control", "no-cache"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Content-Security-Policy",
                          "default-src 'self'; img-src 'self' data:; media-src 'self' blob:; object-src 'none'; "
                          "base-uri 'none'; frame-ancestors 'none'"}},
                        {text(std::string(reinterpret_cast<const char *>(f.data), f.size))}};
        if (std::string_view(f.path) == "/index.html") page_files_.emplace_back("/", page);
        page_files_.emplace_back(f.path, std::move(page));
    }
    frame_ = session_.frame();
    HttpRoutes routes{
        .refuse = [this](const HttpRequest &head) { return refuse(head); },
        .at_once = [this](const HttpRequest &req) { return at_once(req); },
        .answer = [this](const HttpRequest &req) { return answer(req); },
        .error = [](int status, const std::string &sentence) { return error_answer(status, sentence); },
    };
    listener_ = std::make_unique<HttpListener>(std::move(routes), limits());
}

PanelServer::~PanelServer() {
    stop();
    listener_.reset();  // its workers end before anything they use
}

int PanelServer::bind() {
    port_ = listener_->bind(options_.host, options_.port);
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

std::size_t PanelServer::most_connections() const { return listener_->most_connections(); }

void PanelServer::run() {
    loop_->thread = std::thread([this] { update_loop(); });
    listener_->run();
    {
        std::lock_guard lock(loop_->mutex);
        loop_->stopping = true;
    }
    loop_->wake.notify_all();
    loop_->thread.join();
}

void PanelServer::stop() {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->stopping = true;
    }
    loop_->wake.notify_all();
    if (listener_) listener_->stop();
}

// The panel updates on a server-side clock, like the host's, whether or not a
// page is watching; pages only read the frames.  An update that overruns
// its slot pushes the next one back rather than bunching updates together,
// and is followed by a rest as long as itself: at rates the bench cannot
// keep, the requests still get half of the time under the panel's lock.
void PanelServer::update_loop() {
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options_.rate));
    auto next = Clock::now() + period;
    std::unique_lock lock(loop_->mutex);
    while (!loop_->stopping) {
        if (loop_->wake.wait_until(lock, next, [&] { return loop_->stopping; })) break;
        lock.unlock();
        auto began = Clock::now();
        session_.update();
        auto ended = Clock::now();
        frame_ = session_.frame();
        listener_->wake_held();
        lock.lock();
        next = std::max(next + period, ended + (ended - began));
    }
}

// With the head in, before any body is read: the Host header (a page from
// another site that rebinds its name to 127.0.0.1 must not drive the
// panel), the path and its method, and the Origin of anything that changes
// the panel.  (The body's framing and size are the listener's.)
std::optional<HttpAnswer> PanelServer::refuse(const HttpRequest &req) const {
    if (req.count("Host") != 1 || !host_header_allowed(req.value("Host"), req.local_address, port_))
        return error_answer(403, host_refusal_);
    std::string method = method_for(req.path);
    if (method.empty()) return error_answer(404, "nothing is at " + req.path);
    if (req.method != method && !(req.method == "HEAD" && method == "GET")) {
        HttpAnswer refusal = error_answer(405, req.path + " takes " + method + ", not " + req.method);
        refusal.headers.emplace_back("Allow", method);
        return refusal;
    }
    if (req.method == "POST" && !req.count("Content-Length"))
        return error_answer(411, "a body must come with its length (Content-Length)");
    if (req.method == "POST" && req.count("Origin") && req.value("Origin") != "http://" + req.value("Host"))
        return error_answer(403, "requests from " + req.value("Origin") + " may not change the panel");
    return std::nullopt;
}

// The page's own files.  The page reads its own query (?all-pictures), so
// any is allowed here.
std::optional<HttpAnswer> PanelServer::at_once(const HttpRequest &req) const {
    for (const auto &[path, page] : page_files_)
        if (req.path == path) return page;
    return std::nullopt;
}

std::variant<HttpAnswer, HeldAnswer> PanelServer::answer(const HttpRequest &req) {
    const std::string &path = req.path;

    if (path == "/api/state") {
        try {
            expect_params(req, {"since", "wait", "pictures"});
            uint64_t since = req.param_count("since") ? check_count(req.param("since"), "since") : 0;
            std::optional<uint64_t> pictures;
            bool all = false;
            if (req.param_count("pictures")) {
                std::string p = req.param("pictures");
                if (p == "all") all = true;
                else pictures = check_count(p, "pictures");
            }
            auto state = [this, since, pictures, all] { return guarded([&] { return json_answer(session_.state(since, pictures, all)); }); };
            // Held until a frame newer than `wait` is drawn, at most a
            // second; the connection waits on a timer, not on a thread.
            if (req.param_count("wait")) {
                uint64_t after = check_count(req.param("wait"), "wait");
                if (frame_ <= after) return HeldAnswer{Clock::now() + kLongestWait, [this, after] { return frame_ > after; }, state};
            }
            return state();
        } catch (...) {
            return error_answer(std::current_exception());
        }
    }

    return guarded([&]() -> HttpAnswer {
        if (path == "/api/panel") {
            expect_params(req, {});
            json panel = session_.describe();
            panel["rate"] = options_.rate;
            std::shared_ptr<const std::string> layout = session_.layout_text();
            if (!layout) return json_answer(panel);
            std::string head = dump(panel);
            head.pop_back();  // the object's closing brace: the layout goes in before it
            // The layout's text is shared, not copied, by every answer.
            return HttpAnswer{200, kJson, {{"Cache-Control", "no-store"}}, {text(head + ",\"layout\":"), layout, text("}")}};
        }
        if (starts_with(path, "/api/frame/")) {
            std::optional<std::string> name = between(path, "/api/frame/", ".png");
            if (!name) throw RequestError(404, "nothing is at " + path + " (frames are /api/frame/NAME.png)");
            expect_params(req, {"v"});  // v: the page's cache key, not read
            std::optional<std::string> png = session_.picture(*name);
            if (!png) find_gauge(*name, session_.shapes());  // throws the 404 sentence
            return HttpAnswer{200, "image/png", {{"Cache-Control", "no-store"}}, {text(std::move(*png))}};
        }
        if (starts_with(path, "/api/sound/")) {
            std::optional<std::string> number = between(path, "/api/sound/", ".wav");
            if (!number || number->size() > 18 || !std::all_of(number->begin(), number->end(), [](char c) { return c >= '0' && c <= '9'; }))
                throw RequestError(404, "nothing is at " + path + " (sounds are /api/sound/N.wav)");
            expect_params(req, {});
            uint64_t play = check_count(*number, "the play number");
            std::optional<std::string> wave = session_.played_sound(play);
            if (!wave) throw RequestError(404, "the sound library has made no play number " + std::to_string(play));
            return HttpAnswer{200, "audio/wav", {{"Cache-Control", "max-age=3600, immutable"}}, {text(std::move(*wave))}};
        }
        // The actions: refuse() let only POST through to these paths.
        json body = parse_body(req.body, req.value("Content-Type"));
        expect_params(req, {});
        uint64_t frame = 0;
        if (path == "/api/pointer") frame = session_.pointer(check_pointer(body, session_.shapes()));
        else if (path == "/api/variable") frame = session_.set_variable(check_variable(body));
        else if (path == "/api/light") frame = session_.set_light(check_light(body));
        else if (path == "/api/reset") {
            check_reset(body);
            frame = session_.reset();
        }
        else throw RequestError(404, "nothing is at " + path);
        return json_answer(json{{"ok", true}, {"frame", frame}});
    });
}

}  // namespace bench::serve
