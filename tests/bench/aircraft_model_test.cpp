// The bench's aircraft model: what each event does to the variables, with
// the values the gauges cannot send (beyond the lever's range) included.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "aircraft_model.h"
#include "host_services.h"

using bench::AircraftModel;
using bench::VariableTable;

namespace {

// Either a key event with its number and value, or one call to advance().
struct Step {
    enum Kind { event, advance } kind;
    uint32_t number = 0;
    int32_t value = 0;
};

Step ev(uint32_t number, int32_t value) { return {Step::event, number, value}; }
Step adv() { return {Step::advance}; }

}  // namespace

TEST(AircraftModel, EventsAndUpdates) {
    // Given as the lever event's value; as an int32 it is negative, yet the rows treat it apart
    // from other negatives such as -5, which clamp to 0.
    const int32_t feather = int32_t(0xFFFF1001u);
    // The rows show the lever clamped to 0..16384, feathering completing only on the third
    // advance, another lever value cancelling it, the pump toggling on any value, and other events
    // ignored.
    struct Row {
        const char *name;
        bool on;
        std::vector<Step> steps;
        double lever, pump, feathered;  // variables 129, 367, 704 afterwards
        unsigned changes;               // variable writes reported
    } rows[] = {
        {"off: nothing", false, {ev(65923, 100), ev(66339, 0), adv()}, 0, 0, 0, 0},
        {"lever value", true, {ev(65923, 8192)}, 8192, 0, 0, 1},
        {"lever top", true, {ev(65923, 16384)}, 16384, 0, 0, 1},
        {"above the top stop", true, {ev(65923, 20000)}, 16384, 0, 0, 1},
        {"below the low stop", true, {ev(65923, -5)}, 0, 0, 0, 1},
        {"most negative", true, {ev(65923, INT32_MIN)}, 0, 0, 0, 1},
        {"feather: not yet", true, {ev(65923, feather), adv(), adv()}, 0, 0, 0, 1},
        {"feather: three updates", true, {ev(65923, feather), adv(), adv(), adv()}, 0, 0, 1, 2},
        {"feather repeated", true, {ev(65923, feather), adv(), ev(65923, feather), adv(), adv()}, 0, 0, 1, 3},
        {"unfeather", true, {ev(65923, feather), adv(), adv(), adv(), ev(65923, 4096)}, 4096, 0, 0, 4},
        {"feather cut short", true, {ev(65923, feather), adv(), ev(65923, 300), adv(), adv(), adv()}, 300, 0, 0, 2},
        {"pump toggles", true, {ev(66339, 0)}, 0, 1, 0, 1},
        {"pump twice", true, {ev(66339, 0), ev(66339, 77)}, 0, 0, 0, 2},
        {"other event", true, {ev(65924, 5), ev(1, 1)}, 0, 0, 0, 0},
    };
    // Each row gets a fresh table and model, so no state passes from one row to the next.
    for (const Row &row : rows) {
        VariableTable vars;
        unsigned changes = 0;
        // The callback counts every write reported, whatever the variable or value.
        AircraftModel model(vars, [&](uint32_t, double) { ++changes; });
        model.set_on(row.on);
        for (const Step &s : row.steps) {
            // Steps run in the row's order; the feather rows depend on where advance() falls
            // between events.
            if (s.kind == Step::event) model.key_event(s.number, s.value);
            else model.advance();
        }
        EXPECT_EQ(vars.get(129), row.lever) << row.name;
        EXPECT_EQ(vars.get(367), row.pump) << row.name;
        EXPECT_EQ(vars.get(704), row.feathered) << row.name;
        EXPECT_EQ(changes, row.changes) << row.name;
    }
}

// A pump variable set to something other than 0 or 1 counts as on.
TEST(AircraftModel, PumpFromAnyValue) {
    struct Row {
        double before, after;
    } rows[] = {{0.0, 1.0}, {1.0, 0.0}, {0.5, 0.0}, {-2.0, 0.0}, {NAN, 0.0}, {-0.0, 1.0}};
    for (const Row &row : rows) {
        VariableTable vars;
        vars.set(367, row.before);
        // The model is built without a change callback here.
        AircraftModel model(vars, nullptr);
        model.set_on(true);
        model.key_event(66339, 0);
        EXPECT_EQ(vars.get(367), row.after) << "367 was " << row.before;
    }
}
