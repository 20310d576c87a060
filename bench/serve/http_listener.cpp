#include "http_listener.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace bench::serve {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Bytes taken from a client's socket at once: a page's request fits, and a
// thousand slow clients hold no more than this each until their heads grow.
constexpr std::size_t kReadPiece = 4096;
// A close after an error answer reads and drops what the client still sends
// for this long, or this much, so that the answer is read before the reset.
// A client told the server is full has sent a request at most: it gets less.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr auto kBusyLingerTime = std::chrono::milliseconds(250);
constexpr std::size_t kLingerBytes = 1024 * 1024;
// Connections over the most that get their 503 at once; beyond, they are
// closed unanswered (each answer takes a file until it is written).
constexpr std::size_t kMostBusyAnswers = 128;
// Files the process keeps beside its connections (standard streams, the
// listening socket, the event queue, module files while a gauge opens).
constexpr rlim_t kOtherFiles = 64 + kMostBusyAnswers;
// After the process ran out of files (or accept failed otherwise),
// accepting waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// The bench is one lock: more threads than this would only queue on it.
constexpr int kWorkThreads = 2;

// A body of pieces of text that are written out from where they lie.
struct PiecesBody {
    using value_type = std::vector<std::shared_ptr<const std::string>>;

    static std::uint64_t size(const value_type &pieces) {
        std::uint64_t n = 0;
        for (const auto &p : pieces) n += p->size();
        return n;
    }

    class writer {
    public:
        using const_buffers_type = net::const_buffer;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields> &, const value_type &pieces) : pieces_(pieces) {}

        void init(beast::error_code &ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code &ec) {
            ec = {};
            while (next_ < pieces_.size() && pieces_[next_]->empty()) ++next_;
            if (next_ == pieces_.size()) return boost::none;
            const std::string &piece = *pieces_[next_++];
            return {{net::buffer(piece), next_ < pieces_.size()}};
        }

    private:
        const value_type &pieces_;
        std::size_t next_ = 0;
    };
};

using Response = http::response<PiecesBody>;

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX to its byte (a % without two hex digits stays as it is); in a query,
// + is a space.
std::string percent_decoded(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out += char(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += plus_is_space && c == '+' ? ' ' : c;
        }
    }
    return out;
}

void split_target(std::string_view target, HttpRequest &request) {
    std::size_t mark = target.find('?');
    request.path = percent_decoded(target.substr(0, mark), false);
    if (mark == std::string_view::npos) return;
    std::string_view query = target.substr(mark + 1);
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string_view name = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        request.params.emplace_back(percent_decoded(name, true), percent_decoded(value, true));
    }
}

// Each connection takes a file, and the soft limit is often 1,024 where
// the hard one allows far more: raise it as far as the connections need,
// or serve as many as it allows.
void fit_open_file_limit(HttpLimits &limits) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
    const rlim_t wanted = rlim_t(limits.most_connections) + kOtherFiles;
    if (files.rlim_cur < wanted) {
        rlimit raised{std::min(wanted, files.rlim_max), files.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files.rlim_cur = raised.rlim_cur;
    }
    if (files.rlim_cur < wanted)
        limits.most_connections = files.rlim_cur > 2 * kOtherFiles ? std::size_t(files.rlim_cur - kOtherFiles)
                                                                     : std::size_t(files.rlim_cur / 2);
}

}  // namespace

std::size_t HttpRequest::count(std::string_view name) const {
    return std::count_if(headers.begin(), headers.end(), [&](const auto &h) { return same_name(h.first, name); });
}

std::string HttpRequest::value(std::string_view name) const {
    for (const auto &[n, v] : headers)
        if (same_name(n, name)) return v;
    return "";
}

std::size_t HttpRequest::param_count(std::string_view name) const {
    return std::count_if(params.begin(), params.end(), [&](const auto &p) { return p.first == name; });
}

std::string HttpRequest::param(std::string_view name) const {
    for (const auto &[n, v] : params)
        if (n == name) return v;
    return "";
}

struct HttpListener::Shared {
    Shared(HttpRoutes r, HttpLimits l) : routes(std::move(r)), limits(l) {}

