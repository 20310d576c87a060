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

/*
 * A double handed back to the host in st(0) has to be loaded, and an fld
 * of the double itself is not as innocent as it looks: on every x87 it
 * raises the denormal exception for a subnormal double, and an emulated
 * x87 (QEMU's) rounds it to the precision the control word sets and raises
 * the precision exception.  The same value in the x87's own extended
 * format loads exactly and raises nothing, whatever the control word, so
 * the double is widened to it here with integer instructions.
 */
typedef struct __attribute__((packed)) FLOAT80 {
    uint32_t low;           /* significand, low word */
    uint32_t high;          /* significand, high word; bit 31 the integer bit */
    uint16_t sign_exponent; /* sign, then the exponent biased by 16383 */
} FLOAT80;

static inline FLOAT80 float64_widened(const FLOAT64 *v)
{
    uint32_t high = (uint32_t)FLOAT64_HIGH(v), low = FLOAT64_LOW(v);
    uint16_t sign = (uint16_t)((high >> 16) & 0x8000);
    int32_t exponent = (int32_t)((high >> 20) & 0x7ff);
    uint32_t fraction_high = high & 0x000fffff; /* the 52-bit fraction's top 20 bits */
    FLOAT80 x;

    /* the fraction at the top of the 64-bit significand, below its integer bit */
    x.high = fraction_high << 11 | low >> 21;
    x.low = low << 11;
    if (exponent == 0x7ff) { /* infinity or NaN: the payload as it is */
        x.high |= 0x80000000u;
        x.sign_exponent = sign | 0x7fff;
    } else if (exponent != 0) {
        x.high |= 0x80000000u;
        x.sign_exponent = sign | (uint16_t)(exponent - 1023 + 16383);
    } else if ((x.high | x.low) == 0) { /* zero keeps its sign */
        x.sign_exponent = sign;
    } else { /* subnormal: normalised, as the extended range holds it */
        int32_t shift = 0;
        while (!(x.high & 0x80000000u)) {
            x.high = x.high << 1 | x.low >> 31;
            x.low <<= 1;
            shift++;
        }
        /* 0.f * 2^-1022 = 1.f' * 2^(-1022 - shift) */
        x.sign_exponent = sign | (uint16_t)(-1022 - shift + 16383);
    }
    return x;
}

#endif /* WEXA_FLOAT64_H */
