#!/usr/bin/env python3
"""Writes the descriptions of our three pianos for kelm-bank.

Each instrument is a physical description (speaking lengths, wire gauges and
tensions at anchor keys, hammer contact times, bridge impedance, board and case
sizes); every model value is computed from it with the formulas listed in
docs/instruments.md. The output is deterministic: the same script writes the
same bytes.

Usage: make_instruments.py OUTPUT_FOLDER
Writes OUTPUT_FOLDER/<name>.txt (the kelm-bank description) and
OUTPUT_FOLDER/<name>.keys (one line per key: MIDI note, strings, the target
frequency of the first partial in Hz, its stretch in cents, B, late T60 in s)
for the checks, OUTPUT_FOLDER/<name>.board (its soundboard, for
kelm-soundboard, which writes the impulse items OUTPUT_FOLDER/<name>-board/)
and the synthesised sample items the description names
(OUTPUT_FOLDER/<name>-samples/, see make_samples.py).
"""

import math
import os
import sys

import numpy as np

import make_samples

# Materials.
E_STEEL = 2.0e11  # Pa
RHO_STEEL = 7850.0  # kg/m^3
RHO_COPPER = 8930.0
WINDING_FILL = math.pi / 4
SPRUCE_RHO = 420.0
SPRUCE_E_ALONG = 12e9
SPRUCE_E_ACROSS = 0.8e9
SPRUCE_NU = 0.4
BOARD_LOSS = 0.02  # in-situ modal loss factor of a grand's board
SOUND_SPEED = 343.0

KEYS = np.arange(1, 89)  # key 1 = A0 = MIDI 21


def lin_interp_midi(anchors, midi):
    """Linear interpolation of a {MIDI note: value} table, held beyond its ends."""
    ks = sorted(anchors)
    return np.interp(midi, ks, [anchors[k] for k in ks])


def et_frequency(k):
    return 440.0 * 2.0 ** ((np.asarray(k, dtype=float) - 49.0) / 12.0)


def log_interp(anchors, k):
    ks = np.array(sorted(anchors), dtype=float)
    vs = np.log(np.array([anchors[int(x)] for x in ks]))
    return np.exp(np.interp(k, ks, vs))


def lin_interp(anchors, k):
    ks = np.array(sorted(anchors), dtype=float)
    vs = np.array([anchors[int(x)] for x in ks])
    return np.interp(k, ks, vs)


# Hz: above this the bridge's impedance falls 6 dB per octave, so the upper
# partials lose energy to it faster; a recorded grand keeps its partials up
# to 3-5 kHz through an 8 s hold.
IMPEDANCE_CORNER = 4000.0
# Hz: below this the board radiates a partial's power as f^2 (see radiation()).
RADIATION_CORNER = 250.0



class Piano:
    """The physical description of one instrument (SI units, keys 1..88).

    Besides the strings, bridge and board, three tables by MIDI note (linear
    between their points, held beyond their ends) voice the instrument:
    `voicing`, a factor on the force pulse's corner time (the hammers'
    voicing: above 1 a hammer needled softer, its blow darker at every
    velocity); `unison_scale`, a factor on the unison spread; `bass_loss`,
    how many dB per octave above WOUND_LOSS_FROM the bridge's impedance
    falls for a key's upper partials (0 from the tenor up); `upper_keep`, how
    many dB per octave it rises again above IMPEDANCE_CORNER (at A4 on the
    medium grand and the upright: their A4 keeps its partials above 4 kHz
    2 s on, as the recording's does, with a voicing dark enough for its
    strike; darker voicing alone left 7 partials within 40 dB where at least
    7.7 hold, and a rise from 1 kHz on made partials 3-8 beat 15-20 dB);
    `prompt_floor`, how many times its late decay a key's strings in phase
    decay at least (1 unless given; see spring_factor).

    Heard through the board, the string set reaches the microphones through
    the strings' diffuser: `string_diffuser` is its time scale (s per unit of
    tap position). Through the board every microphone hears the diffuser's
    first channel alone, so the bank lists that one time.
    The diffuser turns the string set's ring against the keys' own sound at
    each microphone, so each piano is voiced with it: `forte_hardness`, a
    factor on the hammers' hardness at the top of the blow (the two forte
    hardness curves), and `unison_width`, a factor on every unison's spread
    (the unison curve)."""

    def __init__(self, **kw):
        self.prompt_floor = {21: 1.0}
        self.string_diffuser = None
        self.forte_hardness = 1.0
        self.unison_width = 1.0
        self.__dict__.update(kw)

    # -- strings ---------------------------------------------------------
    def strings(self):
        k = KEYS
        f = et_frequency(k)
        L = log_interp(self.lengths, k)
        wound = k <= self.wound_top
        n = np.where(k <= self.single_top, 1, np.where(wound, 2, 3))
        T_w = lin_interp(self.wound_tension, k)
        dc_w = lin_interp(self.wound_core_mm, k) / 1000.0
        d_p = log_interp(self.plain_mm, k) / 1000.0
        mu_plain = RHO_STEEL * math.pi * d_p**2 / 4
        T_plain = 4 * L**2 * f**2 * mu_plain
        T = np.where(wound, T_w, T_plain)
        d = np.where(wound, dc_w, d_p)
        mu = np.where(wound, T / (4 * L**2 * f**2), mu_plain)
        B = math.pi**3 * E_STEEL * d**4 / (64 * T * L**2)
        B = np.where(wound, B * self.winding_stiffness, B)
        core_area = math.pi * d**2 / 4
        winding = np.maximum(mu - RHO_STEEL * core_area, 0)
        od = np.sqrt(d**2 + 4 * winding / (RHO_COPPER * WINDING_FILL) / math.pi)
        Z0 = np.sqrt(T * mu)
        # The engine's strings per key: a single string's two polarisations
        # are two, the vertical one struck, the horizontal one taking part of
        # the blow, tuned apart by the bridge's unequal admittance in the two
        # directions (a single bass string's "false beat").
        modes = np.maximum(n, 2)
        return dict(f=f, L=L, n=n, modes=modes, T=T, d=d, mu=mu, B=B, Z0=Z0, od=od, wound=wound)

    # -- tuning ----------------------------------------------------------
    def stretch(self, B):
        """Partial-matched stretch (cents from equal temperament, A4 = 0).

        A3 meets A4 by a 4:2 octave and the notes between are spread evenly;
        treble keys meet the key an octave below 4:2 up to C6 and 2:1 above;
        bass keys meet 6:3 down to C2 and 8:4 below. Then the bass term (0 at
        A2, `bass_stretch` at A0) and the treble term (0 at C6, `treble_stretch`
        at C8) are added."""
        Bk = {int(k): float(b) for k, b in zip(KEYS, B)}
        f = {49: 440.0}

        def ratio(n, b):
            return n * math.sqrt(1 + b * n * n)

        a3 = 440.0 * ratio(2, Bk[49]) / ratio(4, Bk[37])
        c37 = 1200 * math.log2(a3 / 220.0)
        for k in range(37, 49):
            f[k] = float(et_frequency(k)) * 2 ** (c37 * (49 - k) / 12 / 1200)
        for k in range(50, 89):
            lo = k - 12
            m, n = (4, 2) if k <= 64 else (2, 1)
            f[k] = f[lo] * ratio(m, Bk[lo]) / ratio(n, Bk[k])
        for k in range(36, 0, -1):
            up = k + 12
            m, n = (6, 3) if k >= 16 else (8, 4)
            f[k] = f[up] * ratio(n, Bk[up]) / ratio(m, Bk[k])
        cents = np.array([1200 * math.log2(f[int(k)] / float(et_frequency(k))) for k in KEYS])
        bass = np.where(KEYS < 25, self.bass_stretch * (25 - KEYS) / 24.0, 0.0)
        treble = np.where(KEYS > 64, self.treble_stretch * (KEYS - 64) / 24.0, 0.0)
        return cents + bass + treble

    # -- hammers ---------------------------------------------------------
    def contact_time(self, f):
        """Contact time at mf (s): 4 ms to C2, 2 ms at C4, 1 ms at C6, 0.6 ms at
        C8, log-interpolated over log frequency."""
        anchors_f = np.log([65.41, 261.63, 1046.5, 4186.0])
        anchors_t = np.log([4e-3, 2e-3, 1e-3, 0.6e-3])
        return np.exp(np.interp(np.log(f), anchors_f, anchors_t)) * self.contact_scale

    def pulse_corner_time(self, f):
        """The time whose inverse is the corner of the force pulse's spectrum:
        the felt stiffens as it is compressed, so the pulse peaks far more
        sharply than its duration alone gives, most of all in the bass and
        middle, where a recorded grand is bright up to 3-5 kHz (0.25 of the
        contact time up to A1, 0.3 at C4, 0.45 at A4, 0.6 at A5, 1 at C8)."""
        hz, share = zip(*sorted((PULSE_SHARE_HEARD if BOARD_HEARD else PULSE_SHARE).items()))
        share = np.interp(np.log(f), np.log(hz), share)
        midi = 69 + 12 * np.log2(np.asarray(f, dtype=float) / 440.0)
        return self.contact_time(f) * share * lin_interp_midi(self.voicing, midi)

    def felt_exponent(self, f):
        """p over log frequency (FELT_EXPONENT)."""
        hz, p = zip(*sorted(FELT_EXPONENT.items()))
        return np.interp(np.log(f), np.log(hz), p)


