# Roots of the coupling polynomials of the partial-table tests, computed once
# with numpy.roots; the printed values are kept in the C++ tests.
import math
import numpy as np


def coupling(z, e, h, f1):
    l = len(e)
    mean = sum(e) / l
    d = [2 * math.pi * h * (x - mean) for x in e]
    kappa = 2j * f1 / z
    T = np.poly1d([1.0])
    for dk in d:
        T = T * np.poly1d([1.0, -dk])
    S = np.poly1d([0.0])
    for i in range(l):
        p = np.poly1d([1.0])
        for k, dk in enumerate(d):
            if k != i:
                p = p * np.poly1d([1.0, -dk])
        S = S + p
    return T - kappa * S  # highest power first


CASES = [
    (complex(800.0, 150.0), [261.0, 261.4], 1.0, 261.2),
    (complex(3000.0, -400.0), [130.0, 130.05, 129.9], 3.0, 130.0),
    (complex(120.0, 40.0), [55.0, 55.2, 54.9, 55.05], 2.0, 55.0),
]
for z, e, h, f1 in CASES:
    roots = sorted(np.roots(coupling(z, e, h, f1).coeffs), key=lambda r: (-r.imag, r.real))
    print("{" + ", ".join("{%r, %r}" % (r.real, r.imag) for r in roots) + "},")

# General polynomials (increasing powers) for the root finder.
for c in ([2.0, -3.0, 1.0], [complex(1, 1), complex(-2, 0.5), complex(0.3, -1), complex(1, 0)],
          [24.0, -50.0, 35.0, -10.0, 1.0]):
    roots = sorted(np.roots(list(reversed(c))), key=lambda r: (r.real, r.imag))
    print("{" + ", ".join("{%r, %r}" % (complex(r).real, complex(r).imag) for r in roots) + "},")
