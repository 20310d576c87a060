/* Parameter set of the oil-pressure warning lamp: variable 562, lit below 20 psi. */
#include "pressure_lamp.h"

LAMP_PARAMETERS("Wexa_Warn_Oil", 562, 20.0);
