#!/usr/bin/env bash
# Renders the phrase and checks the file with sox and numpy: its format and
# length, its level, and that the opening chord's fundamentals are where the
# strings are tuned.
set -euo pipefail
render="$1"; dir="$2"
mkdir -p "$dir"
out="$dir/phrase.wav"
"$render" "$out"
[ "$(soxi -r "$out")" = 48000 ] && [ "$(soxi -c "$out")" = 2 ] && [ "$(soxi -b "$out")" = 24 ] \
  || { echo "unexpected format: $(soxi "$out")"; exit 1; }
[ "$(soxi -s "$out")" = 360000 ] || { echo "unexpected length $(soxi -s "$out")"; exit 1; }
/usr/bin/python3 - "$out" <<'PY'
import sys, wave, numpy as np
w = wave.open(sys.argv[1])
raw = np.frombuffer(w.readframes(w.getnframes()), dtype=np.uint8).reshape(-1, 3)
v = (raw[:, 0].astype(np.int32) | (raw[:, 1].astype(np.int32) << 8) | (raw[:, 2].astype(np.int32) << 16))
v = np.where(v >= 1 << 23, v - (1 << 24), v).reshape(-1, 2) / 8388608.0
peak = np.abs(v).max()
assert 0.69 < peak < 0.72, f"peak {peak}"
rate = 48000
# Every half second up to the end of the last note holds sound.
for k in range(12):
    seg = v[k * rate // 2:(k + 1) * rate // 2]
    assert np.sqrt((seg ** 2).mean()) > 1e-3, f"silent at {k / 2} s"
# Opening chord C3 G3 E4 C5 (stretched by under two cents): its fundamentals
# stand out of the spectrum.
seg = v[int(0.1 * rate):int(1.5 * rate)].sum(axis=1) * np.hanning(int(1.4 * rate))
spec = np.abs(np.fft.rfft(seg, 1 << 18))
freqs = np.fft.rfftfreq(1 << 18, 1 / rate)
for f0 in (130.81, 196.00, 329.63, 523.25):
    band = (freqs > f0 * 0.98) & (freqs < f0 * 1.02)
    near = freqs[band][np.argmax(spec[band])]
    floor = np.median(spec[(freqs > 60) & (freqs < 2000)])
    assert abs(near - f0) < 0.006 * f0, f"{f0}: peak at {near}"
    assert spec[band].max() > 30 * floor, f"{f0}: weak"
# The bass octave F1/F2 sits left of centre, the high figure right of it.
bass = v[int(3.8 * rate):int(4.5 * rate)]
assert (bass[:, 0] ** 2).sum() > (bass[:, 1] ** 2).sum()
print("phrase ok: peak %.3f" % peak)
PY
