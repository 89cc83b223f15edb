# Reference values of the stretch-tuning tests, computed once with numpy and
# scipy; the printed numbers are kept in the C++ tests (tests never run this).
import math
import numpy as np
import scipy.linalg

# B of the concert-grand table (key 1..88), log-interpolated between anchors.
ANCHORS = {1: 8.4e-5, 7: 7.0e-5, 9: 4.4e-5, 13: 4.7e-5, 16: 5.0e-5, 19: 5.2e-5, 21: 9.8e-5, 25: 7.5e-5,
           28: 1.0e-4, 31: 1.4e-4, 37: 2.4e-4, 40: 3.1e-4, 43: 4.1e-4, 49: 6.9e-4, 52: 8.9e-4, 55: 1.2e-3,
           61: 2.1e-3, 64: 2.7e-3, 67: 3.5e-3, 73: 5.9e-3, 76: 7.6e-3, 79: 9.7e-3, 85: 1.5e-2, 88: 1.8e-2}


def b_of_midi(m):
    k = min(max(m - 20, 1), 88)
    ks = sorted(ANCHORS)
    for a, b in zip(ks, ks[1:]):
        if a <= k <= b:
            t = (k - a) / (b - a)
            return math.exp(math.log(ANCHORS[a]) * (1 - t) + math.log(ANCHORS[b]) * t)
    return ANCHORS[ks[-1]]


SEMITONES = [0, 12, 19, 24, 28, 31, 34, 36, 38, 40, 42, 43]


def solve(B, stretching, n, reference):
    b = SEMITONES[int(n) - 1]
    w = [math.sin((j + 1) * math.pi / 107) for j in range(107)]
    D2 = np.zeros((105, 107))
    for l in range(105):
        D2[l, l:l + 3] = [-w[l], 2 * w[l], -w[l]]
    D3 = np.zeros((104, 107))
    for i in range(104):
        D3[i, i:i + 4] = [w[i], -3 * w[i], 3 * w[i], -w[i]]
    A = D2.T @ D2 + 100 * D3.T @ D3
    m = 107 - b
    N = 108 + m
    S = np.zeros((N, N))
    S[:107, :107] = A
    S[61, 107] = S[107, 61] = 1
    r = np.zeros(N)
    r[107] = float(np.log2(np.float32(reference)))
    n2 = float(np.float32(n) * np.float32(n))
    for j in range(m):
        S[j, 108 + j] = S[108 + j, j] = -1
        S[j + b, 108 + j] = S[108 + j, j + b] = 1
        C = stretching * B[j + 8]
        r[108 + j] = math.log2(n * math.sqrt(1 + n2 * C) / math.sqrt(1 + C))
    q = scipy.linalg.solve(S, r)
    return q[:107]


B = [b_of_midi(m) for m in range(128)]
x = solve(B, 1.0, 2, 440.0)
print("// log2 frequency of MIDI notes 8..114, reference B, stretching 1, partial 2")
for i in range(0, 107, 4):
    print(", ".join(repr(float(v)) for v in x[i:i + 4]) + ",")
for s in (4.0, 6.0, 8.0):
    y = solve(B, s, 2, 440.0)
    cents = {name: 1200 * (y[m - 8] - math.log2(440.0 * 2 ** ((m - 69) / 12))) for name, m in
             [("A0", 21), ("A1", 33), ("A2", 45), ("A3", 57), ("A5", 81), ("A6", 93), ("A7", 105), ("C8", 108)]}
    print("stretching", s, {k: round(v, 2) for k, v in cents.items()})
