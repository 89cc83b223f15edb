// The piano's real-time half: the note voices, the real-time manager over them,
// and the keeping of every model set that a sounding voice still plays.
#include "eng/runtime/piano_realtime.h"

#include <algorithm>
#include <atomic>

#include "bas/error.h"
#include "dsp/samples_chunk.h"
#include "eng/params/all_user_params.h"
#include "eng/params/param.h"
#include "eng/piano/model_piano.h"
#include "eng/runtime/note_voice.h"
#include "eng/runtime/rt_manager.h"

namespace kelm {

namespace {

// A longer host block is cut into slices of this size, so the interleaved buffer never has to grow
// on the audio thread.
constexpr uint32_t kMaxHostChunk = 4096; // frames rendered per manager call
constexpr uint32_t kMaxChannels = 8;

// Joins the voices to the manager and keeps model sets alive while they are in use. applyModel()
// stores a reference to each new set in retained_; process() reports the oldest generation still
// needed through oldestInUse_; the next successful applyModel() drops what lies below it. If that
// value is 3, sets 1 and 2 go while 3 and later stay.
class RealtimePiano final : public PianoRealtime {
public:
    RealtimePiano() : manager_(voices_.pool()), interleaved_(std::size_t(kMaxHostChunk) * kMaxChannels, 0.0f)
    {
        // The two need each other: the manager is constructed with the voices' pool, so the voices
        // can get their manager only afterwards.
        voices_.attach(&manager_);
    }

    bool applyModel(const MultiRParam& params, const std::vector<ModelPiano*>& models, bool full) override
    {
        // On refusal nothing below runs, so the retained sets and the host rate still belong to
        // the model that keeps playing.
        if (!manager_.applyModel(params, models, full)) return false;
        const auto* built = static_cast<const MidiManager::Data*>(manager_.lastPayload());
        if (!KELM_CHECK(built != nullptr && built->config.models != nullptr)) return true;
        // A model set goes once no voice plays it and the audio side has moved on.
        const uint64_t oldest = oldestInUse_.load(std::memory_order_acquire);
        // oldestInUse_ starts at 0 and no unsigned generation is below that, so nothing is dropped
        // before the audio thread has reported a generation.
        std::erase_if(retained_, [&](const std::shared_ptr<const LayerModels>& m) { return m->generation < oldest; });
        retained_.push_back(built->config.models);
        if (!params.sets.empty()) hostRate_.store(params.sets.front().renderSettings().sampleRate);
        return true;
    }

    void publishModel(ProgramState& status, const RParam& first, const ModelPiano& model) override
    {
        status.programName = model.instrumentName;
        status.programNumber = int32_t(model.instrumentNumber);
        status.modelReady = 1;
        // Only the one model passed in is described, here the first layer's.
        manager_.describeModel(status.live, first, {&model});
    }

    void updateStatus(ProgramState& status) override
    {
        const auto* d = static_cast<const MidiManager::Data*>(manager_.lastPayload());
        // The key count comes from the first layer's model; before any model is applied it is 0.
        manager_.collectStatus(
            status.live, d != nullptr ? uint32_t(d->config.models->layers.front()->notes.size()) : 0);
        status.modelReady = d != nullptr ? 1 : 0;
    }

    void setNoteOnLock(bool on) override { manager_.setNoteOnLock(on); }
    bool pushEvent(const EngineEvent& event) override { return manager_.pushEvent(event); }
    void reset() override { manager_.requestReset(); }

