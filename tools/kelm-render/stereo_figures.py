#!/usr/bin/env python3
"""The stereo image and the room of a render in a room, against the dry one.

Usage: stereo_figures.py DRY.wav ROOM.wav...

DRY.wav is kelm-render's dry render of a piece, each ROOM.wav the same piece
with --room (same instrument, rate and block). For each room it prints:
- side against mid energy (dB) and the correlation of the two channels at zero
  lag, of the whole render and of its wet signal alone: the render less the dry
  render at the room's dry gain, found per channel as their ratio over the 200
  frames after the first sound (before any reflection arrives);
- the shares of the whole render's correlation: dry with dry, wet with wet, and
  each channel's dry signal with the other channel's wet signal;
- the coherence of the two channels, 100 Hz to 8 kHz weighted by the mid
  signal's level (Welch, 4096 frames), of the whole render and of the wet one;
- the wet signal's energy per octave (63 Hz to 8 kHz) in dB against its total;
- the wet signal's decay per octave (125 Hz to 4 kHz, left channel) after the
  dry render has fallen 60 dB below its peak: Schroeder's backward integral,
  fitted from -5 to -25 dB.
"""

import sys

import numpy as np
from scipy import signal
from scipy.io import wavfile

OCTAVES = (63, 125, 250, 500, 1000, 2000, 4000, 8000)


def load(path):
    rate, x = wavfile.read(path)
    if x.dtype == np.int32:
        x = x / 2.0**31
    elif x.dtype == np.int16:
        x = x / 2.0**15
    if x.ndim != 2 or x.shape[1] != 2:
        sys.exit(f"{path}: not a stereo file")
    return rate, x.astype(np.float64)


def image(x):
    left, right = x[:, 0], x[:, 1]
    mid, side = left + right, left - right
    return (10 * np.log10(np.sum(side * side) / np.sum(mid * mid)),
            np.sum(left * right) / np.sqrt(np.sum(left * left) * np.sum(right * right)))


def coherence(x, rate):
    f, c = signal.coherence(x[:, 0], x[:, 1], fs=rate, nperseg=4096)
    _, p = signal.welch(x[:, 0] + x[:, 1], fs=rate, nperseg=4096)
    band = (f >= 100) & (f <= 8000)
    return np.sum(c[band] * p[band]) / np.sum(p[band])


def decay(x, rate, centre):
    sos = signal.butter(4, [centre / np.sqrt(2), centre * np.sqrt(2)], btype="band", fs=rate, output="sos")
    y = signal.sosfiltfilt(sos, x)
    e = np.cumsum((y * y)[::-1])[::-1]
    e = 10 * np.log10(e / e[0] + 1e-30)
    start, end = np.argmax(e < -5), np.argmax(e < -25)
    if end <= start + 10:
        return float("nan")
    return -60 / np.polyfit(np.arange(start, end) / rate, e[start:end], 1)[0]


def figures(dry_path, room_path):
    rate, dry = load(dry_path)
    room_rate, room = load(room_path)
    if room_rate != rate:
        sys.exit(f"{room_path}: {room_rate} Hz, the dry render has {rate} Hz")
    d = np.zeros_like(room)
    n = min(len(dry), len(room))
    d[:n] = dry[:n]
    onset = np.argmax(np.abs(d[:, 0]) > 1e-4)
    first = slice(onset, onset + 200)
    gain = np.array([np.sum(room[first, c] * d[first, c]) / np.sum(d[first, c] ** 2) for c in (0, 1)])
    d *= gain
    wet = room - d
    print(f"{room_path}: dry gain {gain[0]:.4f} {gain[1]:.4f}")
    for name, x in (("whole", room), ("wet", wet)):
        side_mid, corr = image(x)
        print(f"  {name}: side/mid {side_mid:.2f} dB, correlation {corr:.3f}, coherence {coherence(x, rate):.3f}")
    norm = np.sqrt(np.sum(room[:, 0] ** 2) * np.sum(room[:, 1] ** 2))
    print("  shares of the correlation: dry %.3f, wet %.3f, dry with wet %.3f" % (
        np.sum(d[:, 0] * d[:, 1]) / norm, np.sum(wet[:, 0] * wet[:, 1]) / norm,
        np.sum(d[:, 0] * wet[:, 1] + wet[:, 0] * d[:, 1]) / norm))
    f, p = signal.welch(wet, fs=rate, nperseg=8192, axis=0)
    p = p.sum(axis=1)
    bands = " ".join("%d %.2f" % (b, 10 * np.log10(p[(f >= b / np.sqrt(2)) & (f < b * np.sqrt(2))].sum() / p.sum()))
                     for b in OCTAVES)
    print(f"  wet octaves (dB): {bands}")
    level = np.abs(d).max(axis=1)
    last = np.nonzero(level > level.max() * 1e-3)[0][-1]
    times = " ".join("%d %.2f" % (b, decay(wet[last:, 0], rate, b)) for b in OCTAVES[1:7])
    print(f"  wet decay after the last note (s): {times}")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    for room in sys.argv[2:]:
        figures(sys.argv[1], room)


if __name__ == "__main__":
    main()