def engine_stretch(B, bass_stretch, matched=4, reference=440.0):
    """The stretch (cents from equal temperament, per MIDI note 21..108) the
    engine tunes an instrument to from its B table: the first partials of
    notes 8..114 with each note's partial `matched` on the first partial of the
    note the matching interval above (24 semitones for the 4th partial), A4 on
    `reference`, and the free choices settled by the smoothest curve (squared
    second and, weighted 100, third differences, tapered by a half sine over
    the range); then the bass term, 0 at A2 growing to `bass_stretch` at A0.
    The preset's detune curve brings the engine's tuning onto our target."""
    first, last = 8, 114
    count = last - first + 1
    interval = {2: 12, 3: 19, 4: 24}[matched]
    pairs = count - interval
    size = count + 1 + pairs
    b = np.interp(np.arange(128), KEYS + 20, B)  # held beyond A0 and C8
    system = np.zeros((size, size))
    rhs = np.zeros(size)
    for rows, weight in (((-1, 2, -1), 1.0), ((1, -3, 3, -1), 100.0)):
        for i in range(count - len(rows) + 1):
            row = np.array(rows) * math.sin((i + 1) * math.pi / count)
            system[i:i + len(rows), i:i + len(rows)] += weight * np.outer(row, row)
    pinned = 69 - first
    system[pinned, count] = system[count, pinned] = 1.0
    rhs[count] = math.log2(reference)
    for j in range(pairs):
        c = count + 1 + j
        system[j, c] = system[c, j] = -1.0
        system[j + interval, c] = system[c, j + interval] = 1.0
        bj = b[j + first]
        rhs[c] = math.log2(matched * math.sqrt(1 + matched**2 * bj) / math.sqrt(1 + bj))
    x = np.linalg.solve(system, rhs)[:count]
    midi = KEYS + 20
    log2f = x[midi - first]
    bass = np.where(midi < 45, bass_stretch * (45 - midi) / 24.0, 0.0)
    return 1200 * (log2f - np.log2(et_frequency(KEYS))) + bass


def mps_of_velocity(vel, v_max):
    """Hammer speed (m/s) of a MIDI velocity: 0.3 m/s at 1 to v_max at 127, log-linear."""
    return 0.3 * (v_max / 0.3) ** ((vel - 1) / 126.0)


CONCERT = Piano(
    name="concert-grand", entry="Concert Grand", display="Concert grand 2.74 m", number=1,
    lengths={1: 2.00, 7: 1.965, 16: 1.602, 20: 1.45, 21: 1.64, 24: 1.591, 33: 0.96, 37: 0.773, 53: 0.326,
             60: 0.223, 71: 0.124, 76: 0.095, 82: 0.069, 88: 0.052},
    single_top=8, wound_top=20,
    wound_tension={1: 1900, 7: 1773, 8: 1700, 9: 1100, 16: 915, 20: 880},
    wound_core_mm={1: 1.60, 7: 1.492, 8: 1.45, 9: 1.15, 16: 1.051, 20: 1.00},
    plain_mm={21: 1.175, 24: 1.095, 33: 1.049, 37: 1.027, 53: 0.928, 60: 0.904, 71: 0.86, 76: 0.831,
              82: 0.787, 88: 0.775},
    winding_stiffness=1.0, bass_stretch=-10.0, treble_stretch=12.0,
    unison_cents=0.6, contact_scale=1.0, v_max=6.0, strike=(0.12, 0.116),
    bridge_treble=1500.0, bridge_bass=750.0, late_scale=1.0, radiation_corner=RADIATION_CORNER,
    board=(2.5, 1.45, 0.009), first_mode=60.0, case=(1.57, 2.74, 0.75), lid=True, string_coupling=32.0,
    # Voiced, bass spread and loss against the recorded grand (the realism
    # report): its brightness at velocity 110 every third key, its bass's
    # beating and its partials 2 s after the strike in the first two octaves.
    voicing={21: 1.2, 24: 1.0, 27: 1.2, 30: 1.08, 33: 1.0, 36: 1.0, 39: 1.15, 42: 1.2, 45: 1.3, 48: 1.2, 51: 1.4, 54: 1.25, 57: 1.0, 60: 1.15, 63: 1.1, 66: 1.1, 69: 1.4, 72: 1.2, 78: 1.0, 81: 1.0, 84: 1.5, 87: 3.4, 90: 2.0, 93: 2.3, 96: 1.5, 99: 1.0},
    unison_scale={21: 10, 33: 10, 36: 7, 39: 4, 42: 4, 48: 1},
    bass_loss={21: 6.0, 30: 6.0, 36: 3.0, 40: 3.0, 46: 0.0},
    upper_keep={69: 0.0},
    string_diffuser=0.00032, forte_hardness=0.95, unison_width=1.03,
)

