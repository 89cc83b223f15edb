#!/usr/bin/env python3
"""Synthesises the sample items of our pianos: attack layers, the key-release
noise, the sustain pedal's press and release noises and the rattle table.

Nothing here is recorded: every item is built from damped modes and shaped
noise whose frequencies, decay times and relative levels follow the noise
table of the piano physics reference (section 7). Each generator draws from a
numpy RandomState with a fixed seed, so the same call writes the same bytes.

The levels of the items against the tone are set by the GAIN column of each
item line (kelm-bank scales the data by it on loading); the engine then weighs
the attack layers by the key's knock level and the velocity, the release
noise by its release regions and the pedal noises by the pedal's speed.

Usage: items(piano, folder) writes the WAV files into folder and returns the
kelm-bank "item = KIND ID FILE GAIN" lines and the regionList text. The pianos
are make_instruments.py's, which writes the items of every piano with their
descriptions; this module imports nothing of it.
"""

import math
import os
import wave

import numpy as np

RATE = 48000
BLOCK = 64  # items are whole blocks long

# Item kinds as the engine reads them.
KIND_ATTACK = 1
KIND_RELEASE = 2
KIND_PEDAL_DOWN = 3
KIND_PEDAL_UP = 4
KIND_RATTLE = 9

# Item gains against a full-scale item. The pedal's: through the engine with
# the concert grand's own sound (its preset) a quick full press peaks about
# 42 dB below a fortissimo note (section 7: -35..-50 dB re ff). The engine
# weighs the pedal noises by the level of a soft (velocity 32) note under the
# sound's dynamics setting, which the pianos' 20-30 dB velocity span puts
# about 17 dB below the full level; the gain makes up for it. The attack
# layers' puts the knock heard through the board 20-25 dB below the note's
# peak in the bass (section 7: -20..-30 dB; the instrument's per-key curve
# raises it towards the treble); the release's puts the damper's
# chuff about 42 dB below the note's peak at mezzo-forte (-35..-50 dB), weighed
# further by its regions.
GAIN_ATTACK = 1.2
GAIN_RELEASE = 0.13
GAIN_PEDAL = 0.0027
GAIN_RATTLE = 0.5
CHUFF_RISE = 0.006  # s: the damper felt's chuff sets in over this


def frames(seconds):
    n = int(round(seconds * RATE))
    return (n + BLOCK - 1) // BLOCK * BLOCK


def shaped_noise(rng, n, lo, hi, tilt_db_per_octave=0.0):
    """White noise limited to lo..hi Hz (raised-cosine edges half an octave
    wide), tilted by tilt dB per octave above lo; unit RMS."""
    x = rng.standard_normal(n)
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    g = np.zeros_like(f)
    with np.errstate(divide="ignore"):
        octave = np.log2(np.maximum(f, 1e-9) / lo)
    band = (f >= lo / math.sqrt(2)) & (f <= hi * math.sqrt(2))
    g[band] = 1.0
    low_edge = band & (f < lo)
    g[low_edge] = 0.5 - 0.5 * np.cos(np.pi * (octave[low_edge] + 0.5) / 0.5)
    high = np.log2(np.maximum(f, 1e-9) / hi)
    high_edge = band & (f > hi)
    g[high_edge] = 0.5 + 0.5 * np.cos(np.pi * high[high_edge] / 0.5)
    g *= 10 ** (tilt_db_per_octave * np.maximum(octave, 0.0) / 20)
    y = np.fft.irfft(spectrum * g, n)
    rms = math.sqrt(float(np.mean(y * y))) or 1.0
    return y / rms


def modes(t, freqs, taus, amps, phases, rise=0.0015):
    """Damped modes, each growing from nothing over `rise` seconds: a mode
    that sets in at full amplitude or slope is a click no body makes."""
    out = np.zeros_like(t)
    # One sample in, so that the first sample already sounds.
    for f, tau, a, ph in zip(freqs, taus, amps, phases):
        out += a * np.sin(2 * math.pi * f * t + ph) * envelope(t + 1.0 / RATE, rise, tau)
    return out


def envelope(t, rise, decay):
    """A smooth rise over `rise` seconds, then an exponential fall."""
    r = np.where(t < rise, 0.5 - 0.5 * np.cos(np.pi * np.minimum(t / rise, 1.0)), 1.0)
    return r * np.exp(-np.maximum(t - rise, 0.0) / decay)


