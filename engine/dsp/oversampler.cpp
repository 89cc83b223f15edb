#include "dsp/oversampler.h"

#include <algorithm>
#include <cstring>

#include "bas/error.h"
#include "dsp/filter.h"
#include "dsp/interleaved_sample_data.h"

namespace kelm {

namespace {
constexpr uint32_t kHistory = 8; // interpolator inputs per channel
constexpr uint32_t kDecimatorHistory = 28; // oversampled inputs the decimator looks back
} // namespace

namespace {

// The filter is the same for every oversampler: designed once, on first use.
struct DesignedTaps {
    float taps[32] = {};
    DesignedTaps()
    {
        // Frequencies relative to the oversampled Nyquist: the pass band ends at 0.68
        // of the base-rate Nyquist, the images of the base band weigh 100 times more.
        constexpr uint32_t n = OversamplerX4::kTaps;
        const DoubleVec edges{0, 0.17, 0.24, 0.4, 0.4, 0.6, 0.6, 0.9, 0.9, 1.0};
        const DoubleVec amplitudes{1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        const DoubleVec weights{1, 1, 100, 1, 100};
        const DoubleVec h = firLeastSquares(int(n) - 1, edges, amplitudes, weights);
        const DoubleVec window = kaiserWindow(n, 2.0);
        if (KELM_CHECK(h.size() == n && window.size() == n))
            for (uint32_t k = 0; k < n; ++k) taps[k] = float(h[k] * window[k]);
    }
};

} // namespace

void OversamplerX4::setup(uint32_t channels)
{
    if (channels == channels_) return;
    channels_ = channels;
    if (channels == 0) {
        state_.release();
        return;
    }
    static const DesignedTaps designed;
    static_assert(sizeof designed.taps == sizeof taps_);
    std::memcpy(taps_, designed.taps, sizeof taps_);
    state_.resize(size_t(channels) * kStatePerChannel);
    clear();
}

void OversamplerX4::clear()
{
    if (state_.size) state_.fill(0.0f);
}

void OversamplerX4::process(const float* in, float* out, uint32_t frames, bool down)
{
    // Each channel runs over a work line on the stack: its history, then a chunk
    // of its input, so that the filter reads one straight array.
    constexpr uint32_t kChunk = 256;
    alignas(16) float line[kDecimatorHistory + 4 * kChunk];
    const uint32_t nc = channels_;
    for (uint32_t c = 0; c < nc; ++c) {
        float* hist = state_.data + size_t(c) * kHistory;
        float* dec = state_.data + size_t(nc) * kHistory + size_t(c) * 32;
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = std::min(frames - done, kChunk);
            if (!down) {
                // Output 4m + j = sum_i h[4i + j] * 4 x[m - 1 - i]: the zero-stuffed,
                // gained input through the filter, four oversampled frames late.
                std::memcpy(line, hist, kHistory * sizeof(float));
                for (uint32_t m = 0; m < n; ++m) line[kHistory + m] = 4.0f * in[size_t(done + m) * nc + c];
                for (uint32_t m = 0; m < n; ++m) {
                    const float* x = line + m + kHistory - 1; // x[m - 1]
                    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                    for (uint32_t i = 0; i < kHistory; ++i)
                        for (uint32_t j = 0; j < 4; ++j) acc[j] += taps_[4 * i + j] * x[-int(i)];
                    for (uint32_t j = 0; j < 4; ++j) out[(size_t(4) * (done + m) + j) * nc + c] = acc[j];
                }
                std::memcpy(hist, line + n, kHistory * sizeof(float));
            } else {
                // y[m] = sum_k h[k] x[4m - 28 + k]: the filtered input at oversampled
                // frame 4m + 2. `dec` holds the 28 inputs before this chunk.
                std::memcpy(line, dec, kDecimatorHistory * sizeof(float));
                for (uint32_t k = 0; k < 4 * n; ++k) line[kDecimatorHistory + k] = in[(size_t(4) * done + k) * nc + c];
                for (uint32_t m = 0; m < n; ++m) {
                    const float* x = line + 4 * m;
                    float acc = 0.0f;
                    for (uint32_t k = 0; k < kDecimatorHistory + 4; ++k) acc += taps_[k] * x[k];
                    out[size_t(done + m) * nc + c] = acc;
                }
                std::memcpy(dec, line + 4 * n, kDecimatorHistory * sizeof(float));
            }
            done += n;
        }
    }
}

bool OversamplerX4::process(const InterleavedSampleData& in, InterleavedSampleData& out, bool down)
{
    if (!KELM_CHECK(in.channelCount == channels_ && out.channelCount == channels_)) return false;
    const size_t inFrames = in.frameCount(), outFrames = out.frameCount();
    const size_t base = down ? outFrames : inFrames;
    if (!KELM_CHECK((down ? inFrames : outFrames) == 4 * base)) return false;
    process(in.samples.data, out.samples.data, uint32_t(base), down);
    return true;
}

} // namespace kelm
