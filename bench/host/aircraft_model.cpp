/*
 * Applies the gauges' two events to the variable table while the model is on. Each advance counts
 * a feathering propeller down until its feathered variable turns 1.
 */
#include "aircraft_model.h"

#include <algorithm>

#include "host_services.h"

namespace bench {

void AircraftModel::set(uint32_t var, double value) {
    vars_.set(var, value);
    if (changed_) changed_(var, value);
}

void AircraftModel::key_event(uint32_t event, int32_t value) {
    if (!on_) return;
    if (event == kPropPitchSet) {
        if (value == kFeatherValue) {
            set(kVarPropLever, 0.0);
            // A repeat of the feather value during the countdown, or once feathered, starts
            // nothing new.
            if (feather_countdown_ == 0 && vars_.get(kVarFeathered) == 0.0) feather_countdown_ = kFeatherUpdates;
            return;
        }
        set(kVarPropLever, double(std::clamp(value, 0, kLeverMax)));
        feather_countdown_ = 0;
        if (vars_.get(kVarFeathered) != 0.0) set(kVarFeathered, 0.0);
    } else if (event == kBoostPumpToggle) {
        set(kVarBoostPump, vars_.get(kVarBoostPump) != 0.0 ? 0.0 : 1.0);
    }
}

void AircraftModel::advance() {
    if (!on_ || feather_countdown_ == 0) return;
    // With kFeatherUpdates at 3, the third advance after the event sets feathered.
    if (--feather_countdown_ == 0) set(kVarFeathered, 1.0);
}

}  // namespace bench
