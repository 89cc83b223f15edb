#include "dsp/oversampler_x4.h"

#include "bas/error.h"
#include "dsp/filter.h"

namespace kelm {

void OversamplerX4::setup(uint32_t channels)
{
    if (channels == channels_) return;
    channels_ = channels;
    if (taps_[15] == 0.0f) {
        // Frequencies relative to the oversampled Nyquist frequency: the passband
        // ends at 0.68 of the base rate's Nyquist frequency and the bands around
        // the images of the base rate weigh a hundred times more.
        const DoubleVec edges = {0, 0.17, 0.24, 0.4, 0.4, 0.6, 0.6, 0.9, 0.9, 1.0};
        const DoubleVec amplitudes = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        const DoubleVec weights = {1, 1, 100, 1, 100};
        const DoubleVec h = firLeastSquares(int(kTaps) - 1, edges, amplitudes, weights);
        const DoubleVec w = kaiserWindow(kTaps, 2.0);
        if (KELM_CHECK(h.size() == kTaps && w.size() == kTaps))
            for (uint32_t k = 0; k < kTaps; ++k) taps_[k] = float(h[k] * w[k]);
        taps_[31] = 0.0f;
    }
    state_.resize(size_t(channels) * kStatePerChannel);
    clear();
}

void OversamplerX4::clear()
{
    if (state_.data) simdZero(state_.data, state_.vectors);
}

void OversamplerX4::process(const float* in, float* out, uint32_t frames, bool down)
{
    const uint32_t nc = channels_;
    for (uint32_t c = 0; c < nc; ++c) {
        float* history = state_.data + size_t(c) * kStatePerChannel;
        if (!down) {
            // history[0..7]: the last eight inputs times 4, newest last.
            for (uint32_t n = 0; n < frames; ++n) {
                for (uint32_t j = 0; j < 4; ++j) {
                    float acc = 0.0f;
                    for (uint32_t i = 0; i < 8; ++i) acc += taps_[4 * i + j] * history[7 - i];
                    out[(size_t(4) * n + j) * nc + c] = acc;
                }
                for (uint32_t i = 0; i < 7; ++i) history[i] = history[i + 1];
                history[7] = 4.0f * in[size_t(n) * nc + c];
            }
        } else {
            // past[0..27]: the last 28 oversampled inputs, oldest first.
            float* past = history + 8;
            for (uint32_t n = 0; n < frames; ++n) {
                const float* x = in + size_t(4) * n * nc + c;
                // y[n] = sum h[k] x[4n - 28 + k]: k < 28 from the past, k = 28..31
                // from this group of four.
                float acc = 0.0f;
                for (uint32_t k = 0; k < 28; ++k) acc += taps_[k] * past[k];
                for (uint32_t k = 0; k < 4; ++k) acc += taps_[28 + k] * x[size_t(k) * nc];
                out[size_t(n) * nc + c] = acc;
                for (uint32_t k = 0; k < 24; ++k) past[k] = past[k + 4];
                for (uint32_t k = 0; k < 4; ++k) past[24 + k] = x[size_t(k) * nc];
            }
        }
    }
}

} // namespace kelm
