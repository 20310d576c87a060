/*
 * pressure_lamp.h - the parameter set of a pressure warning lamp.
 *
 * One lamp implementation serves both lamp modules; each module's build
 * links it with exactly one parameter set file, which defines these.
 */
#ifndef WEXA_PRESSURE_LAMP_H
#define WEXA_PRESSURE_LAMP_H

#include "gauge_host.h"

extern const char lamp_gauge_name[];    /* gauge name, also the file's base name */
extern MODULE_VAR lamp_pressure_var;    /* the pressure, pounds per square foot */
extern const FLOAT64 lamp_threshold_psi; /* lit below this */

#endif
