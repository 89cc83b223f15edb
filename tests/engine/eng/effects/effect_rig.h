// A sound and an effect chain on their own hand-over context, driven the way the
// real-time manager drives them: apply() runs the control side in a transaction,
// render() one block on the audio side (adoption, main pass, output pass).
#pragma once

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "dsp/samples_chunk.h"
#include "eng/effects/audio_effect_manager.h"
#include "eng/params/param.h"

namespace fxtest {

struct Rig {
    explicit Rig(float rate = 48000.0f, int32_t outputMode = 1)
    {
        param.instrument = &instrument;
        param.render.sampleRate = rate;
        param.render.internalSampleRate = int32_t(rate);
        param.render.outputChannels = 2;
        param.user.outputMode = outputMode;
        param.buildChannelMap();
        for (kelm::EffectSlot& s : param.user.effectSlots) s.syncSpeed = 0;
    }

    kelm::EffectSlot& slot(size_t i = 0) { return param.user.effectSlots[i]; }
    // Sets slot i to an effect that is on, with the given values (others 0).
    kelm::EffectSlot& set(size_t i, int32_t type, std::initializer_list<std::pair<int, float>> values)
    {
        kelm::EffectSlot& s = slot(i);
        s.type = type;
        s.on = 1;
        s.sync = 0;
        std::fill(s.params.begin(), s.params.end(), 0.0f);
        for (const auto& [k, v] : values) s.params[size_t(k)] = v;
        return s;
    }

    void apply()
    {
        context.beginUpdate();
        chain.update(param, perChannel);
        context.commitUpdate();
    }

    void render(kelm::SamplesChunk& block)
    {
        context.setAudioThread();
        context.fetchUpdate();
        chain.beginBlock();
        context.releaseUpdate();
        chain.process(block, renderContext, 0);
        chain.process(block, renderContext, 1);
        context.clearAudioThread();
    }

    // Runs `input` (channels x frames, channel-major) through the chain in blocks,
    // after one silent block that lets the ramps armed by a new effect settle.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& input, uint32_t blockFrames = 256)
    {
        const uint32_t nc = uint32_t(input.size());
        const size_t total = input[0].size();
        std::vector<std::vector<float>> out(nc, std::vector<float>(total));
        kelm::SamplesChunk block(nc, blockFrames);
        block.clear();
        render(block);
        for (size_t at = 0; at < total; at += blockFrames) {
            const uint32_t n = uint32_t(std::min<size_t>(blockFrames, total - at));
            block.frames = n;
            for (uint32_t c = 0; c < nc; ++c) std::copy_n(input[c].begin() + long(at), n, block.channel(c));
            render(block);
            for (uint32_t c = 0; c < nc; ++c) std::copy_n(block.channel(c), n, out[c].begin() + long(at));
        }
        return out;
    }

    kelm::AudioEffect* effect(size_t i) const
    {
        const auto& items = chain.effects().items();
        return i < items.size() ? items[i] : nullptr;
    }

    kelm::InstrumentData instrument;
    kelm::RParam param;
    kelm::EffectUpdateContext perChannel;
    kelm::EffectRenderContext renderContext;
    kelm::RtUpdateContext context;
    kelm::AudioEffectManager chain{&context};
};

inline std::vector<std::vector<float>> impulse(uint32_t channels, size_t frames)
{
    std::vector<std::vector<float>> x(channels, std::vector<float>(frames, 0.0f));
    for (auto& ch : x) ch[0] = 1.0f;
    return x;
}

// Magnitude in dB of the response h at frequency f (Hz).
inline double magnitudeDb(const std::vector<float>& h, double f, double rate)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * std::numbers::pi * f / rate;
    for (size_t n = 0; n < h.size(); ++n) sum += double(h[n]) * std::polar(1.0, -w * double(n));
    return 20.0 * std::log10(std::abs(sum));
}

} // namespace fxtest
