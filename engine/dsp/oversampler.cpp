#include "dsp/oversampler.h"

#include <cstring>

#include "bas/error.h"
#include "dsp/filter.h"
#include "dsp/interleaved_sample_data.h"

namespace kelm {

namespace {
constexpr uint32_t kHistory = 8; // interpolator inputs per channel
constexpr uint32_t kDecimatorHistory = 28; // oversampled inputs the decimator looks back
} // namespace

void OversamplerX4::setup(uint32_t channels)
{
    if (channels == channels_) return;
    channels_ = channels;
    if (channels == 0) {
        state_.release();
        return;
    }
    // Frequencies relative to the oversampled Nyquist: the pass band ends at 0.68
    // of the base-rate Nyquist, the images of the base band weigh 100 times more.
    const DoubleVec edges{0, 0.17, 0.24, 0.4, 0.4, 0.6, 0.6, 0.9, 0.9, 1.0};
    const DoubleVec amplitudes{1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const DoubleVec weights{1, 1, 100, 1, 100};
    const DoubleVec h = firLeastSquares(int(kTaps) - 1, edges, amplitudes, weights);
    const DoubleVec window = kaiserWindow(kTaps, 2.0);
    std::memset(taps_, 0, sizeof taps_);
    if (KELM_CHECK(h.size() == kTaps && window.size() == kTaps))
        for (uint32_t k = 0; k < kTaps; ++k) taps_[k] = float(h[k] * window[k]);
    state_.resize(size_t(channels) * kStatePerChannel);
    clear();
}

void OversamplerX4::clear()
{
    if (state_.size) state_.fill(0.0f);
}

void OversamplerX4::process(const float* in, float* out, uint32_t frames, bool down)
{
    const uint32_t nc = channels_;
    for (uint32_t c = 0; c < nc; ++c) {
        float* hist = state_.data + size_t(c) * kHistory;
        float* dec = state_.data + size_t(nc) * kHistory + size_t(c) * 32;
        if (!down) {
            // Output 4n + j = sum_i h[4i + j] * 4 x[n - 1 - i]: the zero-stuffed,
            // gained input through the filter, four oversampled frames late.
            for (uint32_t n = 0; n < frames; ++n) {
                for (uint32_t j = 0; j < 4; ++j) {
                    float acc = 0.0f;
                    for (uint32_t i = 0; i < kHistory; ++i) acc += taps_[4 * i + j] * hist[kHistory - 1 - i];
                    out[(size_t(4) * n + j) * nc + c] = acc;
                }
                std::memmove(hist, hist + 1, (kHistory - 1) * sizeof(float));
                hist[kHistory - 1] = 4.0f * in[size_t(n) * nc + c];
            }
        } else {
            // y[n] = sum_k h[k] x[4n - 28 + k]: the filtered input at oversampled
            // frame 4n + 2. `dec` holds x[4n - 28 .. 4n - 1], oldest first.
            for (uint32_t n = 0; n < frames; ++n) {
                const float* x = in + size_t(4) * n * nc + c;
                float acc = 0.0f;
                for (uint32_t k = 0; k < kDecimatorHistory; ++k) acc += taps_[k] * dec[k];
                for (uint32_t k = 0; k < 4; ++k) acc += taps_[kDecimatorHistory + k] * x[size_t(k) * nc];
                out[size_t(n) * nc + c] = acc;
                std::memmove(dec, dec + 4, (kDecimatorHistory - 4) * sizeof(float));
                for (uint32_t k = 0; k < 4; ++k) dec[kDecimatorHistory - 4 + k] = x[size_t(k) * nc];
            }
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
