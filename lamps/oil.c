/* Parameter set of the oil-pressure warning lamp. */
#include "pressure_lamp.h"

const char lamp_gauge_name[] = "Wexa_Warn_Oil";
MODULE_VAR lamp_pressure_var = {.id = 562};
const FLOAT64 lamp_threshold_psi = 20.0;
