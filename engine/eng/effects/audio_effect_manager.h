// The insert-effect chain: up to three effects in series on the rendered signal,
// one per effect slot of the sound, each wrapped in click-suppressing ramps.
//
// Control side: update() (inside a hand-over transaction of the chain's context)
// makes an effect object per slot, replacing the object whenever the slot's type
// word changes, publishes the list only when it changed, and republishes the
// ramps only when a channel count or the rate changed. Objects that leave the
// list are deleted once the audio side has adopted a newer list. reportFaults()
// reports what the audio side recorded.
//
// Audio side: beginBlock() between fetchUpdate and releaseUpdate of every block
// (it adopts whatever is pending), then process() for the main pass (0) and the
// output pass (1). A slot whose effect has no channels, or whose channel count
// differs from the block's, is skipped. Nothing on the audio side allocates,
// locks or reports.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "dsp/anti_click.h"
#include "eng/effects/audio_effect.h"
#include "eng/runtime/rt_updatable_array.h"

namespace kelm {

class AudioEffectManager {
public:
    static constexpr int kSlots = 3;

    // The ramps around each slot: `before` on the block going in, `after` on the
    // block coming out.
    class AntiClicksRt : public RtUpdatable {
    public:
        struct Data : Payload {
            std::array<AntiClicks, kSlots> before, after;
        };
        explicit AntiClicksRt(RtUpdateContext* context) : RtUpdatable(context) {}
        // Control side: republishes when a count or the rate changed.
        bool update(const std::array<int32_t, kSlots>& counts, float sampleRate);
        // Audio side: adopts pending ramps, carrying the running `after` ramps over.
        void beginBlock();
        Data* current() const { return static_cast<Data*>(payload(0)); }

    private:
        std::array<int32_t, kSlots> counts_ = {};
        float rate_ = 0.0f;
        bool published_ = false;
    };

    explicit AudioEffectManager(RtUpdateContext* context);
    ~AudioEffectManager();
    AudioEffectManager(const AudioEffectManager&) = delete;
    AudioEffectManager& operator=(const AudioEffectManager&) = delete;

    // Control side, inside a transaction of the context. An internal block that is
    // not a multiple of 8 in 8..512 changes nothing (warned once, "fx01").
    void update(const Param& param, const EffectUpdateContext& perChannel);
    // Control side: reports each fault burst of the effects once ("uunf").
    void reportFaults();

    // Audio side.
    void beginBlock();
    void process(SamplesChunk& block, const EffectRenderContext& context, int pass);
    bool isActiveWhenIdle() const;
    // out[4i .. 4i + 3]: the meters of slot i, zeros for an empty slot; 12 floats.
    void collectMeters(float* out) const;
    // Drops all running state at the next block of each pass.
    void requestReset() { resetRequested_ = true; }

    const RtUpdatableArray<AudioEffect>& effects() const { return effects_; }
    const AntiClicksRt& ramps() const { return ramps_; }

private:
    AntiClicksRt ramps_;
    RtUpdatableArray<AudioEffect> effects_;
    RtUpdateContext* context_;
    bool resetRequested_ = false;
    bool warnedBlock_ = false;
};

} // namespace kelm
