/*
 * float64.h - doubles without the host's x87 state.
 *
 * The host runs module code with whatever x87 control word it has set
 * (precision 24, 53 or 64 bits, any rounding, exceptions possibly
 * unmasked) and on CPUs without SSE2.  Comparisons of a double with a
 * constant are therefore decided here on the stored bits, with integer
 * instructions: no rounding, no x87 flags, nothing to restore.  (Where
 * arithmetic is unavoidable, the gauge runs it under a control word of its
 * own: see the propeller knob's lever handler.)
 */
#ifndef WEXA_FLOAT64_H
#define WEXA_FLOAT64_H

#include "gauge_host.h"

/* One word of a double as stored; may alias the double. */
typedef uint32_t __attribute__((may_alias)) float64_word;

#define FLOAT64_LOW(v) (((const float64_word *)(v))[0])
#define FLOAT64_HIGH(v) ((int32_t)((const float64_word *)(v))[1])
#define FLOAT64_INF_HIGH 0x7ff00000 /* high word of +infinity; its low word is 0 */

/*
 * The stored bits of a double, read as a signed integer (high word signed,
 * low word unsigned), are in the order of the values for every double with
 * the sign bit clear, and every NaN with the sign clear lies above
 * +infinity.  Every double with the sign set (-0.0, negatives, -NaN) reads
 * as negative.  So against a positive, finite limit, ordering the bits is
 * ordering the values, NaNs being neither at nor above anything.
 */

/* *v >= *limit, for a positive and finite limit. */
static inline int float64_at_least(const FLOAT64 *v, const FLOAT64 *limit)
{
    int32_t high = FLOAT64_HIGH(v);
    if (high < FLOAT64_HIGH(limit))
        return 0;
    if (high == FLOAT64_HIGH(limit))
        return FLOAT64_LOW(v) >= FLOAT64_LOW(limit);
    return high < FLOAT64_INF_HIGH || (high == FLOAT64_INF_HIGH && FLOAT64_LOW(v) == 0);
}

/* *v > *limit, for a positive and finite limit. */
static inline int float64_above(const FLOAT64 *v, const FLOAT64 *limit)
{
    int32_t high = FLOAT64_HIGH(v);
    if (high < FLOAT64_HIGH(limit))
        return 0;
    if (high == FLOAT64_HIGH(limit))
        return FLOAT64_LOW(v) > FLOAT64_LOW(limit);
    return high < FLOAT64_INF_HIGH || (high == FLOAT64_INF_HIGH && FLOAT64_LOW(v) == 0);
}

/* Neither below nor above zero: +0.0, -0.0 or a NaN. */
static inline int float64_zero_or_nan(const FLOAT64 *v)
{
    int32_t magnitude = FLOAT64_HIGH(v) & 0x7fffffff;
    if (magnitude < FLOAT64_INF_HIGH)
        return magnitude == 0 && FLOAT64_LOW(v) == 0;
    return magnitude > FLOAT64_INF_HIGH || FLOAT64_LOW(v) != 0;
}

#endif /* WEXA_FLOAT64_H */
