#!/usr/bin/env python3
"""How far two realism reports lie from the recorded grand, figure by figure.

Usage: compare_realism.py BEFORE.csv AFTER.csv

Both files are kelm-realism --csv output. For every instrument and every row
measured beside the recording it prints the figure's distance from the
recording before and after: the mean over the figure's notes of |ln(ours /
recorded)| for the rows banded as a ratio of the recording's (brightness,
centroid, richness, beating swing), and of |ours - recorded| for the rest
(levels in dB, rise in ms); for the clicks, held to no more than the
recording's, only what lies above it (the crest's log ratio, the windows
counted). Beside it the notes that
came closer and farther, and "ok" when the figure is at least as close as
before. It also lists every hard row inside its band before and outside it
after. Exit status 0 when every held figure is at least as close and no hard
row left its band, 1 otherwise.
"""

import csv
import math
import sys
from collections import defaultdict

RATIO_ROWS = {"brightness-110", "brightness-60", "centroid-200ms", "richness-2s", "beating-swing"}
# The figures held beside the recording: the onset's brightness, the richness
# at 2 s, the beating swing and the clicks. The others are printed only (the
# soft brightness; the rise, release and pedal rows are held to bands of their
# own, not to the recording).
HELD = {"brightness-110", "centroid-200ms", "richness-2s", "beating-swing", "click-crest", "click-windows"}


def load(path):
    rows = {}
    with open(path, newline="") as f:
        for r in csv.DictReader(f):
            rows[(r["instrument"], r["metric"], r["note"])] = r
    return rows


def distance(metric, value, recorded):
    if metric == "click-crest":
        # A smoother signal than the recording's is no click: only a crest
        # above the recording's counts.
        return max(0.0, math.log(value / recorded)) if value > 0 and recorded > 0 else 0.0
    if metric == "click-windows":
        return max(0.0, value - recorded)
    if metric in RATIO_ROWS:
        if value <= 0 or recorded <= 0:
            return abs(value - recorded)
        return abs(math.log(value / recorded))
    return abs(value - recorded)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    before, after = load(argv[1]), load(argv[2])
    figures = defaultdict(list)
    left = []
    for key, b in before.items():
        a = after.get(key)
        if a is None:
            continue
        if b["hard"] == "1" and b["pass"] == "1" and a["pass"] != "1":
            left.append("%s %s %s: %s -> %s [%s..%s]" % (key + (b["value"], a["value"], a["low"], a["high"])))
        if not b["recorded"] or not a["recorded"]:
            continue
        rec, vb, va = float(b["recorded"]), float(b["value"]), float(a["value"])
        figures[(key[0], key[1])].append((distance(key[1], vb, rec), distance(key[1], va, rec)))
    good = not left
    print("%-14s %-16s %10s %10s %8s  %s" % ("instrument", "figure", "before", "after", "closer/farther", ""))
    for (instrument, metric), pairs in sorted(figures.items()):
        db = sum(p[0] for p in pairs) / len(pairs)
        da = sum(p[1] for p in pairs) / len(pairs)
        closer = sum(1 for p in pairs if p[1] < p[0] - 1e-12)
        farther = sum(1 for p in pairs if p[1] > p[0] + 1e-12)
        ok = da <= db + 1e-12
        held = metric in HELD
        good = good and (ok or not held)
        mark = ("ok" if ok else "FARTHER") if held else ("(printed only)" if ok else "(printed only, farther)")
        print("%-14s %-16s %10.4f %10.4f %5d/%-5d %s" % (instrument, metric, db, da, closer, farther, mark))
    for line in left:
        print("hard row out:", line)
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
