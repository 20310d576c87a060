/* Parameter set of the fuel-pressure warning lamp: variable 425, lit below 8 psi. */
#include "pressure_lamp.h"

LAMP_PARAMETERS("Wexa_Warn_Fuel_Press", 425, 8.0);
