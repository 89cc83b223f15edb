#!/usr/bin/env python3
"""Draws spectrograms of our pianos beside the recorded grand, note by note.

Usage: realism_spectrograms.py AUDIO_FOLDER OUTPUT_FOLDER [INSTRUMENT]...

AUDIO_FOLDER holds what `kelm-realism --audio` writes: NAME-notes.wav for each
of our instruments and recorded-notes.wav, the same notes on the recorded
grand. For A1, C4 and A5, and the tenor's A2 struck at velocity 110 (A2-110,
from the brightness sweep: held 0.3 s), for every instrument given (all three
by default) one PNG, OUTPUT_FOLDER/NAME-NOTE.png: our render above the
recording's, the strike (its first 3 s, 0.7 s for A2-110) on the left and the
key release (0.3 s before to 1 s after) on the right, 0-8 kHz, each row in dB
below its own loudest bin.
"""

import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy.io import wavfile  # noqa: E402
from scipy.signal import spectrogram  # noqa: E402

# The side-by-side notes of kelm-realism: A0, A1, A2, A3, C4, A4, A5 from
# 3.5 s (after the pedal's figure), each held 8 s, one every 9.5 s.
NOTES = ("A0", "A1", "A2", "A3", "C4", "A4", "A5")
FIRST, HOLD, STEP = 3.5, 8.0, 9.5
DRAWN = ("A1", "C4", "A5", "A2-110")
# Then a fortissimo C4 (2 s), and the brightness sweep: every third key from
# A0 at velocity 110, one a second, each held 0.3 s.
SWEEP_FIRST, SWEEP_HOLD = FIRST + len(NOTES) * STEP + 2.0, 0.3
SWEPT = {"A2-110": SWEEP_FIRST + (45 - 21) // 3}
INSTRUMENTS = ("concert-grand", "medium-grand", "upright")


def read(path):
    rate, x = wavfile.read(path)
    x = x.astype(np.float64)
    return rate, x if x.ndim == 1 else x.mean(axis=1)


def panel(ax, x, rate, start, stop, title):
    seg = x[int(start * rate):int(stop * rate)]
    f, t, s = spectrogram(seg, rate, window="hann", nperseg=1024, noverlap=896)
    keep = f <= 8000
    db = 10 * np.log10(s[keep] + 1e-20)
    db -= db.max()
    ax.pcolormesh(t + start, f[keep], db, vmin=-90, vmax=0, shading="auto", cmap="magma")
    ax.set_title(title, fontsize=9)
    ax.set_ylabel("Hz")


def draw(ours, recorded, rate, name, note, folder):
    if note in SWEPT:
        onset, release, strike = SWEPT[note], SWEPT[note] + SWEEP_HOLD, 0.7
    else:
        onset = FIRST + NOTES.index(note) * STEP
        release, strike = onset + HOLD, 3.0
    fig, axes = plt.subplots(2, 2, figsize=(11, 6), sharey=True)
    for row, (x, who) in enumerate(((ours, name), (recorded, "recorded grand"))):
        panel(axes[row][0], x, rate, onset - 0.05, onset + strike, "%s %s: strike" % (who, note))
        panel(axes[row][1], x, rate, release - 0.3, release + 1.0, "%s %s: key release" % (who, note))
    for ax in axes[1]:
        ax.set_xlabel("s")
    fig.tight_layout()
    path = os.path.join(folder, "%s-%s.png" % (name, note))
    fig.savefig(path, dpi=80)
    plt.close(fig)
    return path


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    audio, folder = argv[1], argv[2]
    names = argv[3:] or INSTRUMENTS
    os.makedirs(folder, exist_ok=True)
    rate, recorded = read(os.path.join(audio, "recorded-notes.wav"))
    for name in names:
        r, ours = read(os.path.join(audio, "%s-notes.wav" % name))
        if r != rate:
            sys.stderr.write("%s: %d Hz against the recording's %d Hz\n" % (name, r, rate))
            return 1
        for note in DRAWN:
            print(draw(ours, recorded, rate, name, note, folder))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
