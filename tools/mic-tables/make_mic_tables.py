#!/usr/bin/env python3
"""Writes the response curves of the built-in microphone models.

Every curve has 200 points at f_k = 120 (22150/120)^(k/199) - 100 Hz, stored with
six significant digits. Each curve is a monotone (shape-preserving) cubic in
log frequency through the measured anchor values below, so it never overshoots
its anchors: the largest and smallest anchors are the curve's extremes.

Run from the repository root with a Python that has numpy and scipy:
    python3 tools/mic-tables/make_mic_tables.py > engine/eng/soundboard/mic_model_table.inc
"""
import numpy as np
from scipy.interpolate import PchipInterpolator

COUNT = 200
LISTED_K = [0, 9, 19, 61, 84, 100, 109, 143, 158, 169, 184, 199]

# type: (values at LISTED_K, (maximum, at Hz), (minimum, at Hz or None), extra {k: value})
CURVES = {
    2: ([-4, -0.36, 0, 0, 0, 0, 0, 0.83, 3.68, 3.81, -0.84, -9.44582], (4.2, 8982.07), (-9.44582, 22050),
        # Halfway between the first two points the curve reads -3.6958 dB.
        {1: -3.3916}),
    3: ([-8, -0.72, 0, 0, 0, 0, 0, 0, 2.01, 2, -2.83, -12.91], (2.2, 8077.74), (-12.91, 22050), {}),
    4: ([-9, -2.62, -0.19, 0, 0, 0, 0, 2, 1.03, -1.98, -7.84, -14.82], (2, 5000.95), (-14.82, 22050), {}),
    5: ([0, 0, 0, 0, 0, 0, 0, 0.2, 0.56, 1, 2, 2], (2, 15244.2), (0, None), {}),
    6: ([0, 0, 0, 0, 0, 0, 0, 0, 0, 0.78, 0.83, -1.11], (1, 11101.8), (-1.11, 22050), {}),
    7: ([0, 0, 0, 0, 0, -2, 0, 0, 1.23, 1.19, 2.87, -5.38], (3.5, 13010.4), (-5.38, 22050), {}),
    8: ([-10, 0, 0, 0, 0, -1.75, -0.03, 0, 0.54, 0.43, 1.75, -4.81], (2.2, 13010.4), (-10, 20), {}),
    9: ([-2, 0, 0, 0, 0, -1.94, -0.03, 1, 0.66, -2, 0.79, -6.6], (2, 2999.42), (-6.6, 22050), {}),
    10: ([0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5, 1.2, 0.79], (1.2, 15244.2), (0, None), {}),
    11: ([0, 0, 0, 0, 0, 0.01, 0.49, 4.42, 4.99, 4.01, 0.01, 0], (5, 7866.1), (0, None), {}),
    13: ([-7, -2.87, -0.67, 0, 0, 0, 0, 0, 0.46, 0, 0, 0], (0.5, 7072.89), (-7, 20), {}),
    14: ([-8, 0.58, 0.04, 0, 0.06, 0.44, 0.72, 0.93, -0.24, -1, -0.53, -7.22], (1.2, 3928.66), (-8, 20), {}),
    16: ([-6, 1, 0.08, 0.39, 0, 0.55, 0.99, 1.85, 0.97, 0, -2.78, -7.12], (2, 4035.69), (-7.12, 22050), {}),
    17: ([0, 2.32, 2.5, 1.6, 0.24, 0.88, -0.7, -2.85, -3.91, -2.63, -3.02, -7.41], (2.5, 73.2255), (-7.41, 22050),
         {}),
}
FLAT = [0, 1, 12]


def positions():
    f = [120.0 * (22150.0 / 120.0) ** (k / 199.0) - 100.0 for k in range(COUNT)]
    return [float("%.6g" % v) for v in f]


def index_of(pos, hz):
    k = min(range(COUNT), key=lambda i: abs(pos[i] - hz))
    assert abs(pos[k] - hz) <= 1e-4 * hz, (hz, pos[k])
    return k


def curve(pos, listed, maximum, minimum, extra):
    anchors = dict(zip(LISTED_K, listed))
    anchors[index_of(pos, maximum[1])] = maximum[0]
    if minimum[1] is not None:
        anchors[index_of(pos, minimum[1])] = minimum[0]
    anchors.update(extra)
    ks = sorted(anchors)
    x = np.log([pos[k] for k in ks])
    values = PchipInterpolator(x, [anchors[k] for k in ks])(np.log(pos))
    for k in ks:
        values[k] = anchors[k]
    assert abs(values.max() - maximum[0]) < 0.005 and abs(values.min() - minimum[0]) < 0.005
    return values


def literal(v):
    s = "%.6g" % (v + 0.0)
    if "." not in s and "e" not in s:
        s += ".0"
    return s + "f"


def main():
    pos = positions()
    assert pos[0] == 20 and pos[-1] == 22050
    print("// Response curves of the built-in microphone models in dB at the shared")
    print("// positions. Written by tools/mic-tables/make_mic_tables.py; do not edit.")
    print("static const float kMicCurvePositions[%d] = {" % COUNT)
    print(",\n".join("    " + ", ".join(literal(v) for v in pos[i:i + 8]) for i in range(0, COUNT, 8)))
    print("};")
    print("static const struct {\n    int type;\n    float values[%d];\n} kMicCurves[] = {" % COUNT)
    for t in sorted(list(CURVES) + FLAT):
        vals = np.zeros(COUNT) if t in FLAT else curve(pos, *CURVES[t])
        body = ",\n".join("        " + ", ".join(literal(v) for v in vals[i:i + 8])
                          for i in range(0, COUNT, 8))
        print("    {%d,\n     {\n%s}}," % (t, body))
    print("};")


if __name__ == "__main__":
    main()
