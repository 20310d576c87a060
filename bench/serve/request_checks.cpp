/*
 * Checks everything the server takes from outside before the panel sees it: the listen address,
 * the Host header of each request, JSON request bodies and whole-number counts from the query.
 * Each check either returns a typed request or throws a RequestError carrying an HTTP status and a
 * sentence that names the offending field and what it should have been. Variable requests are
 * checked against controls built once from the wexa_variables table, and pointer requests against
 * the gauge shapes passed in. Addresses are compared as 16-byte IPv6 values, with IPv4 mapped into
 * IPv6.
 */
#include "request_checks.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "errors.h"
#include "gauge_variables.h"

namespace bench::serve {

namespace {

using nlohmann::json;

// Every variable the gauges read, from facts/variables.tsv: its range is
// the table's (in the host's unit: pounds per square foot for a pressure),
// its label the table's words with a capital.
std::vector<VariableControl> controls_of_the_table() {
    std::vector<VariableControl> out;
    for (const wexa_variable &v : wexa_variables) {
        std::string label = v.what;
        // Only a first letter from a to z is raised; anything else is left as it is.
        if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = char(label[0] - 'a' + 'A');
        // Every control steps by 1.0, whatever its range.
        out.push_back(VariableControl{v.number, label, v.unit, v.low, v.high, 1.0});
    }
    return out;
}
const std::vector<VariableControl> &controls() {
    // Built on first use and kept for the life of the program; C++ makes this initialization run
    // once even if threads race to it.
    static const std::vector<VariableControl> made = controls_of_the_table();
    return made;
}

// The JSON string encoding quotes and escapes the text, and replaces invalid UTF-8 rather than
// throwing, so any request text can go into a sentence.
std::string in_quotes(std::string_view s) { return nlohmann::json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace); }

std::string type_name(const json &v) {
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    // A float value here is reported as a fraction even when it holds a whole value such as 3.0.
    case json::value_t::number_float: return "a fraction";
    default: return "a number";
    }
}

// Every field present, no field unknown.
void expect_fields(const json &body, std::initializer_list<const char *> fields) {
    // Unknown fields are checked before missing ones, so a body with both is refused for the
    // unknown one.
    std::set<std::string> known(fields.begin(), fields.end());
    for (const auto &[key, value] : body.items())
        if (!known.count(key)) throw RequestError(400, "unexpected field " + in_quotes(key));
    for (const char *f : fields)
        if (!body.contains(f)) throw RequestError(400, std::string("missing field \"") + f + "\"");
}

int64_t whole_number(const json &v, const char *field) {
    // Unsigned values above INT64_MAX cannot become int64_t and are refused as out of range.
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > uint64_t(INT64_MAX)) throw RequestError(400, std::string("\"") + field + "\" is out of range");
        return int64_t(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    throw RequestError(400, std::string("\"") + field + "\" must be a whole number, not " + type_name(v));
}

// An IP address in the form inet_pton takes (dotted decimal, or IPv6), as
// 16 bytes (IPv4 mapped into IPv6); nothing for any other spelling.
std::optional<in6_addr> parse_address(std::string_view text) {
    std::string s(text);
    in6_addr a6{};
    // IPv6 is tried first; only text it refuses is tried as dotted IPv4.
    if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) return a6;
    in_addr a4{};
    if (inet_pton(AF_INET, s.c_str(), &a4) != 1) return std::nullopt;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::memcpy(a6.s6_addr, kMapped, 12);
    // The IPv4 address follows the ten zero bytes and two 0xff bytes that mark an IPv4-mapped IPv6
    // address.
    std::memcpy(a6.s6_addr + 12, &a4, 4);
    return a6;
}

bool is_loopback(const in6_addr &a) {
    // A mapped IPv4 address is loopback for any address whose first byte is 127, not only
    // 127.0.0.1.
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

}  // namespace