def fade_in(x, seconds=0.0015):
    """A raised-cosine start from its first sample on: the item sets in
    without a step, and without a silent sample."""
    n = min(len(x), int(seconds * RATE))
    if n > 0:
        x[:n] *= 0.5 - 0.5 * np.cos(np.pi * (np.arange(n) + 1) / (n + 1))
    return x


def fade_end(x, seconds=0.004):
    n = min(len(x), int(seconds * RATE))
    if n > 0:
        x[-n:] *= np.linspace(1.0, 0.0, n)
    return x


def normalise(x, peak):
    m = float(np.max(np.abs(x)))
    return x * (peak / m) if m > 0 else x


def attack_layer(piano, midi):
    """The hammer's knock on board, plate and rim, the keybed thump and the
    hammer shank, for one key: brighter and shorter towards the treble."""
    rng = np.random.RandomState(1000 * piano.number + midi)
    n = frames(0.06)
    t = np.arange(n) / RATE
    x = (midi - 21) / 87.0  # 0 at A0, 1 at C8
    # The impact's structural transient is broadband: 6 kHz in the bass, 12 kHz
    # at the top (a knock up to 2.5 kHz left a bass note's first 10 ms without
    # the brightness a recorded grand's onset has there).
    knock_hi = 6000.0 * (2.0 ** x)
    knock = shaped_noise(rng, n, 300.0, knock_hi, -3.0) * envelope(t, 0.0005, 0.003 + 0.004 * (1 - x))
    structure = modes(t, [110, 190, 330, 520, 900, 1500] * (1 + 0.03 * rng.standard_normal(6)),
                      [0.025, 0.02, 0.015, 0.012, 0.008, 0.006], [0.5, 0.45, 0.4, 0.3, 0.25, 0.2],
                      rng.uniform(0, 2 * math.pi, 6))
    # Keybed thump (50-500 Hz; stronger in uprights) and the shank's two modes.
    keybed = 0.6 if piano.name == "upright" else 0.4
    thump = keybed * modes(t, [70.0, 160.0], [0.012, 0.008], [1.0, 0.5], [0.0, 0.0])
    shank = modes(t, [50.0, 250.0], [0.02, 0.01], [0.1, 0.1], rng.uniform(0, 2 * math.pi, 2))
    return fade_in(fade_end(normalise(1.0 * knock + structure + thump + shank, 0.9)))


def release_noise(piano):
    """Two regions: the damper felt landing on the string (a soft chuff with a
    small damping transient), then the key return (low clicks against the
    front rail felt and the hammer back to rest)."""
    rng = np.random.RandomState(2000 + piano.number)
    n1, n2 = frames(0.12), frames(0.12)
    t1 = np.arange(n1) / RATE
    chuff = shaped_noise(rng, n1, 150.0, 1500.0, -4.0) * envelope(t1, 0.006, 0.025)
    chuff += 0.5 * modes(t1, [140.0, 260.0], [0.02, 0.015], [1.0, 0.6], [0.0, 0.0])
    t2 = np.arange(n2) / RATE
    click = modes(t2, [220.0, 480.0, 800.0], [0.010, 0.006, 0.004], [1.0, 0.6, 0.4], [0.0, 0.0, 0.0])
    late = t2 >= 0.015
    click[late] += 0.6 * modes(t2[late] - 0.015, [180.0, 400.0], [0.012, 0.006], [1.0, 0.5], [0.0, 0.0])
    # The felt settles onto the string over a few milliseconds: a chuff set in
    # at once is a click on the second difference of the damped note (crest
    # factor up to 8 at A0 and A5 on the medium grand, the recording's at most 4.8).
    a = fade_in(fade_end(normalise(chuff, 0.9)), CHUFF_RISE)
    b = fade_in(fade_end(normalise(click, 0.9)))
    # Region curves over the release level 0..1: start (s), gain (dB), shelf (dB).
    # A quick release lifts the key sooner: the damper lands 20 ms after it
    # starts rising, a slow one 80 ms after; the return click 20 ms later.
    r1 = (0.0, n1 / RATE, "0:0.08,-10,-6 1:0.02,0,0")
    r2 = (n1 / RATE, (n1 + n2) / RATE, "0:0.1,-20,-6 1:0.04,-10,0")
    regions = "; ".join("%s %s %s" % (fmt(a0), fmt(a1), c) for a0, a1, c in (r1, r2))
    return np.concatenate([a, b]), regions


