#!/usr/bin/env python3
"""Reference values of per-note quantities of the fixture instrument and sound
(tests/engine/eng/params/param_fixture.h), computed in double precision from the
formulas of the parameter set, independently of the engine's code. Run once; its
output is kept as constants in param_test.cpp (PerNoteValuesMatchAnIndependentReference).
"""
import math
import struct

# ---- the fixture ------------------------------------------------------------------
KEYS = [21, 48, 72, 108]
CUTOFF = [1000.0, 2000.0, 3000.0, 4000.0]
Q = [1.0, 2.0, 3.0, 4.0]
IMPEDANCE = [3.0, 6.0, 9.0, 12.0]
UNISON_TABLE = [0, 0, 0, -1, 1, 0, -1.5, 0.5, 1, -2, 0.2, 2]
CONDITION, SEED, REGISTER = 3.5, 42, 0


def strings(k):
    return 1 if k < 40 else (2 if k < 60 else 3)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def line(x0, y0, x1, y1, x):  # two-point curve, ends held
    if x <= x0:
        return y0
    if x >= x1:
        return y1
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0)


def clamp(v, lo, hi):
    return min(max(v, lo), hi)


# ---- helpers ------------------------------------------------------------------------
def murmur2(data, seed=0x36363636):
    m, n = 0x5BD1E995, len(data)
    h = (seed ^ n) & 0xFFFFFFFF
    for i in range(0, n - n % 4, 4):
        k = struct.unpack("<I", data[i:i + 4])[0]
        k = (k * m) & 0xFFFFFFFF
        k ^= k >> 24
        k = (k * m) & 0xFFFFFFFF
        h = ((h * m) & 0xFFFFFFFF) ^ k
    assert n % 4 == 0
    h ^= h >> 13
    h = (h * m) & 0xFFFFFFFF
    h ^= h >> 15
    return h


def random(salt, x):  # condition random: hash of (salt, seed, float bits of x) / 2^32
    return murmur2(struct.pack("<iif", salt, SEED, x)) / 2.0**32


def blend(x):  # (t, pos, out) of the key positions
    if x <= KEYS[0]:
        pos = 0
    elif x >= KEYS[-1]:
        pos = len(KEYS) - 2
    else:
        pos = next(i for i in range(len(KEYS) - 1) if x <= KEYS[i + 1])
    out = pos + 1
    return clamp((x - KEYS[pos]) / (KEYS[out] - KEYS[pos]), 0, 1), pos, out


def per_key(table, x):
    t, pos, out = blend(x)
    return t * table[out] + (1 - t) * table[pos]


def rounded(x):
    return math.floor(x + 0.5)


# ---- the quantities -----------------------------------------------------------------
def gain(x):  # volume curve -3..3 dB, no fine offset
    return 10 ** (clamp(line(21, -3, 108, 3, x), -96, 20) / 20)


def impedance(x):
    t, pos, out = blend(x)
    r = random(REGISTER - 1791069270, x)
    l = CONDITION * 0.1
    factor = ((r * 0.3 + 0.5) * l + (1 - l)) * 1.0
    per_string = IMPEDANCE[pos] / strings(KEYS[pos]) * (1 - t) + IMPEDANCE[out] / strings(KEYS[out]) * t
    return per_string * strings(rounded(x)) * clamp(line(21, 0.8, 108, 1.2, x) * factor, 0.1, 10), factor


def string_length(x):
    return clamp(line(21, 1.5, 108, 0.5, x) * 1.5, 0.1, 30)


def damping(x):
    k = rounded(x)
    r = random(REGISTER + 138889077, x)
    return clamp((0.5 + 0.01 * (k - 1)) + r * r * (CONDITION * 0.1) ** 2 * 3, 0.005, 50)


def inharmonicity(k):  # reference key 60, slope 0.05, curvature 10, shift rate 0.1, scale 0.5
    l = string_length(k) * 0.1
    m = l**0.85
    v = 10 * m + 0.3 * max(1 - 10 * m, 0)
    f = math.floor((v - 1.83) * (60 - 12) * 0.122399025 + 0.5)
    g = ((1.83 / v) ** 8 * 0.10000002 + 0.9) * math.exp(-f * 0.1)
    j = k - (60 - f)
    return min(math.exp((math.sqrt(j * j + 10) - math.sqrt(10)) * 0.05) * g * 0.5, 2400)


def interior(e):
    if len(e) < 3:
        return 0.0
    rest = sorted(e)[1:-1]
    mean = sum(rest) / len(rest)
    return (0.5 - (mean - min(e)) / max(max(e) - min(e), 1e-10)) * 2


def unison(x):  # width 2, balance 0.5, model kind 0: the condition step applies
    n = strings(rounded(x))
    width, balance = 2.0, 0.5
    t, pos, out = blend(x)
    g = len(UNISON_TABLE) // len(KEYS)
    e = [(t * UNISON_TABLE[out * g + i] + (1 - t) * UNISON_TABLE[pos * g + i]) * width for i in range(n)]
    if n > 2:
        first, last = e[0], e[-1]
        e = [e[0]] + [(1 - abs(balance)) * v - min(balance, 0) * first + max(balance, 0) * last for v in e[1:-1]] + [e[-1]]
    j0, m0, p0 = min(e), max(e), interior(e)
    r = [murmur2(struct.pack("<iif", REGISTER + 1340355717, SEED, f32(f32(i) + f32(1000 * f32(x))))) / 2.0**32 * CONDITION
         for i in range(n)]
    top = max(r)
    e = [v + ri - top for v, ri in zip(e, r)]
    lo, spread = min(e), max(e) - min(e)
    if 1e-10 < spread < m0 - j0:
        e = [lo + (v - lo) * (m0 - j0) / spread for v in e]
    if n > 2:
        q, u = interior(e), min(abs(p0) + CONDITION, 2)
        adjust, v = True, 0.0
        if q > u:
            v = (q - u) / (1 - u) * 2 * u
        elif q < -u:
            v = (q + u) / (1 - u) * 2 * u
            u = -u
        else:
            adjust = False
        if adjust and q != u - v:
            mn, mx = min(e), max(e)
            shift = (q - (u - v)) * 0.5 * (mx - mn)
            e = [w + shift if mn < w < mx else w for w in e]
    return [min(v, 400) for v in e]


def hardness_a(x):  # piano 0.8, mezzo 1.0, forte 1.3 (fine curves 1)
    scale = [0.8, 0.8, 1.0, 1.3, 1.3]
    return [clamp(line(21, 0.5 + 0.1 * i, 108, 1.0 + 0.2 * i, x) * scale[i], 0, 2) for i in range(5)]


for x in [21.25, 39.25, 60.0, 99.25, 108.0]:
    k = rounded(x)
    z, user = impedance(x)
    print("{%gf, %.9g, %.9g, %.9g, %.9g, %.9g, %.9g, %.9g, %.9g, {%s}, {%s}}," % (
        x, gain(x), per_key(CUTOFF, x), per_key(Q, x), z, user, string_length(x), damping(x), inharmonicity(k),
        ", ".join("%.9g" % v for v in unison(x)), ", ".join("%.9g" % v for v in hardness_a(x))))
