// A real-time manager with synthetic voices for tests and benchmarks.
//
// TestVoice adds a constant level from its start offset on; a released or faded
// voice finishes at its next block. ManagerRig owns a voice pool of such voices and
// a manager configured for `keys` keys from MIDI note 21 on, and renders host blocks
// with the calling thread marked real-time by the manager itself.
//
//     ManagerRig rig;                        // 88 keys, 48 kHz, 64-frame blocks
//     rig.manager.pushEvent(ManagerRig::noteOn(60, 0.5f, 100));
//     rig.render(512);                       // rig.out holds 512 x 2 samples
#pragma once

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "eng/runtime/rt_manager.h"

namespace testsupport {

class TestVoice : public kelm::RowVoice {
public:
    float level = 0.25f;
    float poison = 0.0f; // when not 0: the value rendered instead of `level`
    bool released = false;
    int renders = 0;

    void start() noexcept override
    {
        released = false;
        poison = 0.0f;
    }
    void renderBlock(float* out, uint32_t frames) noexcept override
    {
        ++renders;
        const float v = poison != 0.0f ? poison : level;
        for (uint32_t i = startPending ? startOffset : 0; i < frames; ++i) out[i] += v;
        if (released || fading) finished = true;
    }
    void fadeOut(float) noexcept override { fading = true; }
    void release(float, bool) noexcept override { released = true; }
    void cancelStart() noexcept override { startPending = false; }
};

// A stage that leaves the mix as it is.
class PassThroughStage : public kelm::BlockStage {
public:
    int resets = 0;
    void process(float*, uint32_t, uint32_t) noexcept override {}
    void resetState() noexcept override { ++resets; }
};

struct ManagerRig {
    explicit ManagerRig(uint32_t keys = 88, uint32_t poolSize = kelm::VoicePool::kDefaultSize)
        : pool([](uint32_t) { return std::make_unique<TestVoice>(); }, poolSize), manager(pool)
    {
        keySettings.resize(keys);
        for (uint32_t k = 0; k < keys; ++k) keySettings[k].note = 21 + k;
        config.stages = {&stage};
        // Load control and the overload panic would follow the test machine's own
        // load; tests that exercise them set the load they want.
        manager.forceLoad(0.0f, 0.0f);
    }

    bool apply() { return manager.applyConfig(config, &keySettings); }

    void render(uint32_t frames, bool realTime = true)
    {
        out.assign(std::size_t(frames) * 2, 0.0f);
        kelm::BlockInfo info;
        info.realTime = realTime;
        manager.process(out.data(), 2, frames, info);
    }

    // The first frame of `out` whose left sample is not 0; -1 when none.
    int firstSound() const
    {
        for (std::size_t i = 0; i < out.size() / 2; ++i)
            if (out[i * 2] != 0.0f) return int(i);
        return -1;
    }

    static kelm::EngineEvent event(int kind, int note, float value, int time, int channel = 0)
    {
        return kelm::EventQueue::makeEvent(kind, channel, note, value, time);
    }
    static kelm::EngineEvent noteOn(int note, float velocity, int time = 0, int channel = 0)
    {
        return event(kelm::EngineEvent::kNoteOn, note, velocity, time, channel);
    }
    static kelm::EngineEvent noteOff(int note, int time = 0, int channel = 0)
    {
        return event(kelm::EngineEvent::kNoteOff, note, 0.5f, time, channel);
    }

    TestVoice* voice(uint32_t i) const { return static_cast<TestVoice*>(pool.voice(i)); }

    // Voices linked in rows, and records still marked held.
    uint32_t linkedVoices()
    {
        return countRows([](const kelm::KeyState& r) { return uint32_t(r.voiceCount); });
    }
    uint32_t heldRecords()
    {
        return countRows([](const kelm::KeyState& r) {
            uint32_t n = 0;
            for (const kelm::ChannelRecord* c = r.records; c != nullptr; c = c->next) n += c->held ? 1 : 0;
            return n;
        });
    }
    template <class F>
    uint32_t countRows(F&& f)
    {
        uint32_t n = 0;
        for (const kelm::KeyState& r : manager.keyRows().rows()) n += f(r);
        return n;
    }

    kelm::VoicePool pool;
    kelm::MidiManager manager;
    PassThroughStage stage;
    kelm::ManagerConfig config;
    std::vector<kelm::KeySettings> keySettings;
    std::vector<float> out;
};

} // namespace testsupport
