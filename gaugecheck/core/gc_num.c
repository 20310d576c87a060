/*
 * gc_num.c - exact decimal <-> double conversions and integer text.
 *
 * Parsing: the decimal D x 10^E becomes an integer quotient of at least 63
 * bits and a sticky bit, rounded once to 53 bits (or fewer for subnormals).
 * Printing: Steele & White's free-format digit generation (as Burger and
 * Dybvig put it) on big integers gives the shortest digits closest to the
 * value; the layout then follows std::to_chars.  Nothing here uses floating-
 * point arithmetic, so the x87 control word cannot change a result.
 */
#include "gc_num.h"

/* 130 limbs of 32 bits hold 10^1131 shifted by 64 bits, the largest number
 * a parse of 800 significant digits can need. */
#define BIG_LIMBS 130
/* Caps the significant digits gc_parse_real keeps; each later integer digit only raises the power
   of ten by one, and any later nonzero digit only sets dropped_nonzero. */
#define MAX_SIG_DIGITS 800

/* An unsigned big integer stored little-endian in 32-bit limbs, w[0] least significant; zero is n
   == 0. */
typedef struct {
    int n; /* limbs in use; w[n-1] != 0 unless n == 0 */
    uint32_t w[BIG_LIMBS];
} big_t;

/* q = (hi:lo) / d with hi < d; the quotient fits 32 bits.  One DIV on the
 * i386, so no libgcc division routine is linked. */
