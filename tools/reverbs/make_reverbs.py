#!/usr/bin/env python3
"""Writes the description of our reverb bank (kelm-bank's text form) from the
rooms' geometry and surfaces.

usage: make_reverbs.py OUTPUT_FOLDER

Each room is a box with one absorption coefficient per octave (125 Hz to 4 kHz)
for all its surfaces. Its reverberation time per octave follows Eyring's law
with air absorption,

    T60 = 0.161 V / (-S ln(1 - alpha) + 4 m V),

and its network (reverb kind 3) is set from it: the room size the network reads
is the room's characteristic length e = V^(1/3), the decay exponent is 1 (for
rooms of one shape and one absorption Eyring's time grows with the length), and
the user decay value d is chosen so that the network's decay law

    T60 = d (2 e / 42)^exponent

gives the room's mean of the 500 Hz and 1 kHz octaves. The network's combs decay
alike at every frequency; the octave times are kept as targets in rooms.t60.

Each room is also written as a synthesis description (reverb kind 1, named
"<room> Impulse"): the engine synthesises its impulse response from seeded
noise shaped by two spectral snapshots, 0 dB at the start and -60/T60 dB one
second later over every octave band, so that the level falls linearly in dB at
the room's own Eyring time per octave (held below 125 Hz and above 4 kHz),
after a few early reflections.

Writes rooms.txt (the bank description) and rooms.t60 (one line per room: key,
e, d, then the Eyring times of the six octaves). Everything is fixed: the same
script gives the same files.
"""

import math
import os
import random
import sys

OCTAVES = (125, 250, 500, 1000, 2000, 4000)
# Air absorption m (energy, 1/m) at 20 degrees C and 50 % relative humidity,
# after ISO 9613-1.
AIR = {125: 0.0001, 250: 0.00025, 500: 0.0006, 1000: 0.00115, 2000: 0.0022, 4000: 0.0076}
REFERENCE_LENGTH = 42.0  # m: the length the comb table is written for
DECAY_EXPONENT = 1.0
SPREAD = 0.25  # nearest early reflection at a quarter of the room size
OUTPUT_SCALE = 1.0
ALLPASSES = ((0.0050, 0.7), (0.0017, 0.7))  # s, gain
# Comb delays for a 42 m room, s: mutually prime in samples at 48 kHz, one row
# per channel, the right channel a little longer so that the two decorrelate.
COMBS = (
    (0.05003, 0.05417, 0.05869, 0.06311, 0.06763, 0.07211, 0.07669, 0.08123),
    (0.05057, 0.05479, 0.05923, 0.06373, 0.06821, 0.07273, 0.07727, 0.08179),
)
EARLY_TAPS = 8
SYNTH_RATE = 48000.0  # Hz: the rate the impulse is synthesised at
SYNTH_SEED = 98300  # the noise's seed, plus the room's own
TAIL_ONSET = SPREAD  # room crossings before the late sound starts
NYQUIST = SYNTH_RATE / 2.0


class Room:
    def __init__(self, key, name, size, alpha, fir_cutoff, mix, seed):
        self.key = key
        self.name = name
        self.size = size  # m: length, width, height
        self.alpha = alpha  # per octave of OCTAVES
        self.fir_cutoff = fir_cutoff  # Hz: the wet sound's top
        self.mix = mix  # dB: the preset's reverb level
        self.seed = seed

    def volume(self):
        a, b, c = self.size
        return a * b * c

    def surface(self):
        a, b, c = self.size
        return 2.0 * (a * b + a * c + b * c)

    def t60(self):
        v, s = self.volume(), self.surface()
        return [0.161 * v / (-s * math.log(1.0 - al) + 4.0 * AIR[f] * v) for f, al in zip(OCTAVES, self.alpha)]

    def length(self):
        return self.volume() ** (1.0 / 3.0)

    def decay_value(self):
        t = self.t60()
        target = 0.5 * (t[2] + t[3])
        return target / (2.0 * self.length() / REFERENCE_LENGTH) ** DECAY_EXPONENT


