/*
 * Turns microphone geometry and head angle into one first-order shelf per ear and runs the shelves
 * over interleaved audio. Coefficients are computed on the control side and travel in a payload;
 * the audio side copies them into two long-lived filters, so the filter memories outlast each
 * payload. The order is update, beginBlock, process, and process refuses a block until a payload
 * has been adopted.
 */
#include "eng/piano/head_filter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "bas/error.h"
#include "dsp/interleaved_sample_data.h"

namespace kelm {

namespace {
constexpr double kHeadFilterPi = 3.14159265358979323846;

bool shelfOf(double delta, const HeadFilterSettings& s, double* out)
{
    DoubleVec a, b;
    designHighShelf(delta * s.shelfScale, 2.0 / s.sampleRate * s.shelfFrequency, 1, a, b);
    if (!KELM_CHECK(a.size() == 2 && b.size() == 2)) return false;
    // The factor is ln(10)/20: delta 0.5 with levelScale 6 gives 3 dB, a gain of about 1.41. It
    // scales the numerator alone, because adoptShelf needs a leading denominator coefficient of 1.
    const double level = std::exp(delta * s.levelScale * 0.115129255);
    out[0] = a[0];
    out[1] = a[1];
    out[2] = b[0] * level;
    out[3] = b[1] * level;
    return true;
}

bool adoptShelf(const double* shelf, FirstOrderFilter& f)
{
    if (!KELM_CHECK(std::fabs(shelf[0] - 1.0) <= 1e-6)) return false;
    f.b0 = float(shelf[2]);
    f.b1 = float(shelf[3]);
    f.a1 = float(shelf[1]);
    return true;
}
} // namespace

HeadFilter::HeadFilter(RtUpdateContext* context)
    : RtUpdatable(context)
{
}

double HeadFilter::direction(const HeadFilterSettings& s)
{
    const double dx = s.cabinetWidth / 2.0 - (s.mic0x + s.mic1x) / 2.0;
    const double dy = s.cabinetLength / 2.0 - (s.mic0y + s.mic1y) / 2.0;
    const double len = std::hypot(dx, dy);
    if (len < 1e-6) return 0.0;
    const double ux = dx / len, uy = dy / len;
    const double vx = double(s.mic1x) - s.mic0x, vy = double(s.mic1y) - s.mic0y;
    // Dot over cross product of the microphone axis and the unit vector to the board. With the
    // board towards (0, 1), an axis of (0.2, 0) gives atan2(0, 0.2) = 0 and an axis of (0, 0.2)
    // gives pi/2.
    return std::atan2(vx * ux + vy * uy, vx * uy - vy * ux);
}

bool HeadFilter::update(const HeadFilterSettings& s, bool headImpulsesPresent)
{
    if (!KELM_CHECK(s.sampleRate > 0.0f)) return false;
    auto data = std::make_unique<Data>();
    data->enabled = s.headMode;
    data->antiClicks.setup(s.channels, s.sampleRate);
    if (data->enabled) {
        if (!KELM_CHECK(s.channels == 2)) return false;
        const double theta = direction(s);
        const double warped = theta - s.angleWarp * std::sin(2.0 * theta);
        const double alpha = float(double(s.headAngle) * kHeadFilterPi / 180.0);
        const double base = std::sin(alpha);
        // Subtracting base makes both deltas 0 when theta is 0, whatever the head angle. With no
        // warp, head angle 0 and theta pi/2, shelfA gets delta -1 and shelfB +1.
        if (!shelfOf(std::sin(alpha - warped) - base, s, data->shelfA)) return false;
        if (!shelfOf(std::sin(alpha + warped) - base, s, data->shelfB)) return false;
    }
    if (headImpulsesPresent) data->enabled = false;
    return setPayload(data.release());
}

void HeadFilter::beginBlock()
{
    Data* p = static_cast<Data*>(pendingPayload());
    if (p == nullptr) return;
    if (p->enabled && (!adoptShelf(p->shelfA, filterA) || !adoptShelf(p->shelfB, filterB))) return;
    if (const Data* q = static_cast<const Data*>(payload(0))) {
        // The suppressor state must be taken over before adopt(1) replaces the current payload; a
        // first payload has no predecessor to continue.
        p->antiClicks.copyState(q->antiClicks);
        if (p->enabled != q->enabled) p->antiClicks.arm(-1);
    }
    adopt(1);
}

bool HeadFilter::process(InterleavedSampleData& block)
{
    Data* d = static_cast<Data*>(payload(0));
    if (!KELM_CHECK(d != nullptr)) return false;
    if (resetPending) {
        filterA.reset();
        filterB.reset();
        d->antiClicks.reset();
        resetPending = false;
    }
    const uint32_t channels = block.channelCount;
    const size_t frames = block.frameCount();
    float* p = block.samples.data;
    if (d->enabled) {
        for (uint32_t c = 0; c < channels; ++c) {
            FirstOrderFilter& f = c % 2 == 0 ? filterA : filterB;
            if (f.b0 == 1.0f && f.b1 == f.a1) { // a shelf of 0 dB: the block passes bit for bit
                // Output equals input here, so both memories take the last sample and a later
                // audible shelf continues from it.
                if (frames > 0) f.x1 = f.y1 = p[(frames - 1) * channels + c];
                continue;
            }
            for (size_t n = 0; n < frames; ++n) {
                float& x = p[n * channels + c];
                x = f.process(x);
            }
        }
    }
    // The click suppressors run per channel, a stack-sized piece at a time (a
    // suppressor continues across pieces of at least two frames).
    if (frames >= 2 && d->antiClicks.size() == channels) {
        float piece[256];
        for (uint32_t c = 0; c < channels; ++c) {
            for (size_t at = 0; at < frames;) {
                size_t n = std::min<size_t>(256, frames - at);
                // 257 frames are split into 255 and 2 instead of 256 and 1.
                if (frames - at - n == 1) --n;
                for (size_t i = 0; i < n; ++i) piece[i] = p[(at + i) * channels + c];
                d->antiClicks[c].processChannel(piece, n, 1);
                for (size_t i = 0; i < n; ++i) p[(at + i) * channels + c] = piece[i];
                at += n;
            }
        }
    }
    return true;
}

} // namespace kelm
