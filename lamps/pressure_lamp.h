/*
 * pressure_lamp.h - the parameter set of a pressure warning lamp.
 *
 * One lamp implementation serves every lamp module; each module's build
 * links it with its parameter set, lamp_parameters.c, which defines these
 * with LAMP_PARAMETERS from the module's section of facts/gauges.ini.
 */
#ifndef WEXA_PRESSURE_LAMP_H
#define WEXA_PRESSURE_LAMP_H

#include "gauge_host.h"

/* square inches per square foot: pounds per square foot / 144 = psi */
#define PSF_PER_PSI 144.0

extern const char lamp_gauge_name[];       /* gauge name, also the file's base name */
extern MODULE_VAR lamp_pressure_var;       /* the pressure, pounds per square foot */
extern const FLOAT64 psf_per_psi;
extern const FLOAT64 lamp_threshold_psi;   /* lit below this */
extern const FLOAT64 lamp_threshold_psf;   /* the same threshold times psf_per_psi */

/*
 * The threshold in pounds per square foot is worked out by the compiler
 * from the one in psi (8.0 psi is 1152 psf exactly).
 */
#define LAMP_PARAMETERS(name, variable, threshold_psi)                    \
    const char lamp_gauge_name[] = name;                                   \
    MODULE_VAR lamp_pressure_var = {.id = (variable)};                     \
    const FLOAT64 lamp_threshold_psi = (threshold_psi);                    \
    const FLOAT64 lamp_threshold_psf = (threshold_psi) * PSF_PER_PSI

#endif
