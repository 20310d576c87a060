/*
 * The parameter set of a pressure lamp module: its gauge name, the variable
 * of its pressure and the threshold it is lit below, from the module's
 * section of facts/gauges.ini (gauge_facts.h, which the build writes for
 * each module).  Every lamp module links this one file.
 */
#include "gauge_facts.h"
#include "pressure_lamp.h"

LAMP_PARAMETERS(GAUGE_NAME, LAMP_VARIABLE, LAMP_THRESHOLD_PSI);
