// Deterministic elementary functions.
//
// The generator must produce the same bytes on every machine, so it does not
// rely on the C library's transcendental functions, whose last bit differs
// between implementations. These use only IEEE add, multiply, divide and
// sqrt (all correctly rounded), so with contraction off they give identical
// results everywhere.
#pragma once

#include <cmath>

namespace det {

constexpr double pi = 3.14159265358979323846;

inline double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline double lerp(double a, double b, double t) { return a + (b - a) * t; }
inline double smoothstep(double e0, double e1, double x)
{
    double t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}
inline double sqrt(double x) { return std::sqrt(x); }  // IEEE correctly rounded
inline double floor(double x) { return std::floor(x); }

// sin and cos on [-pi/4, pi/4] by their Taylor series; plenty for artwork.
inline double sin_kernel(double x)
{
    double x2 = x * x;
    double term = x, sum = x;
    for (int n = 1; n <= 9; ++n) {
        term = -term * x2 / double((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}
inline double cos_kernel(double x)
{
    double x2 = x * x;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 9; ++n) {
        term = -term * x2 / double((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}
inline void sincos(double a, double& s, double& c)
{
    double q = floor(a / (pi / 2.0) + 0.5);
    double r = a - q * (pi / 2.0);
    double sr = sin_kernel(r), cr = cos_kernel(r);
    long quadrant = long(q) & 3;
    switch (quadrant) {
    case 0: s = sr;  c = cr;  break;
    case 1: s = cr;  c = -sr; break;
    case 2: s = -sr; c = -cr; break;
    default: s = -cr; c = sr; break;
    }
}
inline double sin(double a) { double s, c; sincos(a, s, c); return s; }
inline double cos(double a) { double s, c; sincos(a, s, c); return c; }

// atan on [0, 1] after halving the argument twice (atan x = 2 atan(x / (1 + sqrt(1 + x^2)))).
inline double atan_unit(double x)
{
    double y = x;
    for (int i = 0; i < 2; ++i) y = y / (1.0 + sqrt(1.0 + y * y));
    double y2 = y * y, term = y, sum = y;
    for (int n = 1; n <= 12; ++n) {
        term = -term * y2;
        sum += term / double(2 * n + 1);
    }
    return 4.0 * sum;
}
inline double atan(double x)
{
    if (x < 0) return -atan(-x);
    if (x > 1.0) return pi / 2.0 - atan_unit(1.0 / x);
    return atan_unit(x);
}
inline double atan2(double y, double x)
{
    if (x == 0.0) return y > 0 ? pi / 2.0 : (y < 0 ? -pi / 2.0 : 0.0);
    double a = atan(y / x);
    if (x > 0) return a;
    return y >= 0 ? a + pi : a - pi;
}

inline double exp(double x)
{
    // exp(x) = 2^k * exp(r), |r| <= ln2/2
    const double ln2 = 0.69314718055994530942;
    double k = floor(x / ln2 + 0.5);
    double r = x - k * ln2;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 16; ++n) {
        term = term * r / double(n);
        sum += term;
    }
    return std::ldexp(sum, int(k));
}
inline double log(double x)
{
    // x = m * 2^e with m in [0.5, 1); log m by the atanh series.
    int e = 0;
    double m = std::frexp(x, &e);
    const double ln2 = 0.69314718055994530942;
    double z = (m - 1.0) / (m + 1.0), z2 = z * z, term = z, sum = z;
    for (int n = 1; n <= 30; ++n) {
        term *= z2;
        sum += term / double(2 * n + 1);
    }
    return 2.0 * sum + double(e) * ln2;
}
inline double pow(double b, double p) { return b <= 0.0 ? 0.0 : exp(p * log(b)); }

}  // namespace det