MEDIUM = Piano(
    name="medium-grand", entry="Medium Grand", display="Medium grand 1.75 m", number=2,
    lengths={1: 1.36, 7: 1.30, 13: 1.21, 19: 1.14, 25: 1.06, 27: 1.009, 28: 1.001, 31: 0.965, 37: 0.756,
             40: 0.640, 49: 0.392, 52: 0.340, 61: 0.208, 64: 0.176, 73: 0.109, 76: 0.090, 85: 0.056, 88: 0.050},
    single_top=8, wound_top=26,
    wound_tension={1: 1700, 7: 1529, 13: 915, 19: 862, 25: 809, 26: 800},
    wound_core_mm={1: 1.55, 7: 1.44, 13: 1.09, 19: 1.04, 25: 0.99, 26: 0.98},
    plain_mm={27: 1.125, 28: 1.12, 31: 1.09, 37: 1.05, 40: 1.025, 49: 0.97, 52: 0.95, 61: 0.89, 64: 0.875,
              73: 0.84, 76: 0.825, 85: 0.79, 88: 0.775},
    winding_stiffness=1.0, bass_stretch=-12.0, treble_stretch=12.0,
    unison_cents=0.8, contact_scale=1.0, v_max=6.0, strike=(0.12, 0.116),
    bridge_treble=1500.0, bridge_bass=750.0, late_scale=0.85, radiation_corner=RADIATION_CORNER,
    board=(1.9, 1.3, 0.009), first_mode=60.0, case=(1.48, 1.75, 0.75), lid=True, string_coupling=32.0,
    voicing={21: 1.1, 24: 1.0, 27: 1.2, 30: 1.05, 36: 1.0, 39: 1.25, 42: 1.35, 45: 1.35, 48: 1.1, 51: 1.45, 54: 1.3, 57: 1.1, 60: 1.05, 63: 1.0, 66: 1.05, 69: 1.2, 72: 1.15, 75: 1.2, 78: 1.05, 81: 1.05, 84: 1.4, 87: 3.6, 90: 2.0, 93: 1.9, 96: 1.4, 99: 1},
    unison_scale={21: 6, 23: 6, 24: 16, 25: 16, 27: 10, 29: 14, 33: 10, 36: 2, 45: 1.5, 48: 1},
    bass_loss={21: 6.0, 30: 5.0, 36: 2.5, 40: 2.5, 46: 0.0},
    upper_keep={66: 0.0, 69: 6.0, 72: 0.0},
    string_diffuser=0.0004, forte_hardness=0.95,
)

UPRIGHT = Piano(
    name="upright", entry="Upright", display="Upright 1.31 m", number=3,
    lengths={1: 1.27, 8: 1.21, 9: 1.19, 32: 0.93, 33: 0.92, 37: 0.76, 40: 0.625, 52: 0.328, 64: 0.172,
             76: 0.090, 88: 0.050},
    single_top=8, wound_top=32,
    wound_tension={1: 1600, 8: 1400, 9: 900, 20: 820, 32: 760},
    wound_core_mm={1: 1.55, 8: 1.40, 9: 1.15, 20: 1.02, 32: 0.95},
    plain_mm={33: 1.075, 37: 1.05, 40: 1.025, 52: 0.95, 64: 0.875, 76: 0.825, 88: 0.775},
    winding_stiffness=1.0, bass_stretch=-15.0, treble_stretch=12.0,
    unison_cents=1.0, contact_scale=1.0, v_max=5.0, strike=(1 / 8.5, 1 / 8.5),
    bridge_treble=1500.0, bridge_bass=750.0, late_scale=0.7, radiation_corner=RADIATION_CORNER,
    board=(1.45, 1.0, 0.0085), first_mode=95.0, case=(1.52, 0.62, 1.31), lid=False, string_coupling=45.0,
    # Its open strings take up a little more through the bridge (45 against
    # the grands' 32): played dry, with the bridge's reactance its sympathetic
    # ring fell to the quiet end of the -30..-50 dB band (-50.0).
    # The upright's smaller board, held along more of its rim, loses more: its
    # modes near A4 build up within 10 ms.
    board_loss=0.03,
    voicing={21: 1.2, 24: 1.0, 27: 1.45, 30: 1.05, 36: 1.0, 39: 1.2, 42: 1.05, 45: 1.05, 48: 1.0, 51: 1.3, 54: 1.15, 57: 1.0, 66: 1.0, 69: 1.06, 72: 1.05, 81: 1.0, 84: 1.3, 87: 2.2, 90: 2.5, 93: 2.5, 96: 2.0, 99: 1},
    unison_scale={21: 2, 24: 10, 27: 2.5, 30: 4, 33: 4, 36: 1.0, 45: 1.3, 48: 1},
    bass_loss={21: 4.0, 30: 3.0, 36: 1.5, 40: 1.5, 46: 0.0},
    upper_keep={66: 0.0, 69: 6.0, 72: 0.0},
    # Its board's first mode (95 Hz) stiffens the bridge so far at A0 and A#0
    # that the spring alone would leave their strings in phase no faster than
    # the late decay: one decay, the out-of-phase mode never emerging from
    # under the struck one, and A0 swung 0.45 dB over 1-6 s where the recorded
    # grand's swings 5.1. Held at 1.5 times the late decay there it swings
    # 5.9 dB (twice: 13.6, the grands' A0 decays in phase 2.2-2.4 times
    # faster than late); from B0 up the spring alone leaves it above the late
    # decay.
    prompt_floor={21: 1.5, 22: 1.5, 23: 1.0},
    string_diffuser=0.00012, forte_hardness=0.97,
)

INSTRUMENTS = (CONCERT, MEDIUM, UPRIGHT)

