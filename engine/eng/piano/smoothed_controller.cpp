/*
 * Turns a target set once per block into a smooth signal with one value per sample. configure
 * works out how much each recent target counts at each sample of a block and hands the tables over
 * as a payload, which adoptPayload takes up. process shifts the target into a history, mixes the
 * history with the weights and limits how fast the result may fall. The steady and outputFilled
 * flags spare that work while nothing changes.
 */
#include "eng/piano/smoothed_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bas/error.h"

namespace kelm {

SmoothedControler::SmoothedControler(RtUpdateContext* context)
    : RtUpdatable(context)
{
}

bool SmoothedControler::configure(float x, uint32_t d, uint32_t c)
{
    // A factor of 1 or more would hold the last peak for good.
    x = std::min(x, 0.999999f);
    // A zero window would weigh every target 0 and hold the output at 0.
    d = std::max<uint32_t>((d + 7) / 8 * 8, 8);
    if (!KELM_CHECK(c > 0 && d % 4 == 0)) return false;
    if (lastPayload() != nullptr && d == windowLength && c == blockLength && x == releaseFactor) return true;

    auto data = std::make_unique<Data>();
    // With d = 1000 and c = 256, w is 3. The w + 2 block-long ranges at sample i then span 1024 +
    // i window positions, enough for all 1000, so the weights at each sample sum to 1.
    const uint32_t w = d / c;
    data->windowBlocks = w;
    data->blockLength = c;
    data->releaseFactor = x;
    data->history.resize(w + 2);
    data->history.fill(0.0f);
    data->weights.resize(size_t(c) * (w + 2));
    data->weights.fill(0.0f);
    data->output.channelCount = 1;
    data->output.samples.resize(c);
    data->output.samples.fill(0.0f);

    // The window, ends at 1/1000 of the centre, scaled to a sum of 1.
    std::vector<double> g(d);
    const double m = (double(d) - 1.0) / 2.0;
    double sum = 0.0;
    for (uint32_t i = 0; i < d; ++i) {
        const double t = (double(i) - m);
        // At both ends t * t equals m * m, which leaves exp(-ln 1000) = 1/1000.
        g[i] = std::exp(-6.9077554 * t * t / (m * m));
        sum += g[i];
    }
    for (double& v : g) v /= sum;
    // Weight of the target set k blocks ago at sample i: the window's mass over
    // one block, shifted by k blocks and i samples.
    for (uint32_t k = 0; k < w + 2; ++k) {
        for (uint32_t i = 0; i < c; ++i) {
            const int64_t at = int64_t(k) * c + i;
            // For k = 0 and i = 0 the range is empty: a new target starts to count at the second
            // sample of its block.
            const int64_t from = std::max<int64_t>(at - c, 0), to = std::min<int64_t>(at, d);
            double s = 0.0;
            for (int64_t j = from; j < to; ++j) s += g[size_t(j)];
            data->weights.data[size_t(k) * c + i] = float(s);
        }
    }
    // The members change only once the payload is accepted, so after a failure the next call does
    // not take the configuration for unchanged.
    if (!setPayload(data.release())) return false;
    windowLength = d;
    blockLength = c;
    releaseFactor = x;
    return true;
}

void SmoothedControler::adoptPayload()
{
    Data* fresh = static_cast<Data*>(pendingPayload());
    if (fresh == nullptr) return;
    // Starts as if the target had been held all along; a zeroed history would make the output dip.
    fresh->history.fill(target);
    steady = false;
    outputFilled = false;
    adopt(1);
}

const float* SmoothedControler::output() const
{
    const Data* d = static_cast<const Data*>(payload(0));
    return d ? d->output.samples.data : nullptr;
}

bool SmoothedControler::process(uint32_t c)
{
    Data* d = static_cast<Data*>(payload(0));
    if (!KELM_CHECK(d != nullptr)) return false;
    if (resetPending) {
        steady = outputFilled = false;
        target = 0.0f;
        d->history.fill(0.0f);
        value = 0.0f;
        resetPending = false;
    }
    if (!KELM_CHECK(c == d->blockLength)) return false;
    const uint32_t entries = d->windowBlocks + 2;
    float* h = d->history.data;
    float* out = d->output.samples.data;
    if (!steady && std::all_of(h, h + entries, [&](float v) { return v == target; })) steady = true;
    if (steady) {
        if (!outputFilled) {
            std::fill(out, out + c, target);
            outputFilled = true;
        }
    } else {
        outputFilled = false;
        std::memmove(h + 1, h, sizeof(float) * (entries - 1));
        h[0] = target;
        if (!KELM_CHECK(d->weights.size == size_t(c) * entries)) return false;
        for (uint32_t i = 0; i < c; ++i) {
            float s = 0.0f;
            for (uint32_t k = 0; k < entries; ++k) s += d->weights.data[size_t(k) * c + i] * h[k];
            out[i] = s;
        }
    }
    // Ends the release at 0 instead of letting the products shrink into denormals.
    float v = value < 1e-5f ? 0.0f : value;
    for (uint32_t i = 0; i < c; ++i) {
        v *= d->releaseFactor;
        out[i] = std::max(out[i], v);
        v = out[i];
    }
    // The release may have lifted samples above the target, so a steady block is filled again
    // until the value settles.
    if (v != value) outputFilled = false;
    value = v;
    return true;
}

} // namespace kelm
