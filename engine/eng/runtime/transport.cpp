/*
 * Turns elapsed seconds into a bar-aligned musical position and carries tempo and signature
 * settings into it. New settings are clamped, compared with the last payload and published if they
 * differ; adoption copies them into the transport that later advances read. Beat queries measure
 * from barStart, so advance moves position and barStart together, splitting a step at the bar line
 * when a signature change is waiting.
 */
#include "eng/runtime/transport.h"

#include <algorithm>
#include <cmath>

namespace kelm {

uint64_t Transport::barLength() const
{
    if (!hasValidSignature()) return 0;
    // In 3/4 this gives 3 x 2^32 / 4 = 3221225472, three quarters of a whole note.
    return (uint64_t(beatsPerBar) << 32) / uint64_t(beatUnit);
}

int32_t Transport::beatIndex() const
{
    if (beatUnit < 1) return 0;
    return int32_t(((position - barStart) * uint64_t(beatUnit)) >> 32);
}

double Transport::beatFraction() const
{
    if (beatUnit < 1) return 0.0;
    return double(position - barStart) * double(beatUnit) * (1.0 / 4294967296.0) - double(beatIndex());
}

void Transport::advance(double x)
{
    if (!(x > 0.0) || !std::isfinite(x)) return;
    // A transport without a tempo or a signature stands still.
    if (!(tempo > 0.0) || !std::isfinite(tempo) || !hasValidSignature()) {
        elapsed += x;
        return;
    }
    // A broken pending signature is ignored, so barLength stays above zero for the division below.
    const bool pendingValid = pendingBeatsPerBar >= 1 && pendingBeatUnit >= 1;
    while (x > 0.0) {
        const uint64_t d = uint64_t(tempo * x * kWholeNotesPerQuarterMinuteSecond);
        const uint64_t diff = position - barStart;
        const uint64_t h = barLength();
        if (pendingValid && (pendingBeatsPerBar != beatsPerBar || pendingBeatUnit != beatUnit)) {
            if (diff == 0) {
                beatsPerBar = pendingBeatsPerBar;
                beatUnit = pendingBeatUnit;
            } else if (diff + d >= h) {
                barStart += h;
                barCount += 1;
                position = barStart;
                // Quarter notes left in the bar, as seconds: in 4/4 at tempo 120, three quarters
                // in, (4 - 3) x 60 / 120 = 0.5 s. Any rest of x goes round the loop again, where
                // diff is 0 and the new signature is taken.
                const double toBarLine = (4.0 * beatsPerBar / beatUnit - double(diff) * (1.0 / 1073741824.0)) * 60.0 / tempo;
                elapsed += toBarLine;
                x -= toBarLine;
                continue;
            }
        }
        elapsed += x;
        const uint64_t e = diff + d;
        const uint64_t bars = e / h;
        const uint64_t oldBarStart = barStart;
        barCount += int32_t(bars);
        barStart += h * bars;
        position = oldBarStart + e;
        return;
    }
}

ClockSettings InternalClock::clamp(const ClockSettings& s)
{
    ClockSettings c = s;
    // Checked first because NaN passes through min and max unchanged; an infinite tempo also
    // becomes 120, not kMaxTempo.
    if (!std::isfinite(c.tempo)) c.tempo = 120.0f;
    c.tempo = std::min(std::max(c.tempo, kMinTempo), kMaxTempo);
    c.beatsPerBar = std::min(std::max(c.beatsPerBar, 1), kMaxSignature);
    c.beatUnit = std::min(std::max(c.beatUnit, 1), kMaxSignature);
    return c;
}

bool InternalClock::applyModel(const ClockSettings& settings)
{
    const ClockSettings s = clamp(settings);
    if (const auto* last = static_cast<const Data*>(lastPayload()))
        if (last->tempo == s.tempo && last->beatsPerBar == s.beatsPerBar && last->beatUnit == s.beatUnit) return true;
    auto* d = new Data;
    d->tempo = s.tempo;
    d->beatsPerBar = s.beatsPerBar;
    d->beatUnit = s.beatUnit;
    return setPayload(d);
}

void InternalClock::adoptPayload()
{
    if (!pendingPayload()) return;
    adopt(1);
    const auto* d = static_cast<const Data*>(payload(0));
    transport.tempo = d->tempo;
    // The bar start stays put, so the position can lie past the end of a shorter new bar until the
    // next advance divides it out.
    if (d->beatsPerBar != transport.beatsPerBar || d->beatUnit != transport.beatUnit) {
        transport.beatsPerBar = transport.pendingBeatsPerBar = d->beatsPerBar;
        transport.beatUnit = transport.pendingBeatUnit = d->beatUnit;
    }
}

} // namespace kelm