def pedal_down(piano):
    """Damper rail lift: a thump of 30-200 Hz through the trap work and case,
    and the open strings excited faintly (a whoosh of bandpassed noise)."""
    rng = np.random.RandomState(3000 + piano.number)
    n = frames(0.6)
    t = np.arange(n) / RATE
    thump = modes(t, [38.0, 62.0, 95.0, 140.0], [0.08, 0.06, 0.045, 0.03], [1.0, 0.8, 0.6, 0.4],
                  rng.uniform(0, 2 * math.pi, 4))
    thump += 0.3 * shaped_noise(rng, n, 30.0, 200.0) * envelope(t, 0.002, 0.03)
    chans = []
    for _ in range(2):
        whoosh = 0.12 * shaped_noise(rng, n, 200.0, 2000.0, -3.0) * envelope(t, 0.03, 0.25)
        chans.append(fade_in(fade_end(thump + whoosh)))
    return normalise(np.stack(chans, axis=1), 0.9)


def pedal_up(piano):
    """All dampers land at once: a smaller thump and many release chuffs
    spread over the first 25 ms."""
    rng = np.random.RandomState(4000 + piano.number)
    n = frames(0.5)
    t = np.arange(n) / RATE
    thump = 0.6 * modes(t, [55.0, 90.0, 150.0], [0.05, 0.04, 0.025], [1.0, 0.7, 0.4],
                        rng.uniform(0, 2 * math.pi, 3))
    chans = []
    for _ in range(2):
        landing = np.zeros(n)
        for start in np.sort(rng.uniform(0.0, 0.025, 40)):
            s = int(start * RATE)
            tt = t[: n - s]
            landing[s:] += 0.08 * shaped_noise(rng, n - s, 150.0, 1500.0, -4.0) * envelope(tt, 0.003, 0.015)
        chans.append(fade_in(fade_end(thump + landing)))
    return normalise(np.stack(chans, axis=1), 0.9)


def rattle_table(piano):
    """The buzz of a rattle strip against the strings: a short noisy tick
    with two metallic modes."""
    rng = np.random.RandomState(5000 + piano.number)
    n = frames(0.04)
    t = np.arange(n) / RATE
    tick = shaped_noise(rng, n, 1000.0, 8000.0) * envelope(t, 0.0003, 0.004)
    tick += modes(t, [2500.0, 3700.0], [0.010, 0.007], [0.8, 0.6], rng.uniform(0, 2 * math.pi, 2))
    return fade_end(normalise(tick, 0.9))


def fmt(v):
    return ("%.6g" % v)


def write_wav(path, samples):
    """16-bit PCM at RATE; samples is (frames,) or (frames, channels)."""
    x = np.asarray(samples, dtype=float)
    if x.ndim == 1:
        x = x[:, None]
    pcm = np.clip(np.round(x * 32767.0), -32768, 32767).astype("<i2")
    tmp = path + ".tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(x.shape[1])
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    os.replace(tmp, path)


def items(piano, folder):
    """Writes the piano's items into folder/<name>-samples/ and returns
    (item lines, regionList text)."""
    sub = "%s-samples" % piano.name
    os.makedirs(os.path.join(folder, sub), exist_ok=True)
    lines = []

    def put(kind, ident, name, data, gain):
        rel = "%s/%s.wav" % (sub, name)
        write_wav(os.path.join(folder, rel), data)
        lines.append("item = %d %d %s %s" % (kind, ident, rel, fmt(gain)))

    for midi in range(21, 109):
        put(KIND_ATTACK, midi, "attack-%03d" % midi, attack_layer(piano, midi), GAIN_ATTACK)
    release, regions = release_noise(piano)
    put(KIND_RELEASE, 0, "release", release, GAIN_RELEASE)
    put(KIND_PEDAL_DOWN, 0, "pedal-down", pedal_down(piano), GAIN_PEDAL)
    put(KIND_PEDAL_UP, 0, "pedal-up", pedal_up(piano), GAIN_PEDAL)
    put(KIND_RATTLE, 0, "rattle", rattle_table(piano), GAIN_RATTLE)
    return lines, regions
