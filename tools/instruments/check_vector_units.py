#!/usr/bin/env python3
"""Checks that the instruments' and rooms' descriptions do not depend on the
processor: numpy picks vector code by what the processor offers (AVX-512 on one
machine, AVX2 on another), and a builder whose output moved with that would give
each machine other banks. Writes both descriptions again with every vector path
numpy may pick switched off and compares them with the build's, file by file.

Usage: check_vector_units.py BUILD_SOURCES_FOLDER SCRATCH_FOLDER
"""

import filecmp
import os
import shutil
import subprocess
import sys

import numpy.core._multiarray_umath as umath

HERE = os.path.dirname(os.path.abspath(__file__))
BUILDERS = (os.path.join(HERE, "make_instruments.py"), os.path.join(HERE, "..", "reverbs", "make_reverbs.py"))


def differing(left, right):
    """Relative paths of files that differ or exist on one side only."""
    cmp = filecmp.dircmp(left, right)
    out = [os.path.join(left, f) for f in cmp.left_only + cmp.right_only + cmp.funny_files]
    _, mismatch, errors = filecmp.cmpfiles(left, right, cmp.common_files, shallow=False)
    out += [os.path.join(left, f) for f in mismatch + errors]
    for sub in cmp.common_dirs:
        out += differing(os.path.join(left, sub), os.path.join(right, sub))
    return out


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    built, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    present = [f for f in umath.__cpu_dispatch__ if umath.__cpu_features__.get(f)]
    env = dict(os.environ, NPY_DISABLE_CPU_FEATURES=" ".join(present))
    for builder in BUILDERS:
        subprocess.run([sys.executable, builder, scratch], env=env, check=True, stdout=subprocess.DEVNULL)
    # Compare only what the builders wrote: the build's folder holds test variants too.
    bad = []
    for name in sorted(os.listdir(scratch)):
        a, b = os.path.join(built, name), os.path.join(scratch, name)
        if os.path.isdir(b):
            bad += differing(a, b) if os.path.isdir(a) else [a]
        elif not os.path.isfile(a) or not filecmp.cmp(a, b, shallow=False):
            bad.append(a)
    print("vector paths switched off: %s" % (" ".join(present) or "none on this processor"))
    for path in bad:
        print("differs without them: %s" % path)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