# Aftersound (late) decay of the fundamental, dB/s, at C1 (as A0-B1), C3 (as
# C2-B3), C4, C5, C6, C7 and C8: the middles of the concert-grand bands, at C4
# a little below (2.2 in 1.5-4): with 2.5 the concert grand's late T60 there
# read 16.8 s through the board, near its band's lower end (15 s).
LATE_DB_PER_S = {4: 1.75, 28: 2.0, 40: 2.2, 52: 4.5, 64: 8.5, 76: 17.5, 88: 60.0}
# Release decay with the damper down (dB/s): wound bass, then the plain strings.
RELEASE_DB_PER_S = {1: 120.0, 20: 150.0, 40: 350.0, 68: 450.0}
# Dampers up to G6 (makers stop between E6 and F#6, some a few keys higher):
# with the strike as bright as a recorded grand's, an undamped G6 string takes
# up C4's sixth partial and rings 30 dB under a released staccato C4.
LAST_DAMPED_KEY = 71  # G6
# The strings' build-up at a blow of velocity 1 (s), by key: the radiated low
# partials of the bass take tens of milliseconds to grow (10-40 ms to 90 %
# below C3), the middle and treble a few (2-10 ms). The engine fades a note's
# partials in along a quarter sine, which reaches 90 % at 0.71 of its length.
RISE_S = {1: 0.036, 27: 0.03, 28: 0.010, 40: 0.008, 52: 0.0065, 64: 0.005, 76: 0.004, 88: 0.003}
# Heard through the board, whose modes take 6-9 ms to build up from C3 to A4,
# the strings' own fade-in is that much shorter there. With the bridge's
# reactance (BRIDGE_PHASE) the medium grand's A4 rose in 10 ms (at most 10)
# with 3 ms at C4 and 2.5 at C5; so it rises in 8. The hammer's knock starts
# the rise's clock at the strike: the concert grand's A3 then rose in 12 ms
# with 5 ms at C3 and 2.5 at C4 (at most 10); so it rises in 8.
RISE_S_HEARD = {1: 0.036, 27: 0.03, 28: 0.010, 34: 0.004, 40: 0.002, 52: 0.002, 64: 0.003, 88: 0.003}
# The force pulse's corner time as a share of the contact time, by the key's
# first partial (Hz); see pulse_corner_time.
PULSE_SHARE = {55.0: 0.25, 261.63: 0.3, 440.0: 0.45, 880.0: 0.6, 4186.0: 1.0}
# Heard through the board the player's two ears take different board modes,
# and their mid channel keeps about 3 dB less of the upper partials than of
# the low ones, most of all in the bass: the strike is brighter there (A1 to
# A2), and at A5, to make up for it. At A4 the pulse's share of the contact
# time is 0.35, near C4's: at 0.45 A4's partials above 4 kHz sat 40-50 dB
# under its third 2 s after the strike through the board, 7 partials within
# 40 dB on the medium grand and the upright (a recorded grand keeps 11); at
# 0.3 its onset centroid came within 1 % of 1.4 times the recording's.
PULSE_SHARE_HEARD = {55.0: 0.17, 110.0: 0.2, 130.81: 0.26, 261.63: 0.3, 440.0: 0.35, 880.0: 0.5, 4186.0: 1.0}
# The damper felt's rub as it lands (see describe): level against the string,
# and a high shelf (dB, Hz) that keeps it in the felt's band.
FELT_LEVEL = 0.06
FELT_SHELF_DB = -24.0
FELT_SHELF_HZ = 1500.0
# The felt's stiffening exponent p (force as compression^p) by the key's
# first partial (Hz): 2.3 to C2, 2.5 at C4, 3.0 at C7, 3.3 at C8, and 2.3 at
# A4, whose hammer a recorded grand's A4 shows brightening less towards
# fortissimo than its neighbours (at 2.6 its onset at velocity 110 was 1.3 times
# the recording's, darker voicing lost its partials 2 s on).
FELT_EXPONENT = {65.41: 2.3, 261.63: 2.5, 370.0: 2.55, 440.0: 2.3, 523.25: 2.7, 2093.0: 3.0, 4186.0: 3.3}
# Hz: above this, in the first two octaves, the bridge's impedance falls by
# the instrument's `bass_loss` per octave (see describe).
WOUND_LOSS_FROM = 1000.0
# A trichord's strings as shares of its unison spread (middle, upper, lower
# string; their mean 0 keeps the key's pitch). Unequal gaps between them
# (0.7, 1.0 and 1.7 of the spread) leave no two of the coupled modes so close
# that they beat as one pair: partials 1-8 swing 10-20 dB over 1-6 s, as a
# recorded grand's do, where an even spread swings 27-37 dB.
UNISON_SHARES = (0.1, 0.8, -0.9)
# The hammer's blow on those strings (middle, upper, lower): a hammer meets
# the strings of a unison unequally, and the strings it strikes less keep the
# late components apart in level. Struck alike, the independent strings of
# partials 2-8 ring at one level and cancel in nulls 20 dB deep at A3; so
# struck, A3 swings 14-15 dB and the concert grand's C4 shows its knee.
STRING_BLOWS = (1.0, 0.8, 0.6)
# The preset's direct sound as a share over MIDI note (see describe); at C7
# a little less of it keeps the unequally struck strings' knee in its band.
# In the first two octaves the modes take the blow as the strings share it:
# played alike, a bichord's two modes (or a single string's polarisations),
# once the spread parts them, cancel in nulls 20-30 dB deep where a recorded
# grand's bass swings 8-15 dB.
DIRECT_SOUND_SHARE = {21: 1.0, 42: 1.0, 45: 0.0, 48: 2 / 3, 60: 1.0, 84: 1.0, 96: 1.2, 108: 0.0}
# A fortissimo blow builds up this much faster than the softest one.
RISE_FF = 0.7
PARTIAL_LIMIT = 16000.0  # Hz: the highest partial authored
MAX_PARTIALS = 96


def bridge_impedance(p, s, f):
    """|Z| of the bridge at the string's fundamental (kg/s): the bass bridge
    (wound strings) is more mobile; above IMPEDANCE_CORNER it falls as 1/f."""
    z = np.where(s["wound"], p.bridge_bass, p.bridge_treble)
    return z * np.where(f > IMPEDANCE_CORNER, IMPEDANCE_CORNER / f, 1.0)


# The bridge's reactance above about 1 kHz, as its impedance's phase (degrees)
# over partial frequency (Hz): between the ribs the board is spring-like there,
# its driving-point impedance falling 6 dB per octave at a phase near -90
# degrees. Written in the form that keeps the conductance (Z = |Z| / (1 - j tan
# phi)): the losses stay as authored and the reactance is added. It couples a
# unison's partials 3-8 in the middle (1.3-3.5 kHz at A4) in frequency as well
# as in loss: their modes repel and each keeps its own level, where with the
# bridge a pure resistance the strings' partials sat close in level and cancel
# in deep nulls (A4 swung 18-21 dB over 1-6 s; so 10-11, the recorded grand's
# 10). Below 1.25 kHz the bridge stays resistive: there the spring's reactance
# (a few cents, stiffness_factor) is left to the tuning, and with the reactance
# from 1.1 kHz on the concert grand's A3 rose in 11 ms and the upright's
# brightness ratio fell below 1.5.
BRIDGE_PHASE = {1250.0: 0.0, 1400.0: -75.0}
# What the pitch of a note's first quarter second takes of the in-phase mode's
# shift where that mode carries the attack (the key's direct sound share at
# least 0.4): 0.86-0.9 on the concert grand from F#6 to G#7. Above, the modes
# start alike and the attack's pitch stays within half a cent.
ATTACK_PITCH_SHARE = 0.87


def bridge_phase(f):
    hz, deg = zip(*sorted(BRIDGE_PHASE.items()))
    return np.interp(np.asarray(f, dtype=float), hz, deg)


def reactance_cents(p, s, partial1, midi):
    """How far the bridge's reactance moves a key's attack pitch (cents): a
    key's strings in phase see N times one string's admittance, whose
    imaginary part tan(phi) Z0 / |Z| shifts the in-phase mode by
    N f tan(phi) Z0 / (pi |Z|) Hz."""
    f = s["f"]
    shift = s["modes"] * f * np.tan(np.radians(bridge_phase(partial1))) * s["Z0"] / (math.pi * bridge_impedance(p, s, f))
    leads = lin_interp(DIRECT_SOUND_SHARE, midi) >= 0.4
    return np.where(leads, ATTACK_PITCH_SHARE * 1200 * np.log2(1 + shift / f), 0.0)


def stiffness_factor(p, f):
    """How much the board's spring lowers the bridge's conductance at f.

    Below its lowest mode the board is stiffness-controlled: the bridge acts as
    its resistance R in series with a spring whose reactance equals R at the
    first board mode f1, Z = R (1 - j f1 / f). The conductance a string end
    sees is then G = Re(1/Z) = 1 / (R (1 + (f1/f)^2)); far above f1 it is 1/R."""
    return 1.0 + (p.first_mode / np.asarray(f, dtype=float)) ** 2


def late_rates(p):
    """The register's measured late decay of the fundamental, 1/s."""
    return lin_interp(LATE_DB_PER_S, KEYS) / p.late_scale / (20 * math.log10(math.e))


def spring_factor(p, s, f):
    """The board spring's factor on the conductance (stiffness_factor), as far
    as the strings' own losses let it act.

    A string also loses energy to the air and to its own friction. Where the
    spring would leave the bridge carrying less than the register's measured
    late decay, that decay is the floor: the factor is held at the value that
    gives a key's strings, all in phase, `prompt_floor` times its late decay
    (1 where the instrument's table leaves it out)."""
    order = np.argsort(s["f"])
    plain = s["modes"] * 2 * s["f"] * s["Z0"] / bridge_impedance(p, s, s["f"])
    room = np.maximum(1.0, plain / (late_rates(p) * lin_interp_midi(p.prompt_floor, KEYS + 20)))
    cap = np.interp(np.asarray(f, dtype=float), s["f"][order], room[order])
    return np.minimum(stiffness_factor(p, f), cap)