static uint32_t div64_32(uint32_t hi, uint32_t lo, uint32_t d, uint32_t *rem) {
#if defined(__i386__)
    /* divl divides EDX:EAX by d and leaves the quotient in EAX and the remainder in EDX; it traps
       if the quotient needs more than 32 bits, which is why hi < d is required. */
    uint32_t q, r;
    __asm__("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    *rem = r;
    return q;
#else
    /* Gives the same quotient and remainder through 64-bit division. */
    uint64_t n = ((uint64_t)hi << 32) | lo;
    *rem = (uint32_t)(n % d);
    return (uint32_t)(n / d);
#endif
}

/* Keeps the top limb nonzero, which big_cmp (limb count first) and big_bitlen (top limb only)
   depend on. */
static void big_trim(big_t *b) {
    while (b->n > 0 && b->w[b->n - 1] == 0) b->n--;
}

/* For example v = 5 gives w[0] = 5, w[1] = 0, n = 2, trimmed to n = 1; v = 0 ends with n = 0. */
static void big_set_u64(big_t *b, uint64_t v) {
    b->w[0] = (uint32_t)v;
    b->w[1] = (uint32_t)(v >> 32);
    b->n = 2;
    big_trim(b);
}

static void big_copy(big_t *dst, const big_t *src) {
    int i;
    dst->n = src->n;
    for (i = 0; i < src->n; ++i) dst->w[i] = src->w[i];
}

/* Each product is at most (2^32-1)^2 + (2^32-1) < 2^64, so p never overflows; a zero number stays
   zero. */
static void big_mul_small(big_t *b, uint32_t m) {
    uint32_t carry = 0;
    int i;
    for (i = 0; i < b->n; ++i) {
        uint64_t p = (uint64_t)b->w[i] * m + carry;
        b->w[i] = (uint32_t)p;
        carry = (uint32_t)(p >> 32);
    }
    if (carry && b->n < BIG_LIMBS) b->w[b->n++] = carry;
}

/* Stops as soon as no carry is left; on a zero number the loop does nothing and a becomes the only
   limb at the next line. */
static void big_add_small(big_t *b, uint32_t a) {
    int i;
    for (i = 0; i < b->n && a; ++i) {
        uint32_t s = b->w[i] + a;
        a = s < a;
        b->w[i] = s;
    }
    if (a && b->n < BIG_LIMBS) b->w[b->n++] = a;
}

/* Multiplies in steps of 10^9, the largest power of ten that fits 32 bits; k = 20 is two steps of
   10^9 and one of 100. */
static void big_mul_pow10(big_t *b, int k) {
    static const uint32_t small[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    for (; k >= 9; k -= 9) big_mul_small(b, 1000000000u);
    if (k > 0) big_mul_small(b, small[k]);
}

/* Shifts by the bits within a limb first (spilling into a new top limb), then moves whole limbs up
   and zero-fills; bits = 40 is r = 8, then one limb. */
static void big_shl(big_t *b, int bits) {
    int words = bits / 32, r = bits % 32, i;
    if (b->n == 0 || bits == 0) return;
    if (r) {
        uint32_t top = b->w[b->n - 1] >> (32 - r);
        for (i = b->n - 1; i > 0; --i) b->w[i] = (b->w[i] << r) | (b->w[i - 1] >> (32 - r));
        b->w[0] <<= r;
        if (top) b->w[b->n++] = top;
    }
    if (words) {
        for (i = b->n - 1; i >= 0; --i) b->w[i + words] = b->w[i];
        for (i = 0; i < words; ++i) b->w[i] = 0;
        b->n += words;
    }
}

/* Shifts right by one bit; the top limb may become zero, hence the trim. */
static void big_shr1(big_t *b) {
    int i;
    for (i = 0; i < b->n; ++i) b->w[i] = (b->w[i] >> 1) | (i + 1 < b->n ? b->w[i + 1] << 31 : 0);
    big_trim(b);
}

/* Counts significant bits: 0 gives 0, 1 gives 1, 8 gives 4. */
static int bitlen32(uint32_t v) {
    int n = 0;
    while (v) n++, v >>= 1;
    return n;
}

static int bitlen64(uint64_t v) {
    return (uint32_t)(v >> 32) ? 32 + bitlen32((uint32_t)(v >> 32)) : bitlen32((uint32_t)v);
}

/* For example n = 2 with w[1] = 1 gives 33 bits. */
static int big_bitlen(const big_t *b) { return b->n ? 32 * (b->n - 1) + bitlen32(b->w[b->n - 1]) : 0; }

/* Returns -1, 0 or 1; comparing limb counts first is only correct on trimmed numbers. */
static int big_cmp(const big_t *a, const big_t *b) {
    int i;
    if (a->n != b->n) return a->n < b->n ? -1 : 1;
    for (i = a->n - 1; i >= 0; --i)
        if (a->w[i] != b->w[i]) return a->w[i] < b->w[i] ? -1 : 1;
    return 0;
}

/* a -= b, with a >= b */
static void big_sub(big_t *a, const big_t *b) {
    uint32_t borrow = 0;
    int i;
    for (i = 0; i < a->n; ++i) {
        uint32_t bi = i < b->n ? b->w[i] : 0;
        /* The difference wraps modulo 2^32; the borrow is set when either bi or the previous
           borrow could not be taken from what was left. */
        uint32_t d = a->w[i] - bi - borrow;
        borrow = (a->w[i] < bi) || (a->w[i] - bi < borrow);
        a->w[i] = d;
    }
    big_trim(a);
}

/* sum = a + b */
static void big_add(big_t *sum, const big_t *a, const big_t *b) {
    /* Adds limb by limb; at most one of the two carries in a step can be set, so OR-ing them gives
       the carry out. */
    int n = a->n > b->n ? a->n : b->n, i;
    uint32_t carry = 0;
    for (i = 0; i < n; ++i) {
        uint32_t x = i < a->n ? a->w[i] : 0, y = i < b->n ? b->w[i] : 0;
        uint32_t s = x + y;
        uint32_t c = s < x;
        s += carry;
        c |= s < carry;
        sum->w[i] = s;
        carry = c;
    }
    sum->n = n;
    if (carry && n < BIG_LIMBS) sum->w[sum->n++] = carry;
}

/* Divides in place from the top limb down; each remainder is below d, so every div64_32 call meets
   its hi < d rule. Returns the final remainder. */
static uint32_t big_divmod_small(big_t *b, uint32_t d) {
    uint32_t rem = 0;
    int i;
    for (i = b->n - 1; i >= 0; --i) b->w[i] = div64_32(rem, b->w[i], d, &rem);
    big_trim(b);
    return rem;
}

/* Reads the double's IEEE bit pattern through a union, with no arithmetic. */
uint64_t gc_double_bits(double v) {
    union {
        double d;
        uint64_t u;
    } x;
    x.d = v;
    return x.u;
}

double gc_bits_double(uint64_t bits) {
    union {
        double d;
        uint64_t u;
    } x;
    x.u = bits;
    return x.d;
}

/* ---- integer text ---------------------------------------------------------- */

int gc_u64_text(uint64_t v, char *out) {
    /* 2^64-1 has 20 decimal digits, so 24 bytes hold any value. */
    char tmp[24];
    int n = 0, i;
    /* Each step divides the high half by 10 and feeds its remainder (below 10) into the low half's
       division, so both steps stay 32-bit; digits come out least significant first and are
       reversed below. The do-while makes 0 print as "0". */
    uint32_t hi = (uint32_t)(v >> 32), lo = (uint32_t)v;
    do {
        /* (hi:lo) / 10 in two 32-bit steps */
        uint32_t rem, qhi = div64_32(0, hi, 10, &rem);
        uint32_t qlo = div64_32(rem, lo, 10, &rem);
        tmp[n++] = (char)('0' + rem);
        hi = qhi;
        lo = qlo;
    } while (hi || lo);
    for (i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    out[n] = 0;
    return n;
}

int gc_i64_text(int64_t v, char *out) {
    if (v < 0) {
        out[0] = '-';
        /* Negating in unsigned arithmetic turns every negative value, INT64_MIN included, into its
           magnitude without signed overflow. */
        return 1 + gc_u64_text((uint64_t)0 - (uint64_t)v, out + 1);
    }
    return gc_u64_text((uint64_t)v, out);
}

/* Always prints exactly `digits` lowercase hex digits, zero-padded, after "0x"; out needs digits +
   3 bytes, e.g. 0x1f as 16 bits is "0x001f". */
static void hex_text(uint32_t v, int digits, char *out) {
    static const char hex[] = "0123456789abcdef";
    int i;
    out[0] = '0';
    out[1] = 'x';
    for (i = 0; i < digits; ++i) out[2 + i] = hex[(v >> (4 * (digits - 1 - i))) & 15];
    out[2 + digits] = 0;
}

void gc_hex32_text(uint32_t v, char *out) { hex_text(v, 8, out); }
void gc_hex16_text(uint16_t v, char *out) { hex_text(v, 4, out); }

static int is_digit(char c) { return c >= '0' && c <= '9'; }

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Accepts an optional '-', an optional 0x/0X, then digits of that base only: no '+', no spaces.
   Empty text, "-" or "0x" alone is a syntax error. */
int gc_parse_int(const char *s, size_t len, int64_t min, int64_t max, int64_t *out) {
    size_t i = 0;
    int negative = 0, base = 10, overflow = 0;
    uint64_t magnitude = 0;
    if (i < len && s[i] == '-') negative = 1, ++i;
    /* The prefix is looked for after the sign, so "-0x10" gives -16. */
    if (i + 1 < len && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) base = 16, i += 2;
    if (i == len) return GC_NUM_SYNTAX;
    for (; i < len; ++i) {
        int d = base == 16 ? hex_value(s[i]) : (is_digit(s[i]) ? s[i] - '0' : -1);
        if (d < 0) return GC_NUM_SYNTAX;
        /* strtoull's overflow: the magnitude passes 2^64 - 1 */
        if (magnitude > (UINT64_MAX - (uint64_t)d) / (uint64_t)base) overflow = 1;
        else magnitude = magnitude * (uint64_t)base + (uint64_t)d;
    }
    /* Scanning goes on after an overflow, so a bad character later still reports a syntax error
       rather than range; the magnitude must fit int64_t before the sign is applied, then [min,
       max] is checked inclusively. */
    if (overflow || magnitude > (uint64_t)INT64_MAX) return GC_NUM_RANGE;
    {
        int64_t v = negative ? -(int64_t)magnitude : (int64_t)magnitude;
        if (v < min || v > max) return GC_NUM_RANGE;
        *out = v;
    }
    return GC_NUM_OK;
}

/* ---- decimal to double ------------------------------------------------------ */

#define POSITIVE_INFINITY_BITS 0x7ff0000000000000ull
#define QUIET_NAN_BITS 0x7ff8000000000000ull
#define SIGN_BIT 0x8000000000000000ull

/* q x 2^e2 with `sticky` standing for nonzero bits below q, rounded to the
 * nearest double (ties to even).  q >= 2^62. */
static int round_to_double(uint64_t q, int e2, int sticky, int negative, double *out) {
    /* lead is the power of two of q's highest bit once scaled by e2, so the value lies in [2^lead,
       2^(lead+1)); above 1023 it is out of range rather than infinity. */
    int n = bitlen64(q), lead = e2 + n - 1, shift, subnormal = 0;
    uint64_t mant, low, half, bits;
    if (lead > 1023) return GC_NUM_RANGE;
    /* Normally 53 bits are kept; for a subnormal, only bits at or above 2^-1074. Example: q =
       2^63, e2 = -63 gives n = 64, lead = 0, shift = 11, mant = 2^52, which encodes 1.0. */
    shift = n - 53;
    if (lead < -1022) {
        shift = -1074 - e2;
        subnormal = 1;
    }
    if (shift > 64) {
        mant = 0;
    } else {
        mant = shift == 64 ? 0 : q >> shift;
        low = shift == 64 ? q : q & (((uint64_t)1 << shift) - 1);
        half = (uint64_t)1 << (shift - 1);
        /* Ties to even: below half rounds down, above half rounds up, exactly half rounds up only
           if sticky shows more below or mant is odd. */
        if (low > half || (low == half && (sticky || (mant & 1)))) mant++;
    }
    if (subnormal) {
        bits = mant; /* 2^52 here is the smallest normal, exponent field 1 */
    } else {
        /* Rounding up a mantissa of 53 ones carries into 2^53; halving it moves the value into the
           next binade. */
        if (mant == ((uint64_t)1 << 53)) {
            mant >>= 1;
            lead++;
            if (lead > 1023) return GC_NUM_RANGE;
        }
        /* Biased exponent in bits 52-62; the mask drops the implicit leading 1. */
        bits = ((uint64_t)(lead + 1023) << 52) | (mant & (((uint64_t)1 << 52) - 1));
    }
    *out = gc_bits_double(bits | (negative ? SIGN_BIT : 0));
    return GC_NUM_OK;
}

/* True only when the text equals the word exactly and case-sensitively: "nan" matches, "NaN" and
   "nanx" do not. */
static int text_is(const char *s, size_t len, const char *word) {
    size_t i;
    for (i = 0; i < len; ++i)
        if (!word[i] || word[i] != s[i]) return 0;
    return word[len] == 0;
}

/* Grammar: exact "nan", "inf" or "-inf", else an optional sign, digits, an optional '.' and
   digits, and an optional exponent with at least one digit, covering all of len. The static
   buffers make calls share state, so it is not reentrant. */
int gc_parse_real(const char *s, size_t len, double *out) {
    static big_t num, den;
    static char digits[MAX_SIG_DIGITS + 1];
    size_t i = 0;
    int negative = 0, nd = 0, any = 0, dropped_nonzero = 0;
    /* e10 is the power of ten applied to the kept digits read as one integer. */
    long e10 = 0, exp_value = 0;
    if (text_is(s, len, "nan")) return *out = gc_bits_double(QUIET_NAN_BITS), GC_NUM_OK;
    if (text_is(s, len, "inf")) return *out = gc_bits_double(POSITIVE_INFINITY_BITS), GC_NUM_OK;
    if (text_is(s, len, "-inf")) return *out = gc_bits_double(POSITIVE_INFINITY_BITS | SIGN_BIT), GC_NUM_OK;
    if (i < len && (s[i] == '-' || s[i] == '+')) negative = s[i] == '-', ++i;
    /* The digits, leading zeros dropped, at most MAX_SIG_DIGITS kept: a
     * nonzero digit beyond them only tells that the value lies above. */
    for (; i < len && is_digit(s[i]); ++i) {
        any = 1;
        /* Leading zeros of the integer part are skipped and do not move e10. */
        if (nd == 0 && s[i] == '0') continue;
        if (nd < MAX_SIG_DIGITS) digits[nd++] = s[i];
        else {
            /* An integer digit past the cap still holds a place value, so it raises e10 by one. */
            e10++;
            if (s[i] != '0') dropped_nonzero = 1;
        }
    }
    if (i < len && s[i] == '.') {
        for (++i; i < len && is_digit(s[i]); ++i) {
            any = 1;
            /* A fractional zero before any significant digit only lowers e10: "0.005" keeps "5"
               with e10 = -3. */
            if (nd == 0 && s[i] == '0') {
                e10--;
                continue;
            }
            if (nd < MAX_SIG_DIGITS) {
                digits[nd++] = s[i];
                e10--;
            } else if (s[i] != '0') {
                dropped_nonzero = 1;
            }
        }
    }
    /* An exponent is read only after a mantissa digit, so "e5" is a syntax error; exp_value stops
       growing near 10^9 so long cannot overflow, and such exponents fall to the range checks
       below. */
    if (any && i < len && (s[i] == 'e' || s[i] == 'E')) {
        int exp_negative = 0, exp_digits = 0;
        ++i;
        if (i < len && (s[i] == '-' || s[i] == '+')) exp_negative = s[i] == '-', ++i;
        for (; i < len && is_digit(s[i]); ++i) {
            exp_digits++;
            if (exp_value < 100000000) exp_value = exp_value * 10 + (s[i] - '0');
        }
        /* "1e" or "1e+" has no exponent digits and is refused. */
        if (!exp_digits) any = 0;
        e10 += exp_negative ? -exp_value : exp_value;
    }
    if (!any || i != len) return GC_NUM_SYNTAX;
    /* Any all-zero mantissa gives a signed zero: "-0.000" is -0.0. */
    if (nd == 0) return *out = gc_bits_double(negative ? SIGN_BIT : 0), GC_NUM_OK;
    if (dropped_nonzero) {
        /* a 1 after the kept digits: strictly above them, and below the
         * next halfway point, which has at most 767 significant digits */
        digits[nd++] = '1';
        e10--;
    }
    /* nd + e10 bounds the decimal exponent: the value is below 10^(nd+e10). The limits sit past
       the double range so values near either edge still go through the exact path, which decides. */
    if (nd + e10 > 310) return GC_NUM_RANGE;
    if (nd + e10 < -330) return *out = gc_bits_double(negative ? SIGN_BIT : 0), GC_NUM_OK;

    /* Builds the digits into num nine at a time as num x 10^j + chunk; "1234567890" becomes
       123456789, then x10 + 0. */
    num.n = 0;
    {
        int k = 0;
        while (k < nd) {
            uint32_t chunk = 0, scale = 1;
            int j;
            for (j = 0; j < 9 && k < nd; ++j, ++k) {
                chunk = chunk * 10 + (uint32_t)(digits[k] - '0');
                scale *= 10;
            }
            big_mul_small(&num, scale);
            if (num.n == 0) num.n = 0;
            big_add_small(&num, chunk);
        }
    }
    /* Whole-number case: num x 10^e10 is exact, its top 64 bits go to q and any lower 1 bit to
       sticky. */
    if (e10 >= 0) {
        int n, shift, k, sticky = 0;
        uint64_t q = 0;
        big_mul_pow10(&num, (int)e10);
        n = big_bitlen(&num);
        shift = n > 64 ? n - 64 : 0;
        /* the top 64 bits, the rest as sticky */
        for (k = 0; k < shift; ++k)
            if (num.w[k / 32] >> (k % 32) & 1) {
                sticky = 1;
                break;
            }
        for (k = n - 1; k >= shift; --k) q = (q << 1) | (num.w[k / 32] >> (k % 32) & 1);
        /* A value under 63 bits is shifted up to meet round_to_double's q >= 2^62, lowering the
           exponent to match: "5" gives n = 3, q = 5 x 2^60, e2 = -60. */
        if (n < 63) {
            q <<= 63 - n;
            return round_to_double(q, shift - (63 - n), sticky, negative, out);
        }
        return round_to_double(q, shift, sticky, negative, out);
    } else {
        /* Fraction case: value = num / 10^(-e10), found by long division one quotient bit at a
           time; a nonzero remainder becomes the sticky bit. */
        int s, k;
        uint64_t q = 0;
        den.n = 0;
        big_set_u64(&den, 1);
        big_mul_pow10(&den, (int)-e10);
        /* num x 2^s / den has 63 or 64 bits */
        s = 63 + big_bitlen(&den) - big_bitlen(&num);
        if (s > 0) big_shl(&num, s);
        else if (s < 0) big_shl(&den, -s);
        /* Aligns den with num's top bit; the loop then yields k + 1 quotient bits, shifting den
           down after each. */
        k = big_bitlen(&num) - big_bitlen(&den);
        if (k < 0) k = 0;
        big_shl(&den, k);
        for (; k >= 0; --k) {
            q <<= 1;
            if (big_cmp(&num, &den) >= 0) {
                big_sub(&num, &den);
                q |= 1;
            }
            if (k) big_shr1(&den);
        }
        return round_to_double(q, -s, num.n != 0, negative, out);
    }
}

/* ---- double to shortest decimal ----------------------------------------------- */

/* The shortest digits d1..dn and exponent k with value 0.d1..dn x 10^k.
 * f x 2^e is the positive finite value, f > 0. */
static int shortest_digits(uint64_t f, int e, int lower_closer, char *digits, int *k_out) {
    static big_t r, s, mp, mm, t;
    /* With an even mantissa the halfway points round back to it, so the interval ends count as
       inside. */
    int even = (f & 1) == 0, k, n = 0, len = bitlen64(f);
    big_set_u64(&r, f);
    if (e >= 0) {
        if (!lower_closer) {
            big_shl(&r, e + 1);
            big_set_u64(&s, 2);
            big_set_u64(&mp, 1);
            big_shl(&mp, e);
            big_copy(&mm, &mp);
        } else {
            big_shl(&r, e + 2);
            big_set_u64(&s, 4);
            big_set_u64(&mp, 1);
            big_shl(&mp, e + 1);
            big_set_u64(&mm, 1);
            big_shl(&mm, e);
        }
    } else {
        if (!lower_closer) {
            big_shl(&r, 1);
            big_set_u64(&s, 1);
            big_shl(&s, 1 - e);
            big_set_u64(&mp, 1);
            big_set_u64(&mm, 1);
        } else {
            big_shl(&r, 2);
            big_set_u64(&s, 1);
            big_shl(&s, 2 - e);
            big_set_u64(&mp, 2);
            big_set_u64(&mm, 1);
        }
    }
    /* floor(log10(2^(e+len-1))), never above the true exponent */
    k = (int)(((long)(e + len - 1) * 78913L) >> 18);
    if (k >= 0) big_mul_pow10(&s, k);
    else {
        big_mul_pow10(&r, -k);
        big_mul_pow10(&mp, -k);
        big_mul_pow10(&mm, -k);
    }
    /* r/s is the value and mp, mm the half-gaps above and below; if value plus its upper half-gap
       reaches 1, k was one too small. */
    for (;;) {
        int c;
        big_add(&t, &r, &mp);
        c = big_cmp(&t, &s);
        if (even ? c >= 0 : c > 0) {
            big_mul_small(&s, 10);
            k++;
        } else {
            break;
        }
    }
    /* Each pass multiplies by 10 and takes the next digit as the quotient; it stops when the
       remainder is within mm of 0 (low) or within mp of 1 (high). */
    for (;;) {
        int d = 0, low, high, c;
        big_mul_small(&r, 10);
        big_mul_small(&mp, 10);
        big_mul_small(&mm, 10);
        while (big_cmp(&r, &s) >= 0) {
            big_sub(&r, &s);
            d++;
        }
        c = big_cmp(&r, &mm);
        low = even ? c <= 0 : c < 0;
        big_add(&t, &r, &mp);
        c = big_cmp(&t, &s);
        high = even ? c >= 0 : c > 0;
        if (!low && !high) {
            digits[n++] = (char)('0' + d);
            continue;
        }
        /* When both ends qualify, the nearer digit wins by comparing 2r with s, ties going to the
           even digit. */
        if (low && high) {
            big_add(&t, &r, &r);
            c = big_cmp(&t, &s);
            if (c > 0 || (c == 0 && (d & 1))) d++;
        } else if (high) {
            d++;
        }
        digits[n++] = (char)('0' + d);
        break;
    }
    *k_out = k;
    return n;
}

int gc_format_double(double v, char *out) {
    static big_t whole;
    uint64_t bits = gc_double_bits(v), f;
    int biased = (int)(bits >> 52 & 0x7ff), e, pos = 0, nd, k, sci_exp, sci_len, fixed_len, i;
    char digits[24];
    if (biased == 0x7ff) {
        const char *t = (bits & 0xfffffffffffffull) ? "nan" : "inf";
        if (bits & SIGN_BIT) out[pos++] = '-';
        for (i = 0; t[i]; ++i) out[pos++] = t[i];
        out[pos] = 0;
        return pos;
    }
    if (bits & SIGN_BIT) out[pos++] = '-';
    f = bits & 0xfffffffffffffull;
    if (biased == 0 && f == 0) {
        out[pos++] = '0';
        out[pos] = 0;
        return pos;
    }
    if (biased) {
        e = biased - 1075;
        /* Only an exact power of two above the smallest normal has a gap below it half the gap
           above; at the smallest normal both gaps equal the subnormal spacing. */
        nd = shortest_digits(f | ((uint64_t)1 << 52), e, f == 0 && biased > 1, digits, &k);
        f |= (uint64_t)1 << 52;
    } else {
        e = -1074;
        nd = shortest_digits(f, e, 0, digits, &k);
    }
    sci_exp = k - 1;
    /* sci_len counts digits, a '.' if more than one, 'e' and sign, and two or three exponent
       digits. 1e21 gives sci_len 5 against fixed_len 22; 100 gives 5 against 3. */
    sci_len = nd + (nd > 1) + 2 + ((sci_exp >= 100 || sci_exp <= -100) ? 3 : 2);
    /* Fixed length is the whole digits, or digits plus '.', or "0." plus leading zeros plus
       digits: 0.001 gives 5, equal to "1e-03", and a tie picks fixed. */
    if (sci_exp >= 0) fixed_len = nd <= sci_exp + 1 ? sci_exp + 1 : nd + 1;
    else fixed_len = 2 + (-sci_exp - 1) + nd;
    if (fixed_len <= sci_len) {
        if (sci_exp >= 0 && nd <= sci_exp + 1) {
            /* a whole number: its exact digits, as printf("%.0f") would */
            char tmp[40];
            int m = 0;
            /* Prints the double's exact integer value, which can have more digits than the
               shortest ones: 2^70 has 17 shortest digits but ties at 22 characters and prints as
               1180591620717411303424. */
            big_set_u64(&whole, f);
            if (e >= 0) big_shl(&whole, e);
            else {
                for (i = 0; i < -e; ++i) big_shr1(&whole);
            }
            do tmp[m++] = (char)('0' + big_divmod_small(&whole, 10));
            while (whole.n && m < 39);
            while (m) out[pos++] = tmp[--m];
        } else if (sci_exp >= 0) {
            /* The '.' follows the first sci_exp + 1 digits: digits "125" with k = 1 give "1.25". */
            for (i = 0; i < nd; ++i) {
                if (i == sci_exp + 1) out[pos++] = '.';
                out[pos++] = digits[i];
            }
        } else {
            out[pos++] = '0';
            out[pos++] = '.';
            for (i = 0; i < -sci_exp - 1; ++i) out[pos++] = '0';
            for (i = 0; i < nd; ++i) out[pos++] = digits[i];
        }
    } else {
        /* The exponent always has a sign and at least two digits, e.g. "1e+21" or "1.5e-300". */
        int a = sci_exp < 0 ? -sci_exp : sci_exp;
        out[pos++] = digits[0];
        if (nd > 1) {
            out[pos++] = '.';
            for (i = 1; i < nd; ++i) out[pos++] = digits[i];
        }
        out[pos++] = 'e';
        out[pos++] = sci_exp < 0 ? '-' : '+';
        if (a >= 100) out[pos++] = (char)('0' + a / 100);
        out[pos++] = (char)('0' + a / 10 % 10);
        out[pos++] = (char)('0' + a % 10);
    }
    out[pos] = 0;
    return pos;
}

/* Non-finite values become JSON strings; a finite value without '.' or 'e' gets ".0" so it reads
   back as a real, e.g. 100 gives "100.0" while "1e+21" is left as is. */
int gc_json_real_text(double v, char *out) {
    uint64_t bits = gc_double_bits(v);
    int n, i;
    if ((bits >> 52 & 0x7ff) == 0x7ff) {
        const char *t = (bits & 0xfffffffffffffull) ? "\"nan\"" : (bits & SIGN_BIT) ? "\"-inf\"" : "\"inf\"";
        for (i = 0; t[i]; ++i) out[i] = t[i];
        out[i] = 0;
        return i;
    }
    n = gc_format_double(v, out);
    for (i = 0; i < n; ++i)
        if (out[i] == '.' || out[i] == 'e') return n;
    out[n++] = '.';
    out[n++] = '0';
    out[n] = 0;
    return n;
}