    HttpRoutes routes;
    HttpLimits limits;
    std::atomic<std::size_t> open{0};         // connections being served
    std::atomic<std::size_t> busy_answers{0};  // connections over the most, being told so
    std::mutex held_mutex;
    std::vector<std::weak_ptr<Connection>> held;
    // Destroyed before the members above, which the connections it still
    // holds use as they go.
    net::io_context io{1};
    net::thread_pool work{kWorkThreads};
    tcp::acceptor acceptor{io};
    net::steady_timer accept_pause{io};
};

class HttpListener::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Shared &shared, tcp::socket socket, bool counted)
        : shared_(shared), limits_(shared.limits), counted_(counted), stream_(std::move(socket)),
          buffer_(shared.limits.head_bytes + kReadPiece), held_timer_(stream_.get_executor()) {
        ++(counted_ ? shared_.open : shared_.busy_answers);
        beast::error_code ec;
        local_address_ = stream_.socket().local_endpoint(ec).address().to_string();
    }
    ~Connection() { --(counted_ ? shared_.open : shared_.busy_answers); }

    void serve() {
        request_deadline_ = Clock::now() + limits_.request_time;
        next_request();
    }

    void refuse_busy() {
        fail(503, "the server has " + std::to_string(limits_.most_connections) +
                      " connections open, the most it serves at once; try again when one has closed");
    }

    void wake() { held_timer_.cancel(); }

    auto executor() { return stream_.get_executor(); }

