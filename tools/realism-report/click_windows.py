#!/usr/bin/env python3
"""Where the click row's crest factors come from, note by note.

Usage: click_windows.py AUDIO_FOLDER [INSTRUMENT]...

AUDIO_FOLDER holds what `kelm-realism --audio` writes: NAME-notes.wav for each
of our instruments and recorded-notes.wav. For each instrument given (all
three by default) and for the recording it prints:
- the largest crest factors of the second difference in the report's 10 ms
  windows (laid from the first note's event, those within 60 dB of the
  loudest), with the note each window belongs to;
- the largest crest factor with the grid moved on by 0..9 ms: how much the
  figure owes to where the notes' onsets fall in their windows;
- per note, the time from the event to the first sample within 60 dB of the
  note's peak, and the crest factor of a window that holds that sample
  0..9 ms after its start;
- per note, the second difference's RMS level in each of the first 20 ms.
"""

import os
import sys

import numpy as np
from scipy.io import wavfile

# The side-by-side notes of kelm-realism (see realism_spectrograms.py).
NOTES = ("A0", "A1", "A2", "A3", "C4", "A4", "A5")
FIRST, STEP = 3.5, 9.5
INSTRUMENTS = ("concert-grand", "medium-grand", "upright")


def read(path):
    rate, x = wavfile.read(path)
    x = x.astype(np.float64)
    return rate, x if x.ndim == 1 else x.mean(axis=1)


def crest(x, start, length):
    """Peak over RMS of the second difference of x[start:start + length]."""
    seg = x[start - 1:start + length + 1]
    d2 = seg[2:] - 2.0 * seg[1:-1] + seg[:-2]
    rms = np.sqrt(np.mean(d2 * d2))
    return float(np.max(np.abs(d2)) / rms) if rms > 0 else 0.0


def grid(x, rate, offset):
    """(crest, start) of every window of the report's grid moved on by offset
    samples, those within 60 dB of the loudest."""
    window = int(0.01 * rate)
    start = int(FIRST * rate) + offset
    stop = int((FIRST + STEP * len(NOTES)) * rate)
    starts = np.arange(start, stop - window, window)
    power = np.array([np.sum(x[s:s + window] ** 2) for s in starts])
    keep = power >= power.max() * 1e-6
    return [(crest(x, s, window), s) for s in starts[keep]]


def note_of(sample, rate):
    k = int((sample / rate - FIRST) // STEP)
    return NOTES[k] if 0 <= k < len(NOTES) else "-", sample / rate - FIRST - STEP * k


def report(name, x, rate):
    window = int(0.01 * rate)
    ms = rate // 1000
    print("== %s" % name)
    windows = sorted(grid(x, rate, 0), reverse=True)
    print("largest windows:", ", ".join(
        "%.2f (%s +%.3f s)" % ((c,) + note_of(s, rate)) for c, s in windows[:5]))
    print("largest with the grid moved on 0..9 ms:",
          " ".join("%.2f" % max(grid(x, rate, k * ms))[0] for k in range(10)))
    for k, note in enumerate(NOTES):
        event = int((FIRST + STEP * k) * rate)
        seg = x[event:event + rate]
        first = event + int(np.argmax(np.abs(seg) > 1e-3 * np.max(np.abs(seg))))
        crests = [crest(x, first - q * ms, window) for q in range(10)]
        d2 = x[event + 1:event + 20 * ms + 1] - 2.0 * x[event:event + 20 * ms] + x[event - 1:event + 20 * ms - 1]
        level = np.sqrt(np.mean(d2.reshape(20, ms) ** 2, axis=1))
        level = 20.0 * np.log10(level / level.max() + 1e-12)
        print("  %s first sound %.2f ms; onset q ms into a window, q = 0..9: %s" % (
            note, (first - event) / rate * 1e3, " ".join("%.2f" % c for c in crests)))
        print("     second difference per ms of the first 20 (dB re its loudest): %s" % " ".join(
            "%.0f" % v for v in level))


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder = argv[1]
    for name in list(argv[2:] or INSTRUMENTS) + ["recorded"]:
        path = os.path.join(folder, "%s-notes.wav" % name)
        if not os.path.exists(path):
            print("%s: missing" % path, file=sys.stderr)
            continue
        rate, x = read(path)
        report(name, x, rate)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