def decay_rates(p, s):
    """Prompt (all strings in phase) and late decay of the fundamental, 1/s."""
    f = s["f"]
    sigma_one = 2 * f * s["Z0"] / (bridge_impedance(p, s, f) * spring_factor(p, s, f))
    prompt = s["modes"] * sigma_one
    return prompt, late_rates(p)


def plate_modes(p, top):
    """Mode frequencies of the board, a clamped plate of the board's sides with
    the geometric mean of the spruce stiffnesses, tuned so that the first mode
    falls on the instrument's first measured board mode."""
    a, b, h = p.board
    E = math.sqrt(SPRUCE_E_ALONG * SPRUCE_E_ACROSS)
    D = E * h**3 / (12 * (1 - SPRUCE_NU**2))
    c = math.pi / 2 * math.sqrt(D / (SPRUCE_RHO * h))
    modes = sorted(c * ((m / a) ** 2 + (n / b) ** 2) for m in range(1, 30) for n in range(1, 30))
    scale = p.first_mode / modes[0]
    return [f * scale for f in modes if f * scale <= top]


def hammer_spectrum(f, tau):
    """Power spectrum of the hammer force: flat to -3 dB/oct below 1/tau,
    -12 dB/oct above."""
    x = f * tau
    return 1.0 / ((1 + x) * (1 + x**3))


def radiation(p, f):
    """The share of a partial's power the board radiates: far below its
    radiation corner a board moving with the bridge radiates little (power
    rising as f^2), so the bass is heard mostly through partials 3 to 10."""
    x = (f / p.radiation_corner) ** 2
    return x / (1.0 + x)


# The hammer's knock heard against the tone's peak, per key number (1 = A0):
# -20..-30 dB in the bass, about the tone's level in the top octave, where
# the string sound is short (piano-physics.md section 7).
KNOCK_DB = ((1, -20.0), (52, -20.0), (88, 0.0))
KNOCK_DB_CENTRE = -12.5  # dB heard at the per-key factor 1


# The soundboard's plate simulation (tools/kelm-soundboard). The ribs and the
# bridge add about this share to the bare board's mass.
RIB_MASS_SHARE = 0.3
BRIDGE_WAVE_SPEED = 600.0  # m/s added along the bridge (its maple cap)
BOARD_SIMULATION_RATE = 64000.0  # Hz: a grid of about 2.3 cm
BOARD_DURATION = 0.6  # s simulated
# The board's frequency-independent loss (1/s, twice the amplitude decay
# rate): the loading of the strung board by its strings and rim, which the
# free plate lacks. The in-situ loss factor alone leaves the low modes ringing
# with a bandwidth of a few hertz, and a partial of a held note measured on
# such a slope reads several cents flat at C3; at 100 the modes below 300 Hz
# are about 16 Hz wide. Heard through the board with 60 the grands' late decay
# at C5 read 22.9 and 19.9 s (at most 20 and 18) and the concert grand's A3
# rose to 90 % in 11 ms (at most 10); with 80 that rise stayed (docs/realism.md).
BOARD_DAMPING = 100.0
# Whether the strings are heard through the board: the records below (the
# impulse items and the instrument's microphones) are stored either way, and
# the cabinet note record names the impulse items only when this is on (the
# strike then takes PULSE_SHARE_HEARD and RISE_S_HEARD). Through the board
# every hard row of the realism report holds on all three pianos
# (docs/realism.md).
BOARD_HEARD = True
BOARD_FILE_SCALE = 0.5  # the impulse files hold the unit-energy impulses times this (peaks about half scale)
# The microphones, in the order of the impulse items: the player's ears (the
# stereo output), a close pair over the bass and treble strings, a distant
# spaced pair (the user's microphones 3 to 6 take them in turn).
MICROPHONES = ("player-left", "player-right", "close-bass", "close-treble", "distant-left", "distant-right")


def board(p):
    """The plate simulation's description of the piano's soundboard, and the
    positions of its microphones.

    Frame: x along the keyboard from the bass end, y away from the keys (a
    grand) or up the board (an upright), z the height above the floor (a
    grand) or the distance from the wall behind it (an upright); the board
    plane lies at z = board height.

    The board's bending stiffness comes from the bridge impedance authored
    above: the mean-value mobility of a plate, <Y> = n / (4 M), with its modal
    density n = A / (4 pi kappa), gives kappa = A Z / (16 pi M), and with the
    board's mass M = rho h A (1 + ribs) the area drops out. The stiffness
    speed is then S = kappa sqrt(12) / h (kappa = S h / sqrt(12) on the plate).
    The ribs across the grain make the ribbed board nearly isotropic below
    1 kHz, which the plate is."""
    depth, span, h = p.board
    if p.lid:
        length, width = span, depth  # a grand's board runs away from the keys
        cut = (0.3, 0.35)  # the curved side: the tail keeps 30 % of the span
        bridge = (0.2, 0.75, 0.8, 0.12)
        height = p.case[2]
        lid = (40.0, 1.0, 0.25)  # full stick, hinge 25 cm above the board
        reflections = (1.0, 0.8, 0.5)
        top = height + 0.25
        mics = (
            (0.64, -0.55, 1.2), (0.82, -0.55, 1.2),
            (0.35, 0.35, top), (1.05, 0.3, top),
            (length + 2.0, 0.8, 1.6), (length + 2.0, 1.4, 1.6),
        )
    else:
        length, width = depth, span  # an upright's board stands along the keys
        cut = (1.0, 1.0)
        bridge = (0.2, 0.8, 0.85, 0.1)
        height = 0.2  # its back 20 cm from the wall, whose image is the floor's
        lid = (0.0, 0.0, 0.1)  # no lid above the board
        reflections = (1.0, 0.0, 0.7)
        front = height + 0.6  # the case front
        mics = (
            (0.64, 1.05, front + 0.6), (0.82, 1.05, front + 0.6),
            (0.35, 1.1, height + 0.3), (1.1, 1.1, height + 0.3),
            (0.4, 1.2, front + 2.0), (1.05, 1.2, front + 2.0),
        )
    kappa = p.bridge_treble / (16 * math.pi * SPRUCE_RHO * h * (1 + RIB_MASS_SHARE))
    speed = kappa * math.sqrt(12) / h
    # The loss: the in-situ loss factor, and a constant part (see
    # BOARD_DAMPING).
    out = [
        "# %s soundboard: written by tools/instruments/make_instruments.py; do not edit." % p.display,
        "rate = %d" % make_samples.RATE,
        "simulationRate = %s" % fmt(BOARD_SIMULATION_RATE),
        "board = %s %s %s" % (fmt(length), fmt(width), fmt(height)),
        "cut = %s %s" % (fmt(cut[0]), fmt(cut[1])),
        "bridge = %s" % " ".join(fmt(x) for x in bridge),
        "excitationRow = 0.5",
        "thickness = %s" % fmt(h),
        "waveSpeed = %s" % fmt(speed),
        "bridgeWaveSpeed = %s" % fmt(BRIDGE_WAVE_SPEED),
        "edgeRatio = 1.5",
        "damping = %s" % fmt(BOARD_DAMPING),
        "lossFactor = %s" % fmt(getattr(p, "board_loss", BOARD_LOSS)),
        "duration = %s" % fmt(BOARD_DURATION),
        "pulseWidth = 0.0001",
        "lid = %s" % " ".join(fmt(x) for x in lid),
        "reflections = %s" % " ".join(fmt(x) for x in reflections),
        "contrast = 0",
        "fileScale = %s" % fmt(BOARD_FILE_SCALE),
    ]
    for name, pos in zip(MICROPHONES, mics):
        out.append("mic %s = %s" % (name, " ".join(fmt(x) for x in pos)))
    return "\n".join(out) + "\n", mics