private:
    void next_request() {
        parser_.emplace();
        parser_->header_limit(std::uint32_t(limits_.head_bytes));
        parser_->body_limit(limits_.body_bytes);
        head_in_ = false;
        parse();
    }

    // Feeds the parser what has come; reads more when it needs it.
    void parse() {
        while (buffer_.size() > 0) {
            beast::error_code ec;
            std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec == http::error::need_more) break;
            if (ec) return malformed(ec);
            if (!head_in_ && parser_->is_header_done()) {
                head_in_ = true;
                if (!take_head()) return;
            }
            if (parser_->is_done()) return take_request();
        }
        read_more();
    }

    void read_more() {
        stream_.expires_at(std::min(Clock::now() + limits_.silence, request_deadline_));
        std::size_t room = std::min(kReadPiece, buffer_.max_size() - buffer_.size());
        if (room == 0) return malformed(http::error::header_limit);  // the parser says so first
        stream_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            // A deadline passed (the stream has closed the socket), the
            // client closed, or the connection broke: it ends here.
            if (ec) return;
            self->buffer_.commit(n);
            self->parse();
        });
    }

    // A head the parser refused.  Beast stops at the field that breaks
    // the framing, so the reason is told from the fields before it.
    void malformed(beast::error_code ec) {
        if (ec == http::error::header_limit)
            return fail(431, "the request's line and header fields are larger than " +
                                 std::to_string(limits_.head_bytes) + " bytes");
        if (ec == http::error::body_limit) return fail(413, body_too_large());
        const auto &fields = parser_->get();
        bool length = fields.count(http::field::content_length) > 0;
        bool chunks = fields.count(http::field::transfer_encoding) > 0;
        if ((ec == http::error::bad_content_length && chunks) || (ec == http::error::bad_transfer_encoding && length))
            return fail(400, both_framings());
        if (ec == http::error::bad_content_length)
            return fail(400, length ? one_length() : "Content-Length must be a whole number of 0 or more");
        if (ec == http::error::bad_transfer_encoding) return fail(411, length_needed());
        fail(400, "the request is not well-formed HTTP/1.1 (" + ec.message() + ")");
    }

    static std::string both_framings() { return "a request may not have both Content-Length and Transfer-Encoding"; }
    static std::string one_length() { return "a request may have only one Content-Length"; }
    static std::string length_needed() { return "a body must come with its length (Content-Length)"; }
    std::string body_too_large() const { return "the body is larger than " + std::to_string(limits_.body_bytes) + " bytes"; }

    // The head is in: the layer's checks, then the routes'.  False when
    // the connection goes on elsewhere (an answer, or a 100 Continue).
    bool take_head() {
        const auto &message = parser_->get();
        request_ = HttpRequest{};
        request_.method = std::string(message.method_string());
        request_.target = std::string(message.target());
        split_target(request_.target, request_);
        for (const auto &field : message) request_.headers.emplace_back(field.name_string(), field.value());
        request_.local_address = local_address_;
        version_ = message.version();
        head_only_ = message.method() == http::verb::head;

        if (request_.headers.size() > limits_.head_fields)
            return refuse_head(431, "a request may have at most " + std::to_string(limits_.head_fields) + " header fields");
        // Two lengths, or a length and chunks, could each be read as a
        // different request by this server and a proxy in front of it;
        // a chunked body would come in whole whatever its size.
        bool length = request_.count("Content-Length") > 0;
        if (request_.count("Content-Length") > 1) return refuse_head(400, one_length());
        if (request_.count("Transfer-Encoding") > 0)
            return length ? refuse_head(400, both_framings()) : refuse_head(411, length_needed());
        if (parser_->content_length() && *parser_->content_length() > limits_.body_bytes)
            return refuse_head(413, body_too_large());
        if (std::optional<HttpAnswer> refusal = shared_.routes.refuse(request_)) {
            refusal->close = true;
            write(std::move(*refusal));
            return false;
        }
        if (!parser_->is_done() && same_name(request_.value("Expect"), "100-continue")) {
            send_continue();
            return false;
        }
        return true;
    }

    bool refuse_head(int status, const std::string &sentence) {
        fail(status, sentence);
        return false;
    }

    void send_continue() {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        stream_.expires_after(limits_.write_silence);
        net::async_write(stream_, net::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->parse();
        });
    }

    void take_request() {
        auto &message = parser_->get();
        request_.body = std::move(message.body());
        keep_alive_ = message.keep_alive();
        stream_.expires_never();  // no deadline while the request is answered
        if (std::optional<HttpAnswer> answer = shared_.routes.at_once(request_)) return write(std::move(*answer));
        net::post(shared_.work, [self = shared_from_this()] { self->work(); });
    }

    // On a worker thread.
    void work() {
        std::variant<HttpAnswer, HeldAnswer> reply;
        try {
            reply = shared_.routes.answer(request_);
        } catch (const std::exception &e) {
            reply = shared_.routes.error(500, std::string("the server failed: ") + e.what());
        }
        net::post(executor(), [self = shared_from_this(), reply = std::move(reply)]() mutable {
            if (auto *held = std::get_if<HeldAnswer>(&reply)) {
                self->held_ = std::move(*held);
                self->hold();
            } else {
                self->write(std::move(std::get<HttpAnswer>(reply)));
            }
        });
    }

    void hold() {
        {
            std::lock_guard lock(shared_.held_mutex);
            shared_.held.push_back(weak_from_this());
        }
        // Registered first, so that a wake that comes now is not lost.
        if (held_ready()) return release();
        held_timer_.expires_at(held_->until);
        held_timer_.async_wait([self = shared_from_this()](beast::error_code) {
            if (self->held_ready()) self->release();
            else self->hold();
        });
    }

    bool held_ready() const { return Clock::now() >= held_->until || held_->ready(); }

    void release() {
        net::post(shared_.work, [self = shared_from_this()] {
            HttpAnswer answer;
            try {
                answer = self->held_->then();
            } catch (const std::exception &e) {
                answer = self->shared_.routes.error(500, std::string("the server failed: ") + e.what());
            }
            net::post(self->executor(), [self, answer = std::move(answer)]() mutable {
                self->held_.reset();
                self->write(std::move(answer));
            });
        });
    }

    void fail(int status, const std::string &sentence) {
        HttpAnswer answer = shared_.routes.error(status, sentence);
        answer.close = true;
        write(std::move(answer));
    }

    void write(HttpAnswer answer) {
        close_after_ = answer.close || !keep_alive_;
        response_ = std::make_unique<Response>();
        response_->version(version_);
        response_->result(unsigned(answer.status));
        if (!answer.content_type.empty()) response_->set(http::field::content_type, answer.content_type);
        for (const auto &[name, value] : answer.headers) response_->set(name, value);
        response_->content_length(PiecesBody::size(answer.body));
        if (!head_only_) response_->body() = std::move(answer.body);
        response_->keep_alive(!close_after_);
        // Says how long an idle connection is kept, so that a client that
        // pools connections (node's fetch keeps them 4 s unless told) does
        // not send its next request on one this server has just closed.
        if (!close_after_) {
            long long idle = std::chrono::duration_cast<std::chrono::seconds>(limits_.silence).count();
            response_->set(http::field::keep_alive, "timeout=" + std::to_string(std::max(1LL, idle)));
        }
        serializer_.emplace(*response_);
        write_more();
    }

    // Each piece of the answer has its own deadline: a large answer to a
    // slow but reading client goes on.
    void write_more() {
        stream_.expires_after(limits_.write_silence);
        http::async_write_some(stream_, *serializer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            if (!self->serializer_->is_done()) return self->write_more();
            self->serializer_.reset();
            self->response_.reset();
            self->answered();
        });
    }

    void answered() {
        if (close_after_) return linger();
        // A large head's buffer is not kept for the requests to come.
        if (buffer_.size() == 0 && buffer_.capacity() > kReadPiece) buffer_.shrink_to_fit();
        request_deadline_ = Clock::now() + limits_.request_time;
        next_request();
    }

    void linger() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) return;
        linger_until_ = Clock::now() + (counted_ ? kLingerTime : kBusyLingerTime);
        lingered_ = 0;
        buffer_.clear();
        drop_what_comes();
    }

    void drop_what_comes() {
        stream_.expires_at(linger_until_);
        stream_.async_read_some(buffer_.prepare(kReadPiece), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->lingered_ += n;
            if (ec || self->lingered_ >= kLingerBytes) return;
            self->drop_what_comes();
        });
    }

    Shared &shared_;
    const HttpLimits &limits_;
    const bool counted_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    net::steady_timer held_timer_;
    std::string local_address_;
    Clock::time_point request_deadline_, linger_until_;
    std::size_t lingered_ = 0;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool head_in_ = false;
    HttpRequest request_;
    unsigned version_ = 11;
    bool head_only_ = false, keep_alive_ = true, close_after_ = false;
    std::optional<HeldAnswer> held_;
    std::unique_ptr<Response> response_;
    std::optional<http::response_serializer<PiecesBody>> serializer_;
};

