// Lighting shared by all pictures: panel flood lighting from the upper left,
// in front of the panel, seen straight on.
#pragma once

#include "canvas.h"
#include "detmath.h"

struct Vec3 {
    double x, y, z;
};
inline Vec3 normalize(Vec3 v)
{
    double l = det::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Towards the light; screen y grows downwards, z towards the viewer.
inline Vec3 light_dir() { return normalize({-0.45, -0.65, 0.62}); }

// Polished or satin metal: a soft reflection of a bright ceiling and a dark
// floor, a diffuse part and a glint of the light. shininess sets the glint's size.
inline Rgb metal(Rgb base, Vec3 n, double shininess, double glint)
{
    Vec3 L = light_dir();
    double diffuse = det::clamp(dot(n, L), 0.0, 1.0);
    // Reflection of the view ray (0, 0, 1) about n.
    double ry = 2.0 * n.z * n.y;
    double rx = 2.0 * n.z * n.x;
    double env = det::smoothstep(0.55, -0.75, ry + 0.35 * rx);  // brighter when it looks up-left
    Vec3 H = normalize({L.x, L.y, L.z + 1.0});
    double shine = det::pow(det::clamp(dot(n, H), 0.0, 1.0), shininess) * glint;
    Rgb c = base * (0.30 + 0.40 * diffuse + 0.55 * env);
    return clamp255(c + rgb(255, 252, 246) * shine);
}

// Dull painted or plastic surface.
inline Rgb matte(Rgb base, Vec3 n, double sheen, double shininess)
{
    Vec3 L = light_dir();
    double diffuse = det::clamp(dot(n, L), 0.0, 1.0);
    Vec3 H = normalize({L.x, L.y, L.z + 1.0});
    double shine = det::pow(det::clamp(dot(n, H), 0.0, 1.0), shininess) * sheen;
    return clamp255(base * (0.45 + 0.65 * diffuse) + rgb(255, 255, 255) * shine);
}

// A small fixed-seed generator for surface grain; never the standard library's
// engines or distributions, whose output is not fixed across platforms.
struct XorShift32 {
    uint32_t state;
    explicit XorShift32(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
    uint32_t next()
    {
        uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return state = x;
    }
};

// Repeatable value noise in [-1, 1] from integer lattice hashing.
inline double hash01(int x, int y, uint32_t seed)
{
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x85EBCA6Bu;
    h ^= h >> 16;
    return double(h & 0xFFFFFF) / double(0xFFFFFF);
}
inline double value_noise(double x, double y, uint32_t seed)
{
    double fx = det::floor(x), fy = det::floor(y);
    int ix = int(fx), iy = int(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    double a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed);
    double c = hash01(ix, iy + 1, seed), d = hash01(ix + 1, iy + 1, seed);
    return 2.0 * det::lerp(det::lerp(a, b, tx), det::lerp(c, d, tx), ty) - 1.0;
}

// Chrome: a mirror of the room, a bright ceiling above a sharp horizon and a
// dark floor below, plus the glint of the flood light.
inline Rgb chrome(Rgb tint, Vec3 n)
{
    // Reflection of the view ray (0, 0, 1).
    double rx = 2.0 * n.z * n.x, ry = 2.0 * n.z * n.y;
    double up = -(ry + 0.3 * rx);  // > 0 looks at the ceiling, up-left brightest
    double sky = det::smoothstep(-0.12, 0.12, up);
    double env = det::lerp(0.30, 1.0, sky) * (1.0 - 0.25 * det::smoothstep(0.4, 1.0, up));
    Vec3 L = light_dir();
    Vec3 H = normalize({L.x, L.y, L.z + 1.0});
    double shine = det::pow(det::clamp(dot(n, H), 0.0, 1.0), 60.0);
    return clamp255(tint * (0.18 + 0.82 * env) + rgb(255, 253, 248) * (shine * 0.9));
}