ListenAddress check_listen_address(std::string_view host, bool allow_remote) {
    std::string shown = one_line(host);
    // The name localhost is accepted as loopback as it stands, without parsing.
    if (host == "localhost") return ListenAddress{std::string(host), true};
    std::optional<in6_addr> a = parse_address(host);
    if (!a)
        throw BenchError("--host " + shown +
                         " is not an IP address written the usual way (write it like 127.0.0.1 or ::1, or localhost)");
    bool loopback = is_loopback(*a);
    // A non-loopback address is served only with allow_remote; the result records whether it is
    // loopback either way.
    if (!loopback && !allow_remote)
        throw BenchError("--host " + shown +
                         " is not a loopback address, so other machines could drive the panel; add --allow-remote "
                         "to serve them on purpose");
    return ListenAddress{std::string(host), loopback};
}

bool host_header_allowed(std::string_view host_header, std::string_view local_addr, int port) {
    // "name:port" or "[v6]:port", the port always written.
    std::string_view name, port_text;
    if (!host_header.empty() && host_header.front() == '[') {
        size_t close = host_header.find(']');
        // A bracketed name must be followed straight away by a colon and the port.
        if (close == std::string_view::npos || host_header.substr(close + 1, 1) != ":") return false;
        name = host_header.substr(1, close - 1);
        port_text = host_header.substr(close + 2);
        if (name.find(':') == std::string_view::npos) return false;  // brackets only around IPv6
    } else {
        // The last colon splits name from port, so an unbracketed IPv6 such as ::1:8080 leaves a
        // colon in the name and is refused below.
        size_t colon = host_header.rfind(':');
        if (colon == std::string_view::npos) return false;
        name = host_header.substr(0, colon);
        port_text = host_header.substr(colon + 1);
        if (name.find(':') != std::string_view::npos) return false;
    }
    // The port must be written exactly as the decimal of the listening port: 8080 matches and
    // 08080 does not.
    if (port_text != std::to_string(port)) return false;
    std::optional<in6_addr> local = parse_address(local_addr);
    if (!local) return false;
    // localhost is allowed only while the server listens on a loopback address.
    if (name == "localhost") return is_loopback(*local);
    std::optional<in6_addr> named = parse_address(name);
    return named && std::memcmp(named->s6_addr, local->s6_addr, 16) == 0;
}

std::span<const VariableControl> variable_controls() { return controls(); }

