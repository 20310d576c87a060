// A very small aircraft behind the gauges, for previews and for trying the
// gauges by hand: it answers the two events the gauges send the way the
// simulator would, so a click shows its effect at the next update.  It is
// off unless a script turns it on (`model on`); conformance runs leave it
// off and set variables themselves.
//
//   event 65923 (propeller lever to value):
//     0 .. 16384            variable 129 takes the value; a feathered or
//                           feathering propeller unfeathers at once
//                           (variable 704 back to 0)
//     the feather value     the lever rests at its low stop (129 = 0) and
//     (0xFFFF1001)          the propeller starts feathering: variable 704
//                           turns 1 after kFeatherUpdates updates, as the
//                           blades reach their feathered stop; repeats of
//                           the value while feathering do not restart it
//     other values          clamped to 0 .. 16384 (a lever has stops)
//   event 66339 (boost pump toggle): variable 367 flips between 0 and 1
//                           (any value other than 0 counts as on)
//   every other event       ignored
#pragma once

#include <cstdint>
#include <functional>

#include "gauge_numbers.h"  // the events and variables by name, from facts/ (written by the build)

namespace bench {

class VariableTable;

class AircraftModel {
public:
    static constexpr uint32_t kPropPitchSet = KEY_PROP_PITCH_SET;
    static constexpr uint32_t kBoostPumpToggle = KEY_FUEL_PUMP_TOGGLE;
    static constexpr uint32_t kVarPropLever = VAR_PROP_LEVER;
    static constexpr uint32_t kVarBoostPump = VAR_BOOST_PUMP;
    static constexpr uint32_t kVarFeathered = VAR_PROP_FEATHERED;
    static constexpr int32_t kFeatherValue = int32_t(0xFFFF1001u);
    static constexpr int32_t kLeverMax = 16384;
    static constexpr unsigned kFeatherUpdates = 3;

    // `changed` hears of every variable the model writes (for the trace).
    using ChangeSink = std::function<void(uint32_t var, double value)>;
    AircraftModel(VariableTable &variables, ChangeSink changed) : vars_(variables), changed_(std::move(changed)) {}

    bool on() const { return on_; }
    void set_on(bool on) { on_ = on; }

    // An event the gauge sent (only acted on while the model is on).
    void key_event(uint32_t event, int32_t value);
    // One simulation step, taken before each gauge update.
    void advance();

    bool feathering() const { return feather_countdown_ > 0; }
    // Back to its first state (not feathering); on or off stays as it is.
    void reset() { feather_countdown_ = 0; }

private:
    void set(uint32_t var, double value);

    VariableTable &vars_;
    ChangeSink changed_;
    bool on_ = false;
    unsigned feather_countdown_ = 0;  // updates left until the feathered stop; 0: not feathering
};

}  // namespace bench