def fmt(x):
    return ("%.6g" % x).replace("e+0", "e").replace("e-0", "e-")


def curve(points):
    """Curve points "x:v"; v is a number or a text of joined components."""
    return " ".join("%s:%s" % (fmt(x), v if isinstance(v, str) else fmt(v)) for x, v in points)


def describe(p, samples=((), "")):
    s = strings = p.strings()
    f, B, n = s["f"], s["B"], s["modes"]
    midi = KEYS + 20
    cents = p.stretch(B)
    # The target is the sounding first partial, f0 sqrt(1 + B), with A4's on 440 Hz.
    partial1 = f * 2 ** (cents / 1200) * np.sqrt(1 + B)
    partial1 *= 440.0 / partial1[48]
    cents = 1200 * np.log2(partial1 / f)
    prompt, late = decay_rates(p, s)
    release = lin_interp(RELEASE_DB_PER_S, KEYS)
    tau = p.pulse_corner_time(f)
    out = []
    w = out.append
    w("# %s: written by tools/instruments/make_instruments.py; do not edit." % p.display)
    w("[bank]")
    w("title = %s" % p.entry)
    w("date = 2026/12/14")
    w("number = %d" % p.number)
    w("")
    w("[instrument]")
    w("entry = %s" % p.entry)
    w("samples = %s-samples" % p.name)
    w("family = norvak-%s" % p.name)
    w("name = %s" % p.name)
    w("display = %s" % p.display)
    # Tuning.
    w("referenceFrequency = 440")
    w("maxPartialFrequency = %s" % fmt(PARTIAL_LIMIT))
    # Una corda and hammer shift leave the third string's level and phase as they are.
    w("complexACurve = 1,0")
    w("complexBCurve = 1,0")
    w("matchedPartial = 4")
    w("bassStretch = %s" % fmt(p.bass_stretch))
    # Strings.
    spk = [int(n[0])] * 21 + [int(x) for x in n] + [int(n[-1])] * 19
    w("stringsPerKey = %s" % " ".join(str(x) for x in spk))
    w("inharmonicityReferenceKey = 12")
    w("inharmonicityTableKeys = %s" % " ".join(str(int(m)) for m in midi))
    w("inharmonicityTableLog10 = %s" % " ".join(fmt(math.log10(b)) for b in B))
    w("keyPositions = %s" % " ".join(str(int(m)) for m in midi))
    # Bridge: its impedance over one string's wave impedance. A lone string
    # decays at 2 f0 / ratio, the key's strings in phase N times faster.
    zratio = bridge_impedance(p, s, f) / s["Z0"]
    w("impedancePerKey = %s" % " ".join(fmt(z) for z in zratio))
    w("cutoffPerKey = %s" % " ".join(fmt(max(IMPEDANCE_CORNER, x)) for x in f))
    w("qPerKey = %s" % " ".join("3.0103" for _ in KEYS))
    w("list23 = %s" % " ".join("1" for _ in KEYS))  # stored beside the per-key tables
    modes = plate_modes(p, 300.0)
    w("impedancePeakPositions = %s" % " ".join(fmt(m) for m in modes))
    w("impedancePeakGains = %s" % " ".join("-3" for _ in modes))
    w("impedancePhaseCurve = %s" % curve(sorted(BRIDGE_PHASE.items())))
    w("impedanceQuadratureForm = 1")
    # The board's spring below its first mode, as a level over partial
    # frequency added to every key's impedance: 10 log10(1 + (f1/f)^2) dB
    # lowers the conductance as the series spring does (the reactance itself,
    # a flattening of a few cents the tuning takes out, is left out).
    low = np.geomspace(15.0, 20 * p.first_mode, 40)
    # In the first two octaves the bridge takes more of the partials above
    # WOUND_LOSS_FROM (`bass_loss` dB lower impedance an octave up, one layer
    # of the surface per table point, by MIDI note): there a wound string's
    # upper partials fade within a second or two, as the winding's friction
    # and the bass bridge's mobility take them. With the loss even over
    # frequency 2 s after the strike the first two octaves kept twice the
    # recorded grand's partials within 40 dB of the strongest.
    hz = np.union1d(low, np.geomspace(WOUND_LOSS_FROM, PARTIAL_LIMIT, 9))
    spring = 10 * np.log10(spring_factor(p, s, hz))
    layers = []
    for m in sorted(set(p.bass_loss) | set(p.upper_keep) | {108}):
        loss, kept = lin_interp_midi(p.bass_loss, m), lin_interp_midi(p.upper_keep, m)
        extra = -loss * np.log2(np.maximum(hz / WOUND_LOSS_FROM, 1.0))
        extra += kept * np.log2(np.maximum(hz / IMPEDANCE_CORNER, 1.0))
        layers.append("@%d %s" % (m, curve(zip(hz, spring + extra))))
    w("impedanceSurface = %s" % " ".join(layers))
    # Unisons, in Hz at A4: a trichord's outer strings about +-unison_cents,
    # a little unequal (UNISON_SHARES), the bichords +-half. Three strings
    # spread evenly about the middle one cancel in deep regular nulls (their
    # phasors 1 + 2 cos) that a tuned piano does not show.
    hz = 440.0 / 1731.0
    table = []
    for k, spread in zip(n, p.unison_cents * lin_interp_midi(p.unison_scale, midi)):
        if k == 3:
            table += [x * spread * hz for x in UNISON_SHARES]
        elif k == 2:
            table += [0.5 * spread * hz, -0.5 * spread * hz, 0.0]
        else:
            table += [0.0, 0.0, 0.0]
    w("unisonTable = %s" % " ".join(fmt(x) for x in table))
    w("detuneExponent = 1")
    w("stringRatios = 1")
    w("stringGains = %s" % " ".join(fmt(x) for x in STRING_BLOWS))
    # Aftersound: the floor of the coupled modes' decay.
    divisor = np.clip(prompt / late, 1.0, 1e6)
    w("decayFloorDivisorCurve = %s" % curve(zip(midi, divisor)))
    w("amplitudeShapeCurve = 1")
    w("maxDurationLow = %s" % fmt(1.5 * 60 / (late[0] * 20 * math.log10(math.e))))
    w("maxDurationHigh = %s" % fmt(max(5.0, 1.5 * 60 / (late[-1] * 20 * math.log10(math.e)))))
    # Dampers: time to fall 90 dB.
    damping = [90.0 / r for r in release] + [90.0 / release[-1]] * 39
    w("dampingPerKey = %s" % " ".join(fmt(x) for x in ([90.0 / release[0]] * 20 + damping)[:127]))
    w("lastDamperKey = %d" % (LAST_DAMPED_KEY + 20 + 1))
    # Hammer knock against the tone (KNOCK_DB). The engine plays a note's
    # attack layer at this factor times the user's (the preset's 1), and holds
    # the product to 0.1..10: the curve is centred in that range, and the
    # layers' item gain (make_samples.GAIN_ATTACK) sets the absolute level.
    knock_db = np.interp(KEYS, *zip(*KNOCK_DB))
    knock = [10 ** ((float(v) - KNOCK_DB_CENTRE) / 20) for v in knock_db]
    knock = ([knock[0]] * 20 + knock + [knock[-1]] * 19)[:127]
    w("hammerNoisePerKey = %s" % " ".join(fmt(x) for x in knock))
    w("hammerNoiseCurve = 1")
    w("hasDamperData = 1")
    # The string set: the first six partials of every key below 5 kHz are
    # resonators the strings share through the bridge. Their decays are the
    # keys' own (free with the damper lifted; damped so that the slowest falls
    # 90 dB within the damping time), so with the pedal down the open strings
    # ring on what the bridge carries. A key's own resonators are taken out of
    # what it hears (no damper between them, all of them its own).
    w("duplexPartials = 1")
    w("duplexMaxFrequency = 5000")
    w("ownResonatorCurve = 1")
    w("noteDamperCurve = 0")
    w("excitationCurve = 1")
    w("decayScaleCurve = 2,1")
    if p.lid:
        # The grands' duplex scale: the front and rear segments of the treble
        # strings, tuned about an octave above the speaking length's partials,
        # carry no damper.
        w("FDUPLEX = 1500")
        w("FVRAIDUPLEX = 3000")
        w("duplexRatio = 2")
        w("duplexCopyGain = 0.5")
    else:
        # The upright has no duplex scale: both bands lie above every resonator.
        w("FDUPLEX = 20000")
        w("FVRAIDUPLEX = 20000")
    # Coupling of the keys into the string set: the ring of the open strings
    # after a staccato note sits in the middle of the -50..-30 dB re the note's
    # peak that real pianos show (piano-physics.md section 8).
    w("duplexValuePerSecond = %s" % fmt(p.string_coupling))
    for table in ("duplexSendTable", "sympatheticSendATable", "sympatheticSendBTable"):
        w("%s = %s" % (table, " ".join("1" for _ in KEYS)))
    # Hammers: strike point, the spectrum at ff and its roll-off at softer blows.
    lo, hi = p.strike
    w("nominalStrikePositionCurve = %s" % curve([(21, lo), (96, lo), (108, hi)]))
    v_ff = p.v_max
    for m, fk, bk, tk in zip(midi, f, B, tau):
        parts = []
        pexp = float(p.felt_exponent(fk))
        tau_ff = tk * (v_ff / 1.34) ** ((1 - pexp) / (1 + pexp))
        beta = float(np.interp(m, [21, 96, 108], [lo, lo, hi]))
        for h in range(1, MAX_PARTIALS + 1):
            fh = h * fk * math.sqrt(1 + bk * h * h)
            if fh > PARTIAL_LIMIT:
                break
            node = math.sin(h * math.pi * beta) ** 2 + 0.01
            parts.append(max(node * hammer_spectrum(fh, tau_ff) * radiation(p, fh), 1e-30))
        w("energyTable[%d] = %s" % (m - 1, " ".join(fmt(e) for e in parts)))
    w("strikeCorrectionTable = %s" % " ".join("1" for _ in range(127)))
    # Softer blows: the spectrum falls above the softest blow's corner,
    # steeper as the contact time grows with (v/v_ff)^((1-p)/(1+p)); the unit
    # makes the softest blow fall about 20 dB per octave above the mf corner
    # (the steep end of the -12..-20 dB/octave tilt).
    unit = [20.0 / 12.0 * 0.56 * fk * tk for fk, tk in zip(f, tau)]
    units = [unit[0]] * 20 + unit + [unit[-1]] * 19
    w("spectralUnitTable = %s" % " ".join(fmt(u) for u in units[:127]))
    # The roll-off starts at the corner of the softest blow (0.3 m/s).
    soft_corner = []
    for fk, tk in zip(f, tau):
        pexp = float(p.felt_exponent(fk))
        soft_corner.append(1.0 / (tk * (1.34 / 0.3) ** ((pexp - 1) / (pexp + 1))))
    w("cutoffTripleCurve = %s" % curve((m, ",".join([fmt(c)] * 3)) for m, c in zip(midi, soft_corner)))
    levels = [-0.0078125, 0.0, 0.5, 1.0, 1.015625]
    for i, lv in enumerate(levels):
        vel = 1 + 126 * min(max(lv, 0.0), 1.0)
        pts = []
        for m, fk in zip(midi, f):
            pexp = float(p.felt_exponent(fk))
            ratio = (mps_of_velocity(vel, p.v_max) / p.v_max) ** ((pexp - 1) / (1 + pexp))
            pts.append((m, ratio * (p.forte_hardness if lv >= 1.0 else 1.0)))
        w("hardnessCurvesA[%d] = %s" % (i, curve(pts)))
        w("hardnessCurvesB[%d] = %s" % (i, curve(pts)))
    w("velocityTableValues = -60")
    w("velocityTablePositions = 0")
    # The onset: the engine fades the partials in over ((1 - v) low + v high)
    # x note / 21 periods of the first partial (v the blow's velocity 0..1).
    fade = log_interp(RISE_S_HEARD if BOARD_HEARD else RISE_S, KEYS)
    periods = fade * f * 21.0 / midi
    w("velocityBoundPositions = %s" % " ".join(str(int(m)) for m in midi))
    w("velocityTableLow = %s" % " ".join(fmt(x) for x in periods))
    w("velocityTableHigh = %s" % " ".join(fmt(RISE_FF * x) for x in periods))
    # Level: peak pressure proportional to hammer speed.
    w("velocityScale = %s" % fmt(p.v_max / 0.3))
    w("velocityCurve = 0")
    # Per-key factor curves stay neutral.
    for c in ("characterCurve", "impedanceCurve", "cutoffCurve", "qCurve"):
        w("%s = 1" % c)
    w("unisonCurve = %s" % fmt(p.unison_width))
    # The strings' own sound under the coupled modes (the preset's direct
    # sound, 30 dB, times this): 20 dB below the loudest mode up to C3, 30 dB
    # from C4 to C6, 36 dB at C7, and none above, where the strings mistuned
    # by more than the bridge couples them sound one by one (a single slope
    # at C8).
    w("directSoundCurve = %s" % curve(DIRECT_SOUND_SHARE.items()))
    # The partial bank scales a key's modes to a fixed root sum of squares: N
    # equal modes add up in phase to sqrt(N) times that, one in-phase mode
    # carrying nearly all of the blow does not. Where the coupled shares are
    # heard (DIRECT_SOUND_SHARE) the key is raised by that sqrt(N).
    heard = np.minimum(1.0, 1.5 * lin_interp(DIRECT_SOUND_SHARE, midi))
    w("volumeCurve = %s" % curve(zip(midi, 10 * np.log10(n) * heard)))
    # Attack layers (make_samples.py): level rising with the hammer velocity;
    # their brightness follows the strike's spectral slope above 8 kHz, above
    # 2 kHz with the soft pedal down (the triple's first corner holds with the
    # pedal up, the second with it fully down), a shelf at 4 kHz, no low-pass
    # below 10 kHz. Part of the knock reaches the microphones straight, the
    # rest through the board with the strings (the engine's split by the
    # board's distance, directLevelCurve left at its 0.5).
    w("attackGainExponentCurve = 1")
    w("attackFilterTripleCurve = 21:8000,2000,8000 108:8000,2000,8000")
    w("attackFilterRatio = 10")
    w("attackFilterSlope = 0")
    w("attackShelfFrequency = 4000")
    w("attackGainFactor = 1")
    w("attackLowPassFrequency = 10000")
    # Damper and pedal noises (section 7): the pianos play the recorded pedal
    # noises (make_samples.py), so the synthesised damper whoosh stays off.
    # Were it on, it would be white noise in the band of the felt's chuff and
    # the open strings' whoosh (200 Hz-2 kHz: high- and low-pass, types 5 and
    # 4), at the user's level alone. A full-speed pedal stroke takes 50 ms.
    w("synthesizedDamperNoise = 0")
    # The felt on the vibrating string as the damper lands: the engine adds a
    # rectified copy of the string's sound, faded in with the damper. Its
    # level against the note and a shelf that keeps it in the felt's band
    # (a chuff of 150 Hz-1.5 kHz, 35-50 dB below the note, section 7);
    # a soft knee (1): the plain rectified string, no step.
    w("damperNoiseCurve = %s" % fmt(FELT_LEVEL))
    w("governorCurves[2] = 1")
    w("governorCurves[3] = %s" % fmt(FELT_SHELF_DB))
    w("governorCurves[4] = %s" % fmt(FELT_SHELF_HZ))
    w("damperNoiseEqualizer = 200 0 0.7071 5 2000 0 0.7071 4")
    w("damperNoiseGain = 1")
    w("pedalNoiseDuration = 0.05")
    # The listener's head (head output mode): a 17 cm head's level difference
    # between the ears with the source at 90 degrees is about 2 dB below
    # 1.5 kHz and 15-20 dB above 4 kHz (the head's shadow); the filter gives
    # the ears +-(levelScale) broadband and +-(shelfScale) more above the
    # shelf, so 2 x 1 dB below and 2 x (1 + 7.5) = 17 dB above 1.5 kHz.
    w("head.levelScale = 1")
    w("head.shelfScale = 7.5")
    w("head.shelfFrequency = 1500")
    # The soundboard, case and microphones: the strings' sound reaches every
    # microphone through the board's impulse there (kelm-soundboard, items of
    # kind 5, one per microphone, reused in turn).
    # The stereo output is the player's pair; the mono one sits between them.
    ears = board(p)[1][:2]
    w("stereoMicPosition[0] = %s" % " ".join(fmt(x) for x in ears[0]))
    w("stereoMicPosition[1] = %s" % " ".join(fmt(x) for x in ears[1]))
    w("monoMicPosition = %s" % " ".join(fmt((a + b) / 2) for a, b in zip(*ears)))
    board_items = " ".join(str(i) for i in range(len(MICROPHONES)))
    w("%scabinetImpulseItems[0] = %s" % ("" if BOARD_HEARD else "# heard: ", board_items))
    if BOARD_HEARD and p.string_diffuser:
        w("cabinetStringDiffuserTimes[0] = %s" % fmt(p.string_diffuser))
    # Release noise: the release item's regions (tools/instruments/make_samples.py).
    item_lines, regions = samples
    item_lines = list(item_lines) + [
        "item = 5 %d %s-board/%s.wav %s" % (i, p.name, m, fmt(1.0 / BOARD_FILE_SCALE)) for i, m in enumerate(MICROPHONES)
    ]
    if regions:
        w("regionList = %s" % regions)
    w("")
    w("[samples]")
    w("name = %s-samples" % p.name)
    for line in item_lines:
        w(line)
    w("")
    w("[preset]")
    w("name = %s" % p.entry)
    w("type = 0")
    w("instrument = %s" % p.entry)
    # The sound a player gets: the instrument as authored. Dampers on every key
    # up to the instrument's last damped one, the authored stretch, unison
    # spread, character, bridge and hammers (factor 1), no ageing, and the
    # string length at which the
    # register term of B is 1 (the table holds B as it is). The output level
    # leaves a mezzo-forte piece about 8 dB below full scale, room for fortissimo.
    # Level against velocity: the engine's level is (velocity / 127) to a power
    # set by `dynamics`, the dB the level spans over the velocity scale. It is
    # chosen so that velocity 16 to 127 spans what the hammer speeds of those
    # velocities give with peak pressure proportional to speed (about 23 dB on
    # the grands, 22 on the upright: inside the 20-30 dB pp..ff of real pianos).
    # The coupled strings' modes take the blow as their motion shares it out
    # (no floor under the quieter modes: 100 dB of direct sound): the in-phase
    # mode, which the bridge damps fast, is the prompt sound, the modes the
    # unison's mistuning leaves the aftersound.
    scale = p.v_max / 0.3
    span = 20 * math.log10(mps_of_velocity(127, p.v_max) / mps_of_velocity(16, p.v_max))
    dynamics = span * math.log10(scale) / math.log10(127 / 16)
    for key, value in (("condition", 0), ("dynamics", dynamics), ("lastDamper", -1), ("dampingDuration", 1),
                       ("octaveStretching", 1), ("unison", 1), ("unisonBalance", 0), ("directSound", 30),
                       ("character", 1), ("impedance", 1), ("cutoffFreq", 1), ("qFactor", 1),
                       ("hammer.hardnessPiano", 1), ("hammer.hardnessMezzo", 1), ("hammer.hardnessForte", 1),
                       ("stringLength", 10 * 0.183 ** (1 / 0.85)), ("volume", -20),
                       ("actionNoisesOn", 1), ("hammer.hammerNoise", 1), ("sympatheticResonance", 1), ("duplexScaleResonance", 1)):
        w("%s = %s" % (key, fmt(value)))
    # Tuning: the engine's own stretch, moved onto the target per key.
    # The difference of two nearly equal numbers keeps only rounding noise where
    # they agree (A4), and that noise depends on which vector code numpy picks
    # on this processor: a thousandth of a millicent is far below hearing.
    # The bridge's reactance pulls the attack of the top keys flat; the tuner
    # tunes it back.
    shifted = cents - reactance_cents(p, s, partial1, midi)
    detune = np.round(shifted - engine_stretch(B, p.bass_stretch), 6) + 0.0
    w("detune = %s" % curve(zip(midi, detune)))
    for c in ("stringLengthFine", "unisonFine", "impedanceFine", "cutoffFreqFine", "qFactorFine",
              "characterFine", "dampingDurationFine", "hammer.hardnessPianoFine",
              "hammer.hardnessMezzoFine", "hammer.hardnessForteFine"):
        w("%s = 1" % c)
    text = "\n".join(out) + "\n"
    late_t60 = 60 / (late * 20 * math.log10(math.e))
    keys = ["# midi strings partial1_target_hz stretch_cents B late_t60_s"]
    for m, k, ft, c, b, t in zip(midi, n, partial1, cents, B, late_t60):
        keys.append("%d %d %.6f %.4f %.6e %.4f" % (m, k, ft, c, b, t))
    return text, "\n".join(keys) + "\n"


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_instruments.py OUTPUT_FOLDER\n")
        return 2
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    for p in INSTRUMENTS:
        text, keys = describe(p, make_samples.items(p, folder))
        for ext, body in (("txt", text), ("keys", keys), ("board", board(p)[0])):
            path = os.path.join(folder, "%s.%s" % (p.name, ext))
            tmp = path + ".tmp"
            with open(tmp, "w", encoding="ascii") as fh:
                fh.write(body)
            os.replace(tmp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