ROOMS = (
    # A furnished living room: carpet, sofa and curtains.
    Room("small-room", "Small Room", (5.0, 4.0, 2.7), (0.25, 0.28, 0.30, 0.32, 0.34, 0.36), 12000.0, -18.0, 11),
    # A recording room with absorbing panels.
    Room("studio", "Studio", (9.0, 7.0, 4.0), (0.30, 0.38, 0.45, 0.50, 0.52, 0.55), 14000.0, -16.0, 12),
    # A shoebox hall of about 1800 seats, upholstered.
    Room("concert-hall", "Concert Hall", (42.0, 26.0, 17.0), (0.30, 0.27, 0.26, 0.26, 0.27, 0.29), 9000.0, -12.0, 13),
    # A stone nave: little absorption, rising a little with frequency.
    Room("large-church", "Large Church", (70.0, 30.0, 25.0), (0.12, 0.10, 0.10, 0.10, 0.12, 0.15), 7000.0, -10.0, 14),
)


def number(x):
    return ("%.6g" % x)


def describe():
    lines = []
    w = lines.append
    w("# Our rooms, written by tools/reverbs/make_reverbs.py. Do not edit.")
    w("[bank]")
    w("title = Norvak rooms")
    w("date = 2026/12/14")
    w("number = 10")
    w("")
    targets = []
    for r in ROOMS:
        e, d = r.length(), r.decay_value()
        rng = random.Random(r.seed)  # Mersenne Twister: the same numbers on every Python 3
        w("[reverb]")
        w("name = %s" % r.name)
        w("key = %s" % r.key)
        w("kind = 3")
        w("factor = 1")
        # mix dB, dimension m, resampling, duration s, envelope, pre-delay, early, tone
        w("entry = %s | %s %s 1 %s 1 0 0 0" % (r.name, number(r.mix), number(e), number(d)))
        w("room = %s %s %s" % (number(OUTPUT_SCALE), number(SPREAD), number(DECAY_EXPONENT)))
        for _ in COMBS:
            w("early = %s" % " ".join(number(v) for v in sorted(rng.random() for _ in range(EARLY_TAPS))))
        for row in COMBS:
            w("comb = %s" % " ".join(number(v) for v in row))
        w("fir = 32 %s" % number(r.fir_cutoff))
        for delay, gain in ALLPASSES:
            w("allpass = %s %s" % (number(delay), number(gain)))
        w("")
        # The same room as a synthesis description (kind 1).
        w("[reverb]")
        w("name = %s Impulse" % r.name)
        w("key = %s-impulse" % r.key)
        w("kind = 1")
        w("factor = 1")
        w("entry = %s Impulse | %s %s 1 1 1 0 0 0" % (r.name, number(r.mix), number(e)))
        w("synth = %s %s 1 0 %s %d" % (number(SYNTH_RATE), number(e), number(TAIL_ONSET), SYNTH_SEED + r.seed))
        w("spectrum = 0 20:0 %s:0" % number(NYQUIST))
        # dB after one second, the same over each octave band (the absorption
        # data are band values), changing within 3 % about the band edges.
        slope = [-60.0 / x for x in r.t60()]
        points = [(20.0, slope[0])]
        for f, a, b in zip(OCTAVES[1:], slope, slope[1:]):
            edge = f / math.sqrt(2.0)
            points += [(edge * 0.97, a), (edge * 1.03, b)]
        points.append((NYQUIST, slope[-1]))
        w("spectrum = 1 %s" % " ".join("%s:%s" % (number(f), number(v)) for f, v in points))
        for fraction in sorted(rng.random() * (1.0 - SPREAD) + SPREAD for _ in range(EARLY_TAPS)):
            # Reflections at a quarter of the room size to the whole, falling as 1/distance.
            w("reflection = %s %s" % (number(fraction * e / 340.0), number(0.5 * SPREAD / fraction)))
        w("")
        targets.append("%s %s %s %s" % (r.key, number(e), number(d), " ".join("%.3f" % t for t in r.t60())))
    return "\n".join(lines) + "\n", "\n".join(targets) + "\n"


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_reverbs.py OUTPUT_FOLDER\n")
        return 2
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    text, targets = describe()
    for name, body in (("rooms.txt", text), ("rooms.t60", targets)):
        path = os.path.join(folder, name)
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="ascii") as fh:
            fh.write(body)
        os.replace(tmp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
