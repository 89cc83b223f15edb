// A stand-in for the piano's real-time half, for the tests of the piano object.
//
// It records every model application (the level marker of the first sound, the
// sound count and the full flag), can be told to refuse the next ones, and
// renders a tiny deterministic signal: every sample of channel c is
// level x (c + 1), where level is the first sound's volume field of the last
// applied set, adopted at the start of the next block as a real hand-over would
// be. Events go through a fixed lock-free queue and set the values liveValue
// reports; tests may also change those values directly, as the audio side does
// on its own (MIDI controllers, the diatonic keyboard).
//
// process, liveValue, diatonicState and pushEvent never allocate or lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/samples_chunk.h"
#include "eng/params/engine_event.h"
#include "eng/params/param.h"
#include "eng/runtime/piano_realtime.h"
#include "tests/support/EventRing.h"

namespace kelm::test {

class FakePianoRealtime final : public PianoRealtime {
public:
    struct Applied {
        float level = 0.0f;
        std::size_t sounds = 0;
        std::size_t models = 0;
        bool full = false;
    };
    // What the tests look at; shared so that it outlives the piano that owns the fake.
    struct Record {
        std::mutex mutex;
        std::vector<Applied> applied;
        std::atomic<int> publishes{0};
        std::atomic<int> statusUpdates{0};
        std::atomic<int> refuseApply{0}; // the next n applications return false
        std::atomic<int> noteOnLocks{0}; // lock calls minus unlock calls
        std::atomic<int> resets{0};
        std::atomic<std::uint32_t> posted{0};
        std::array<std::atomic<float>, std::size_t(LiveControl::Count)> live{};
        std::atomic<std::uint32_t> diatonic{0};
        EngineEvent lastEvent;

        std::vector<Applied> appliedCopy()
        {
            std::lock_guard<std::mutex> hold(mutex);
            return applied;
        }
    };

    explicit FakePianoRealtime(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    bool applyModel(const MultiRParam& params, const std::vector<ModelPiano*>& models, bool full) override
    {
        if (record_->refuseApply.load() > 0) {
            record_->refuseApply.fetch_sub(1);
            return false;
        }
        Applied a;
        a.level = params.sets.empty() ? 0.0f : params.sets[0].user.volume;
        a.sounds = params.sets.size();
        a.models = models.size();
        a.full = full;
        {
            std::lock_guard<std::mutex> hold(record_->mutex);
            record_->applied.push_back(a);
        }
        pendingLevel_.store(a.level);
        handOver_.store(true, std::memory_order_release);
        return true;
    }
    void publishModel(ProgramState& status, const RParam& first, const ModelPiano&) override
    {
        status.programName = first.user.instrumentKey.displayName;
        record_->publishes.fetch_add(1);
    }
    void updateStatus(ProgramState&) override { record_->statusUpdates.fetch_add(1); }
    void setNoteOnLock(bool on) override { record_->noteOnLocks.fetch_add(on ? 1 : -1); }

    bool pushEvent(const EngineEvent& event) override
    {
        if (!queue_.push(event)) return false;
        record_->posted.fetch_add(1);
        return true;
    }
    void reset() override { record_->resets.fetch_add(1); }

    void process(SamplesChunk& out, const RenderInfo&, int) noexcept override
    {
        if (handOver_.exchange(false, std::memory_order_acquire)) level_ = pendingLevel_.load();
        takeEvents();
        for (uint32_t c = 0; c < out.channels; ++c) {
            float* x = out.channel(c);
            for (uint32_t f = 0; f < out.frames; ++f)
                x[f] = level_ * float(c + 1);
        }
    }
    float liveValue(LiveControl control) const noexcept override
    {
        return record_->live[std::size_t(control)].load();
    }
    std::uint32_t diatonicState() const noexcept override { return record_->diatonic.load(); }

    // The audio side applies the queued events now (between blocks, as at a block start).
    void takeEvents() noexcept
    {
        for (EngineEvent e; queue_.pop(e);) {
            record_->lastEvent = e;
            const int c = controlOf(e);
            if (c >= 0) record_->live[std::size_t(c)].store(e.value);
        }
    }

    // The control an event sets, or -1.
    static int controlOf(const EngineEvent& e)
    {
        switch (e.kind) {
        case EngineEvent::kSustainPedal: return int(LiveControl::Sustain);
        case EngineEvent::kHarmonicPedal: return int(LiveControl::Harmonic);
        case EngineEvent::kSoftPedal: return int(LiveControl::Soft);
        case EngineEvent::kSostenutoPedal: return int(LiveControl::Sostenuto);
        case EngineEvent::kSuperSostenuto: return int(LiveControl::SuperSostenuto);
        case EngineEvent::kRattlePedal: return int(LiveControl::Rattle);
        case EngineEvent::kLuteStopPedal: return int(LiveControl::LuteStop);
        case EngineEvent::kCelestePedal: return int(LiveControl::Celeste);
        case EngineEvent::kPinchHarmonicPedal: return int(LiveControl::PinchHarmonic);
        case EngineEvent::kGlissandoPedal: return int(LiveControl::Glissando);
        case EngineEvent::kPitchBend: return int(LiveControl::PitchBend);
        case EngineEvent::kAftertouch: return int(LiveControl::Aftertouch);
        case EngineEvent::kBow: return int(LiveControl::Bow);
        case EngineEvent::kWahPedal:
            return e.number >= 0 && e.number < 3 ? int(LiveControl::EffectSlot0) + e.number : -1;
        case EngineEvent::kMute: return int(LiveControl::Mute);
        case EngineEvent::kStrikePoint: return int(LiveControl::StrikePosition);
        case EngineEvent::kVolume: return int(LiveControl::Volume);
        default: return -1;
        }
    }

private:
    std::shared_ptr<Record> record_;
    EventRing<256> queue_;
    std::atomic<float> pendingLevel_{0.0f};
    std::atomic<bool> handOver_{false};
    float level_ = 0.0f;
};

} // namespace kelm::test