    void process(SamplesChunk& out, const RenderInfo& info, int flag) noexcept override
    {
        (void)flag;
        // Channels past the eighth are not rendered but zeroed at the end: with 10 outputs, 0 to 7
        // carry sound and 8 and 9 are silent.
        const uint32_t channels = std::min(out.channels, kMaxChannels);
        // Load control and the overload panic follow the wall clock only when the
        // host renders in real time.
        BlockInfo block;
        block.realTime = (info.flag & 1u) != 0;
        block.tempo = info.tempo;
        // A block of 10000 frames runs as slices of 4096, 4096 and 1808.
        for (uint32_t done = 0; done < out.frames;) {
            const uint32_t n = std::min(out.frames - done, kMaxHostChunk);
            float* buffer = interleaved_.data();
            // When the manager renders nothing, the slice is zeroed so that samples of an earlier
            // slice are not copied out again.
            if (channels == 0 || !manager_.process(buffer, channels, n, block))
                std::fill(buffer, buffer + std::size_t(n) * std::max(channels, 1u), 0.0f);
            for (uint32_t c = 0; c < channels; ++c) {
                float* dst = out.channel(c) + done;
                // The manager's output is interleaved: with 2 channels, frame 3 of channel 1 is
                // buffer[7].
                for (uint32_t i = 0; i < n; ++i) dst[i] = buffer[std::size_t(i) * channels + c];
            }
            done += n;
        }
        for (uint32_t c = channels; c < out.channels; ++c) std::fill(out.channel(c), out.channel(c) + out.frames, 0.0f);
        // Looked up after the slices are rendered, so a model adopted during this call already
        // counts as the current one.
        const auto* current = static_cast<const MidiManager::Data*>(manager_.payload(0));
        const uint64_t generation =
            current != nullptr && current->config.models != nullptr ? current->config.models->generation : 0;
        // The release store pairs with the acquire load in applyModel(), which may then drop older
        // sets.
        oldestInUse_.store(voices_.oldestGeneration(generation), std::memory_order_release);
        // The rate is 0 until a model has been applied, and the voices' time stands still until
        // then. Afterwards 480 frames at 48000 Hz advance it by 0.01 s.
        const float rate = hostRate_.load(std::memory_order_relaxed);
        if (rate > 0.0f) voices_.advance(double(out.frames) / double(rate));
    }

    float liveValue(LiveControl control) const noexcept override
    {
        const PedalState& p = manager_.pedals();
        switch (control) {
        case LiveControl::Sustain: return p.sustainRaw;
        case LiveControl::Harmonic: return p.harmonic;
        case LiveControl::Soft: return p.soft;
        case LiveControl::Sostenuto: return p.sostenuto;
        case LiveControl::SuperSostenuto: return p.superSostenuto;
        case LiveControl::Rattle: return p.rattle;
        case LiveControl::LuteStop: return p.luteStop;
        case LiveControl::Celeste: return p.celeste;
        case LiveControl::PinchHarmonic: return p.pinchHarmonic;
        case LiveControl::Glissando: return p.glissando;
        // The host side has a single field for each of these three controls, so the kAll entry is
        // read rather than one channel's.
        case LiveControl::PitchBend: return manager_.pitchBend().lookup(ChannelValueMap::kAll);
        case LiveControl::Aftertouch: return manager_.aftertouch().lookup(ChannelValueMap::kAll);
        case LiveControl::Bow: return manager_.bow().lookup(ChannelValueMap::kAll);
        case LiveControl::EffectSlot0: return p.wah[0];
        case LiveControl::EffectSlot1: return p.wah[1];
        case LiveControl::EffectSlot2: return p.wah[2];
        case LiveControl::Mute: return manager_.muteLevel();
        case LiveControl::StrikePosition: return manager_.strikeFactor();
        // The piano object compares this with the host's volume to see whether to send it again;
        // it is not written back to the host.
        case LiveControl::Volume: return manager_.volumeDb();
        case LiveControl::Count: break;
        }
        return 0.0f;
    }

    uint32_t diatonicState() const noexcept override { return manager_.diatonic().state(); }
    MidiManager* manager() noexcept override { return &manager_; }

private:
    NoteVoices voices_; // before the manager that borrows its pool
    MidiManager manager_;
    std::vector<float> interleaved_;
    std::vector<std::shared_ptr<const LayerModels>> retained_; // control side
    // Written by process() and read by applyModel().
    std::atomic<uint64_t> oldestInUse_{0};
    // Taken from the first parameter set, in frames per second.
    std::atomic<float> hostRate_{0.0f};
};

} // namespace

std::unique_ptr<PianoRealtime> makePianoRealtime()
{
    return std::make_unique<RealtimePiano>();
}

} // namespace kelm
