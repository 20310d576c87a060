// The checks on what the live panel page sends: each row is one request
// body, and the sentence and status it must be refused with, or what it
// must come out as.
#include <gtest/gtest.h>

#include <string>

#include "errors.h"
#include "gauge_variables.h"
#include "request_checks.h"

namespace bench::serve {
namespace {

// The second gauge's 30 by 51 picture puts x 0 to 29 and y 0 to 50 inside it, so the rows test x
// 29 and y 50 as the far corner and x 30 as one past the edge; the 404 sentence lists both names
// in this order.
const GaugeShape kGauges[] = {{"Wexa_Prop_Control", 160, 160}, {"Wexa_Switch_Boost_Pump", 30, 51}};

// The variables the page offers: every one of facts/variables.tsv, in order.
std::string every_variable() {
    // Joins the numbers as "a, b, c": no separator goes before the first, so this matches the tail
    // of the sentence that refuses a variable the page cannot set.
    std::string known;
    for (const wexa_variable &v : wexa_variables) known += (known.empty() ? "" : ", ") + std::to_string(v.number);
    return known;
}

// Which check a row's parsed body is handed to.
enum class Check { pointer, variable, light };

// One request body with the content type it is sent under, and the outcome it must have.
struct Row {
    const char *name;
    Check check;
    const char *content_type;
    std::string body;
    int status;            // 0: accepted
    std::string sentence;  // refusal, or what was accepted, in the form of describe()
};

// Puts an accepted request in the same form as a row's sentence, so accepted and refused rows are
// compared the same way.
std::string describe(const PointerRequest &r) {
    return r.gauge + " " + std::to_string(r.x) + "," + std::to_string(r.y) + (r.action == PointerAction::click ? " click" : " drag");
}
std::string describe(const VariableRequest &r) {
    char text[64];
    // %.17g keeps every digit a double needs but drops a trailing ".0", so 14400.0 in a body reads
    // back as "562 = 14400" and 0.5 as "367 = 0.5".
    std::snprintf(text, sizeof text, "%u = %.17g", r.var, r.value);
    return text;
}
std::string describe(const LightRequest &r) { return r.on ? "light on" : "light off"; }

const char *const kJson = "application/json";

// Byte positions in the JSON refusals follow from the bodies: in the "bare NaN" row,
// {"var":425,"value": is 19 bytes, so the N is byte 20; the 8-byte truncated body fails at byte 9
// and the empty one at byte 1. The over-the-limit body is the 11 bytes of {"on":true} plus 4096
// spaces, 4107 in all. 18446744073709551615 cannot be held in an int32_t and 1e400 is beyond any
// double, so neither reaches the gauge or range check.
const Row kRows[] = {
    {"click in the knob", Check::pointer, kJson, R"({"gauge":"Wexa_Prop_Control","x":80,"y":90,"action":"click"})", 0,
     "Wexa_Prop_Control 80,90 click"},
    {"drag at the far corner", Check::pointer, "application/json; charset=utf-8",
     R"({"gauge":"Wexa_Switch_Boost_Pump","x":29,"y":50,"action":"drag"})", 0, "Wexa_Switch_Boost_Pump 29,50 drag"},
    {"unknown gauge", Check::pointer, kJson, R"({"gauge":"Wexa_Radio","x":1,"y":1,"action":"click"})", 404,
     R"(no gauge named "Wexa_Radio" is on the panel (there are: Wexa_Prop_Control, Wexa_Switch_Boost_Pump))"},
    {"x past the right edge", Check::pointer, kJson, R"({"gauge":"Wexa_Switch_Boost_Pump","x":30,"y":1,"action":"click"})",
     400, "x 30 lies outside Wexa_Switch_Boost_Pump (0 to 29)"},
    {"y above the top", Check::pointer, kJson, R"({"gauge":"Wexa_Prop_Control","x":1,"y":-1,"action":"drag"})", 400,
     "y -1 lies outside Wexa_Prop_Control (0 to 159)"},
    {"huge x", Check::pointer, kJson, R"({"gauge":"Wexa_Prop_Control","x":18446744073709551615,"y":1,"action":"click"})",
     400, R"("x" is out of range)"},
    {"fractional y", Check::pointer, kJson, R"({"gauge":"Wexa_Prop_Control","x":1,"y":2.5,"action":"click"})", 400,
     R"("y" must be a whole number, not a fraction)"},
    {"x as text", Check::pointer, kJson, R"({"gauge":"Wexa_Prop_Control","x":"1","y":2,"action":"click"})", 400,
     R"("x" must be a whole number, not a string)"},
    {"unknown action", Check::pointer, kJson, R"({"gauge":"Wexa_Prop_Control","x":1,"y":2,"action":"wheel"})", 400,
     R"("action" must be "click" or "drag", not "wheel")"},
    {"missing action", Check::pointer, kJson, R"({"gauge":"Wexa_Prop_Control","x":1,"y":2})", 400,
     R"(missing field "action")"},
    {"extra field", Check::pointer, kJson, R"({"gauge":"Wexa_Prop_Control","x":1,"y":2,"action":"click","flags":1})", 400,
     R"(unexpected field "flags")"},
    {"gauge as number", Check::pointer, kJson, R"({"gauge":3,"x":1,"y":2,"action":"click"})", 400,
     R"("gauge" must be a string, not a number)"},
    {"fuel pressure at 8 psi", Check::variable, kJson, R"({"var":425,"value":1152})", 0, "425 = 1152"},
    {"oil pressure at the top", Check::variable, kJson, R"({"var":562,"value":14400.0})", 0, "562 = 14400"},
    {"lever at its stop", Check::variable, kJson, R"({"var":129,"value":16384})", 0, "129 = 16384"},
    {"lever past its stop", Check::variable, kJson, R"({"var":129,"value":16385})", 400,
     "variable 129 takes 0 to 16384; 16385 is out of range"},
    {"negative pressure", Check::variable, kJson, R"({"var":425,"value":-0.5})", 400,
     "variable 425 takes 0 to 14400; -0.5 is out of range"},
    {"pump half on", Check::variable, kJson, R"({"var":367,"value":0.5})", 0, "367 = 0.5"},
    {"variable not offered", Check::variable, kJson, R"({"var":130,"value":1})", 400,
     "variable 130 cannot be set from the page (it can set " + every_variable() + ")"},
    {"value overflowing to infinity", Check::variable, kJson, R"({"var":425,"value":1e400})", 400,
     "the body holds a number too large for a 64-bit float"},
    {"value as text NaN", Check::variable, kJson, R"({"var":425,"value":"NaN"})", 400,
     R"("value" must be a number, not a string)"},
    {"bare NaN", Check::variable, kJson, R"({"var":425,"value":NaN})", 400, "the body is not well-formed JSON (at byte 20)"},
    {"value null", Check::variable, kJson, R"({"var":425,"value":null})", 400, R"("value" must be a number, not null)"},
    {"light on", Check::light, kJson, R"({"on":true})", 0, "light on"},
    {"light as 1", Check::light, kJson, R"({"on":1})", 400, R"("on" must be true or false, not a number)"},
    {"truncated body", Check::light, kJson, R"({"on":tr)", 400, "the body is not well-formed JSON (at byte 9)"},
    {"array body", Check::light, kJson, R"([true])", 400, "the body must be a JSON object, not an array"},
    {"empty body", Check::light, kJson, "", 400, "the body is not well-formed JSON (at byte 1)"},
    {"form post", Check::light, "application/x-www-form-urlencoded", "on=true", 415,
     R"(the body must be sent as application/json, not "application/x-www-form-urlencoded")"},
    {"no content type", Check::light, "", R"({"on":true})", 415,
     "the body must be sent as application/json, not without a content type"},
    {"body over the limit", Check::light, kJson, R"({"on":true})" + std::string(kMaxBodyBytes, ' '), 413,
     "the body is 4107 bytes; at most 4096 are accepted"},
};

// Every row goes through parse_body and then its check. A RequestError supplies the status and
// sentence; otherwise status stays 0 and got is describe() of the result, so the same two
// expectations cover both outcomes.
TEST(RequestChecks, Table) {
    for (const Row &row : kRows) {
        // Names the row in any failure reported from inside the loop.
        SCOPED_TRACE(row.name);
        int status = 0;
        std::string got;
        try {
            // parse_body runs first for every row, so the content-type, size and JSON-form
            // refusals come from it whatever check the row names.
            nlohmann::json body = parse_body(row.body, row.content_type);
            switch (row.check) {
            case Check::pointer: got = describe(check_pointer(body, kGauges)); break;
            case Check::variable: got = describe(check_variable(body)); break;
            case Check::light: got = describe(check_light(body)); break;
            }
        } catch (const RequestError &e) {
            status = e.status();
            got = e.what();
        }
        // got is printed with a wrong status, so the failure shows what actually came back.
        EXPECT_EQ(status, row.status) << "row \"" << row.name << "\" came back as: " << got;
        EXPECT_EQ(got, row.sentence) << "row \"" << row.name << "\"";
    }
}

// value is compared only when ok; a row that is not ok must be refused.
struct CountRow {
    const char *text;
    bool ok;
    uint64_t value;
};

// Only a plain run of decimal digits that fits in 64 bits is accepted: 18446744073709551615 is
// UINT64_MAX and passes, one more overflows, and a sign, an empty string, a trailing letter or a
// leading space is refused.
TEST(RequestChecks, Counts) {
    const CountRow rows[] = {
        {"0", true, 0},        {"42", true, 42},  {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},       {"-1", false, 0},  {"+1", false, 0},
        {"", false, 0},        {"1x", false, 0},  {" 1", false, 0},
    };
    for (const CountRow &row : rows) {
        // For an accepted row error stays empty; for a refused one got stays 0, so each message
        // prints whichever is left.
        uint64_t got = 0;
        std::string error;
        try {
            got = check_count(row.text, "since");
        } catch (const RequestError &e) {
            error = e.what();
            // Every refusal of a count must carry 400.
            EXPECT_EQ(e.status(), 400) << "row \"" << row.text << "\"";
        }
        // A refused row must have thrown, which a non-empty error shows; if it was accepted, the
        // value it came out as is printed.
        if (row.ok) EXPECT_EQ(got, row.value) << "row \"" << row.text << "\" was refused: " << error;
        else EXPECT_NE(error, "") << "row \"" << row.text << "\" came back as " << got;
    }
}

// Where the server may listen: an address written the usual way, and only
// loopback unless remote clients are asked for.
TEST(RequestChecks, ListenAddresses) {
    // Each refusal is these words after "--host HOST", which the loop puts in front.
    const char *const not_usual =
        " is not an IP address written the usual way (write it like 127.0.0.1 or ::1, or localhost)";
    const char *const not_loopback =
        " is not a loopback address, so other machines could drive the panel; add --allow-remote to serve them on "
        "purpose";
    struct Row {
        const char *host;
        bool allow_remote;
        const char *refusal;  // after "--host HOST"; nullptr: accepted
        bool loopback;
    } rows[] = {
        {"127.0.0.1", false, nullptr, true},
        {"127.4.5.6", false, nullptr, true},
        {"::1", false, nullptr, true},
        {"localhost", false, nullptr, true},
        {"2130706433", false, not_usual, false},
        {"0x7f.1", false, not_usual, false},
        {"127.1", false, not_usual, false},
        {"0177.0.0.1", false, not_usual, false},
        {"127.0.0.01", false, not_usual, false},
        {"gauges.example", true, not_usual, false},
        {"0.0.0.0", false, not_loopback, false},
        {"::", false, not_loopback, false},
        {"192.168.1.20", false, not_loopback, false},
        {"0.0.0.0", true, nullptr, false},
        {"192.168.1.20", true, nullptr, false},
    };
    for (const Row &row : rows) {
        std::string got;
        // A refused row leaves a as it was built, so loopback is compared only for accepted rows.
        ListenAddress a;
        try {
            a = check_listen_address(row.host, row.allow_remote);
        } catch (const BenchError &e) {
            got = e.what();
        }
        std::string name = std::string(row.host) + (row.allow_remote ? " --allow-remote" : "");
        // An accepted row must throw nothing, so got must stay empty.
        EXPECT_EQ(got, row.refusal ? "--host " + std::string(row.host) + row.refusal : "") << name;
        if (!row.refusal) EXPECT_EQ(a.loopback, row.loopback) << name;
    }
}

// The Host header must name the address the client reached, with the port,
// written the usual way; "localhost" only on a loopback connection.
TEST(RequestChecks, HostHeaders) {
    struct Row {
        const char *host;
        const char *local_addr;
        bool allowed;
    } rows[] = {
        {"127.0.0.1:8018", "127.0.0.1", true},
        {"localhost:8018", "127.0.0.1", true},
        {"[::1]:8018", "::1", true},
        {"localhost:8018", "::1", true},
        {"192.168.1.20:8018", "192.168.1.20", true},
        {"[::ffff:127.0.0.1]:8018", "127.0.0.1", true},
        {"127.0.0.1:8019", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", false},
        {"127.0.0.1:", "127.0.0.1", false},
        {"127.0.0.1:08018", "127.0.0.1", false},
        {"2130706433:8018", "127.0.0.1", false},
        {"0x7f.1:8018", "127.0.0.1", false},
        {"127.1:8018", "127.0.0.1", false},
        {"127.0.0.2:8018", "127.0.0.1", false},
        {"[::1]:8018", "127.0.0.1", false},
        {"::1:8018", "::1", false},
        {"[127.0.0.1]:8018", "127.0.0.1", false},
        {"attacker.example:8018", "127.0.0.1", false},
        {"localhost:8018", "192.168.1.20", false},
        {"192.168.1.21:8018", "192.168.1.20", false},
        {"", "127.0.0.1", false},
    };
    // Each row is checked against port 8018, so the 8019 row differs from the first only in its
    // port.
    for (const Row &row : rows)
        EXPECT_EQ(host_header_allowed(row.host, row.local_addr, 8018), row.allowed)
            << "Host \"" << row.host << "\" on a connection to " << row.local_addr;
}

}  // namespace
}  // namespace bench::serve