json parse_body(std::string_view body, std::string_view content_type) {
    // Parameters after a semicolon, such as a charset, are ignored, as are spaces before it.
    std::string_view type = content_type.substr(0, content_type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    // The type is checked before the size, so a wrong type answers 415 even for a body that is too
    // large.
    if (type != "application/json")
        throw RequestError(415, "the body must be sent as application/json, not " +
                                    (type.empty() ? std::string("without a content type") : in_quotes(type)));
    if (body.size() > kMaxBodyBytes)
        throw RequestError(413, "the body is " + std::to_string(body.size()) + " bytes; at most " +
                                    std::to_string(kMaxBodyBytes) + " are accepted");
    json parsed;
    try {
        parsed = json::parse(body.begin(), body.end());
    } catch (const json::parse_error &e) {
        throw RequestError(400, "the body is not well-formed JSON (at byte " + std::to_string(e.byte) + ")");
    } catch (const json::out_of_range &) {
        // The parser reports numbers beyond a double's range as out_of_range.
        throw RequestError(400, "the body holds a number too large for a 64-bit float");
    }
    if (!parsed.is_object()) throw RequestError(400, "the body must be a JSON object, not " + type_name(parsed));
    return parsed;
}

const GaugeShape &find_gauge(std::string_view name, std::span<const GaugeShape> gauges) {
    for (const GaugeShape &g : gauges)
        if (g.name == name) return g;
    std::string loaded;
    for (const GaugeShape &g : gauges) loaded += (loaded.empty() ? "" : ", ") + g.name;
    throw RequestError(404, "no gauge named " + in_quotes(name) + " is on the panel (there are: " + loaded + ")");
}

PointerRequest check_pointer(const json &body, std::span<const GaugeShape> gauges) {
    expect_fields(body, {"gauge", "x", "y", "action"});
    const json &gauge = body["gauge"], &action = body["action"];
    if (!gauge.is_string()) throw RequestError(400, "\"gauge\" must be a string, not " + type_name(gauge));
    if (!action.is_string()) throw RequestError(400, "\"action\" must be a string, not " + type_name(action));
    int64_t x = whole_number(body["x"], "x"), y = whole_number(body["y"], "y");
    PointerRequest r;
    const std::string &a = action.get_ref<const std::string &>();
    if (a == "click") r.action = PointerAction::click;
    else if (a == "drag") r.action = PointerAction::drag;
    else throw RequestError(400, "\"action\" must be \"click\" or \"drag\", not " + in_quotes(a));
    // The gauge is checked after the action, and x and y against its size, so a coordinate is
    // refused with the gauge's own bounds.
    const GaugeShape &g = find_gauge(gauge.get_ref<const std::string &>(), gauges);
    if (x < 0 || x >= g.width)
        throw RequestError(400, "x " + std::to_string(x) + " lies outside " + g.name + " (0 to " + std::to_string(g.width - 1) + ")");
    if (y < 0 || y >= g.height)
        throw RequestError(400, "y " + std::to_string(y) + " lies outside " + g.name + " (0 to " + std::to_string(g.height - 1) + ")");
    r.gauge = g.name;
    // The bounds checked above keep x and y within the gauge's size, so the narrowing to int32_t
    // cannot overflow.
    r.x = int32_t(x);
    r.y = int32_t(y);
    return r;
}

VariableRequest check_variable(const json &body) {
    expect_fields(body, {"var", "value"});
    int64_t var = whole_number(body["var"], "var");
    const json &value = body["value"];
    if (!value.is_number()) throw RequestError(400, "\"value\" must be a number, not " + type_name(value));
    double v = value.get<double>();
    // JSON has no NaN or infinity and the parser refuses literals that
    // overflow; this keeps the promise should either ever change.
    if (!std::isfinite(v)) throw RequestError(400, "\"value\" must be a finite number");
    for (const VariableControl &c : controls()) {
        if (int64_t(c.var) != var) continue;
        // The negated form also refuses NaN, for which every comparison is false.
        if (!(v >= c.min && v <= c.max)) {
            char text[160];
            // %.17g prints enough digits to tell apart the value actually received.
            std::snprintf(text, sizeof text, "variable %u takes %g to %g; %.17g is out of range", c.var, c.min, c.max, v);
            throw RequestError(400, text);
        }
        return VariableRequest{c.var, v};
    }
    std::string known;
    for (const VariableControl &c : controls()) known += (known.empty() ? "" : ", ") + std::to_string(c.var);
    // A number that matches no control gets a sentence listing every number that can be set.
    throw RequestError(400, "variable " + std::to_string(var) + " cannot be set from the page (it can set " + known + ")");
}

LightRequest check_light(const json &body) {
    expect_fields(body, {"on"});
    const json &on = body["on"];
    if (!on.is_boolean()) throw RequestError(400, "\"on\" must be true or false, not " + type_name(on));
    return LightRequest{on.get<bool>()};
}

// A reset body must be an empty JSON object: any field is refused.
void check_reset(const json &body) { expect_fields(body, {}); }

uint64_t check_count(std::string_view text, std::string_view what) {
    uint64_t v = 0;
    // from_chars on an unsigned type takes no sign, so a leading + or - is refused, as are values
    // that overflow uint64_t and any trailing characters.
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || err != std::errc() || end != text.data() + text.size())
        throw RequestError(400, std::string(what) + " must be a whole number of 0 or more, not " + in_quotes(text));
    return v;
}

}  // namespace bench::serve
