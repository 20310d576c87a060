/* Parameter set of the fuel-pressure warning lamp. */
#include "pressure_lamp.h"

const char lamp_gauge_name[] = "Wexa_Warn_Fuel_Press";
MODULE_VAR lamp_pressure_var = {.id = 425};
const FLOAT64 lamp_threshold_psi = 8.0;
