// Checks of everything the live panel page sends.  The page is treated as
// any outside input: each check either returns a complete, typed request or
// throws a RequestError (HTTP status and one sentence) before anything in
// the bench has changed.  Pure functions, so they are tested on their own.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bench::serve {

class RequestError : public std::runtime_error {
public:
    RequestError(int status, const std::string &sentence) : std::runtime_error(sentence), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// Bodies larger than this are refused before they are read (413).
constexpr std::size_t kMaxBodyBytes = 4096;

// A gauge on the panel as the page may address it: its name (the module
// file name without ".gau") and the size of its picture in pixels.
struct GaugeShape {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
};

// A click is one left click (MOUSE_LEFTSINGLE); a drag is the pointer moved
// with the left button held (MOUSE_LEFTDRAG).
enum class PointerAction { click, drag };

struct PointerRequest {
    std::string gauge;
    int32_t x = 0, y = 0;  // gauge pixels, origin top left
    PointerAction action = PointerAction::click;
};

struct VariableRequest {
    uint32_t var = 0;
    double value = 0;
};

struct LightRequest {
    bool on = false;
};

// The variables the page may set, with the range it may set them in: the
// gauges' variables (facts/variables.tsv).
struct VariableControl {
    uint32_t var;
    std::string label;
    std::string unit;
    double min, max, step;
};
std::span<const VariableControl> variable_controls();

// The body of a POST: a JSON object sent as application/json.
nlohmann::json parse_body(std::string_view body, std::string_view content_type);

PointerRequest check_pointer(const nlohmann::json &body, std::span<const GaugeShape> gauges);
VariableRequest check_variable(const nlohmann::json &body);
LightRequest check_light(const nlohmann::json &body);
// A reset takes an empty object: nothing to choose.
void check_reset(const nlohmann::json &body);

// A cursor or frame number from the query string: a plain decimal count.
uint64_t check_count(std::string_view text, std::string_view what);

// Where the server listens.  `host` must be an IP address written the usual
// way (127.0.0.1, ::1) or "localhost": other spellings of an address
// (2130706433, 0x7f.1) and names are refused, so that what the Host header
// is checked against is one known address.  An address beyond loopback
// (0.0.0.0 included) lets other machines drive the panel, and is refused
// unless `allow_remote`.  Throws a BenchError sentence.
struct ListenAddress {
    std::string host;       // as given, for binding
    bool loopback = false;  // 127.0.0.0/8, ::1, localhost
};
ListenAddress check_listen_address(std::string_view host, bool allow_remote);

// Whether a request's Host header names the address the connection came in
// on (`local_addr`, as the server saw it) and the server's `port`: an IP
// address written the usual way, or "localhost" on a loopback connection.
// A page from another site that rebinds its name to this machine sends that
// name, and is refused.
bool host_header_allowed(std::string_view host_header, std::string_view local_addr, int port);

// The gauge that `name` names, or a 404 sentence that lists the loaded ones.
const GaugeShape &find_gauge(std::string_view name, std::span<const GaugeShape> gauges);

}  // namespace bench::serve