HttpListener::HttpListener(HttpRoutes routes, HttpLimits limits)
    : shared_(std::make_unique<Shared>(std::move(routes), limits)) {}

HttpListener::~HttpListener() {
    stop();
    shared_->work.join();
}

int HttpListener::bind(const std::string &host, int port) {
    Shared &s = *shared_;
    beast::error_code ec;
    tcp::resolver resolver(s.io);
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    if (ec) return -1;
    for (const auto &entry : found) {
        s.acceptor.open(entry.endpoint().protocol(), ec);
        if (ec) continue;
        // Not SO_REUSEPORT, which would let a second server share the port.
        s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) s.acceptor.bind(entry.endpoint(), ec);
        if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            s.acceptor.close(ec);
            continue;
        }
        fit_open_file_limit(s.limits);
        return s.acceptor.local_endpoint().port();
    }
    return -1;
}

std::size_t HttpListener::most_connections() const { return shared_->limits.most_connections; }

namespace {

// The client left before its accept: the next one may come at once.
bool client_gone(const boost::system::error_code &ec) {
    return ec == net::error::connection_aborted || ec.value() == EPROTO || ec.value() == EPERM;
}

}  // namespace

void HttpListener::accept() {
    Shared *s = shared_.get();
    s->acceptor.async_accept(net::make_strand(s->io), [this, s](beast::error_code ec, tcp::socket socket) {
        if (!s->acceptor.is_open()) return;
        if (ec) {
            if (client_gone(ec)) return accept();
            // Out of files or memory: the connections open free some.
            s->accept_pause.expires_after(kAcceptPause);
            s->accept_pause.async_wait([this](beast::error_code) { accept(); });
            return;
        }
        // Headers and body go out as separate writes; without this, Nagle's
        // algorithm holds the body back for the client's delayed ACK.
        socket.set_option(tcp::no_delay(true), ec);
        if (s->open < s->limits.most_connections) {
            std::make_shared<Connection>(*s, std::move(socket), true)->serve();
        } else if (s->busy_answers < kMostBusyAnswers) {
            std::make_shared<Connection>(*s, std::move(socket), false)->refuse_busy();
        }
        accept();
    });
}

void HttpListener::run() {
    accept();
    shared_->io.run();
}

void HttpListener::stop() { shared_->io.stop(); }

void HttpListener::wake_held() {
    std::vector<std::weak_ptr<Connection>> held;
    {
        std::lock_guard lock(shared_->held_mutex);
        held.swap(shared_->held);
    }
    for (const auto &weak : held)
        if (std::shared_ptr<Connection> c = weak.lock()) net::post(c->executor(), [c] { c->wake(); });
}

}  // namespace bench::serve
