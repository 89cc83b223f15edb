#!/usr/bin/env python3
"""Draws the realism report's measurements with their bands as PNG plots.

Usage: plot_realism.py REPORT.csv OUTPUT_FOLDER

REPORT.csv is what `kelm-realism --csv` writes. One plot per per-key metric
(tuning against the stretched target, inharmonicity against the published
curve, late T60 against the register bands), each instrument a line and the
band shaded, and one plot of the single-figure rows (brightness and level from
pianissimo to fortissimo, sympathetic strings) against their bands.
"""

import csv
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

PER_KEY = (
    ("f0", "f0 against the stretched target (cents)", False),
    ("B", "inharmonicity / published curve", True),
    ("T60", "late T60 of the fundamental (s)", True),
)
SINGLE = ("centroid", "dynamics", "sympathetic")


def read(path):
    rows = []
    with open(path, newline="", encoding="ascii") as fh:
        for r in csv.DictReader(fh):
            for key in ("value", "low", "high"):
                r[key] = float(r[key])
            r["note"] = int(r["note"])
            rows.append(r)
    return rows


def per_key(rows, metric, title, log, folder):
    fig, ax = plt.subplots(figsize=(8, 4.5))
    instruments = sorted({r["instrument"] for r in rows})
    for i, name in enumerate(instruments):
        mine = sorted((r for r in rows if r["instrument"] == name and r["metric"] == metric), key=lambda r: r["note"])
        if not mine:
            continue
        notes = [r["note"] for r in mine]
        colour = "C%d" % i
        ax.fill_between(notes, [r["low"] for r in mine], [min(r["high"], 1e3) for r in mine], color=colour,
                        alpha=0.12, step="mid")
        # A decay that found no falling slope is written as 1000 s: a gap here.
        values = [r["value"] if r["value"] < 1e3 else float("nan") for r in mine]
        ax.plot(notes, values, "o-", color=colour, label=name)
    ax.set_xlabel("MIDI note")
    ax.set_title(title)
    if log:
        ax.set_yscale("log")
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "realism-%s.png" % metric), dpi=100)
    plt.close(fig)


def single(rows, folder):
    fig, axes = plt.subplots(1, len(SINGLE), figsize=(10, 3.8))
    for ax, metric in zip(axes, SINGLE):
        mine = [r for r in rows if r["metric"] == metric]
        names = [r["instrument"] for r in mine]
        ax.bar(range(len(mine)), [r["value"] for r in mine], color=["C%d" % i for i in range(len(mine))])
        if mine:
            ax.axhspan(mine[0]["low"], min(mine[0]["high"], max(r["value"] for r in mine) * 1.2), color="green",
                       alpha=0.12)
            ax.set_ylabel(mine[0]["unit"])
        ax.set_xticks(range(len(mine)))
        ax.set_xticklabels(names, rotation=20, fontsize=8)
        ax.set_title(metric)
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "realism-figures.png"), dpi=100)
    plt.close(fig)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: plot_realism.py REPORT.csv OUTPUT_FOLDER\n")
        return 2
    rows = read(argv[1])
    os.makedirs(argv[2], exist_ok=True)
    for metric, title, log in PER_KEY:
        per_key(rows, metric, title, log, argv[2])
    single(rows, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
