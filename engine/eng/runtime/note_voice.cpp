#include "eng/runtime/note_voice.h"

#include <algorithm>
#include <cstring>

#include <xmmintrin.h>

#include "bas/error.h"
#include "dsp/simd_vector.h"
#include "eng/runtime/rt_manager.h"

namespace kelm {

// ---- NoteVoice ---------------------------------------------------------------------

NoteVoice::NoteVoice(NoteVoices& owner, NoteGenerator& generator, uint32_t maxBlock, float* chunks)
    : owner_(owner), gen_(generator)
{
    if (!chunks) return; // no blocks: the voice renders nothing
    const size_t stride = chunkFloats(maxBlock);
    string_.attach(1, maxBlock, chunks);
    noise_.attach(1, maxBlock, chunks + stride);
    blend_.attach(1, maxBlock, chunks + 2 * stride);
}

const NoteModel* NoteVoice::model() const noexcept
{
    const MidiManager* m = owner_.manager_;
    const MidiManager::Data* d = m != nullptr ? m->currentData() : nullptr;
    if (d == nullptr || d->config.models == nullptr) return nullptr;
    const LayerModels& models = *d->config.models;
    if (layer >= models.layers.size() || models.layers[layer] == nullptr) return nullptr;
    const std::vector<NoteModel>& notes = models.layers[layer]->notes;
    return row < notes.size() && notes[row].shared != nullptr ? &notes[row] : nullptr;
}

VoiceStartTraits NoteVoice::startTraits() const noexcept
{
    VoiceStartTraits t;
    if (const NoteModel* m = model()) t.restrikeWindow = m->noteSettings[1];
    return t;
}

void NoteVoice::start() noexcept
{
    const MidiManager::Data* d = owner_.manager_ != nullptr ? owner_.manager_->currentData() : nullptr;
    const NoteModel* m = model();
    if (!KELM_CHECK(d != nullptr) || m == nullptr) { // a key outside the sound's range: silent
        finished = true;
        return;
    }
    const VoiceStartRecord& r = startRecord;
    generation = d->config.models->generation;
    owner_.phase_.secondsPerFrame = 1.0 / double(d->config.internalRate);

    NoteRequest& q = gen_.request;
    q = NoteRequest{};
    q.model = m;
    q.phaseMemory = &owner_.phase_;
    q.random = &owner_.random_;
    q.velocity = std::clamp(r.velocity, 0.0f, 1.0f);
    q.bowValue = r.mode == 2 ? bow : 0.0f;
    q.softPedal = r.soft;
    q.celeste = r.celeste;
    q.pinchPedal = r.pinchHarmonic;
    q.glissando = r.glissando;
    q.rattlePedal = r.rattle;
    q.strikePosition = r.strike;
    q.pitchBendCents = bend;
    q.keyCents = tuningCents + r.diatonicCents;
    q.aftertouch = aftertouch;
    if (r.retrigger && r.previous != nullptr) {
        const auto* prev = static_cast<const NoteVoice*>(r.previous);
        q.restrike = true;
        q.restrikeAmount = std::clamp(r.retriggerGain, 0.0f, 1.0f);
        q.previousSeconds = std::max(r.retriggerAge, 1e-6f);
        q.previousVelocity = r.previousVelocity;
        q.previousLevelFactor = prev->gen_.levelFactor;
    }
    gen_.kind = r.mode == 2 ? NoteGenerator::kBowed : r.mode == 1 ? NoteGenerator::kExcited
                                                                  : NoteGenerator::kStruck;
    gen_.channelId = channel;
    gen_.layer = layer;
    gen_.minFrames = 0;
    // Whole blocks of a layer delay are skipped by the block render; the rest
    // delays the onset inside the first rendered block.
    gen_.onsetDelay = d->config.blockSize != 0 ? startOffset % d->config.blockSize : 0;
    gen_.noteCents = 0.0f;
    gen_.bowPressure = r.mode == 2 ? bow : 0.0f;
    gen_.restruck = false;
    gen_.prepareNote();
    if (!gen_.startNote() || gen_.finished) {
        finished = true;
        return;
    }
    loudness = 1.0f;
    writtenDamper_ = -1.0f;
    writtenHeld_ = true;
}

void NoteVoice::writeDamper() noexcept
{
    if (!damperActive) return;
    const float value = std::clamp(damper, 0.0f, 1.0f);
    if (value == writtenDamper_ && held == writtenHeld_) return;
    DamperUpdate& u = gen_.damperUpdate;
    u.value = value;
    u.notFullyLifted = value < 0.999f;
    u.keyHeld = held;
    u.halfPedal = value > 0.001f && value < 0.999f;
    u.pending = true;
    writtenDamper_ = value;
    writtenHeld_ = held;
}

void NoteVoice::renderBlock(float* out, uint32_t frames) noexcept
{
    VoiceBuses buses;
    buses.direct = out;
    renderBuses(buses, frames);
}

void NoteVoice::addToBuses(
    const VoiceBuses& buses, float* const* sends, const float* gains, uint32_t sendCount, uint32_t frames) noexcept
{
    // One pass over the block for every bus, each sum with the single rounding of
    // the plain loop below: the direct bus takes the strings and the noise (the
    // noise alone where the strings go to the microphones only), the microphone
    // the strings, and each send the blend output by its gain.
    const float* s = string_.channel(0);
    const float* n = noise_.channel(0);
    const float* b = blend_.channel(0);
    float* direct = buses.direct;
    float* mic = buses.microphone;
    const bool noiseOnly = mic != nullptr && buses.stringsToMicrophoneOnly;
    uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128 sv = _mm_loadu_ps(s + i), nv = _mm_loadu_ps(n + i), bv = _mm_loadu_ps(b + i);
        _mm_storeu_ps(direct + i, _mm_add_ps(_mm_loadu_ps(direct + i), noiseOnly ? nv : _mm_add_ps(sv, nv)));
        if (mic != nullptr) _mm_storeu_ps(mic + i, _mm_add_ps(_mm_loadu_ps(mic + i), sv));
        for (uint32_t k = 0; k < sendCount; ++k)
            _mm_storeu_ps(sends[k] + i, _mm_add_ps(_mm_loadu_ps(sends[k] + i), _mm_mul_ps(bv, _mm_set1_ps(gains[k]))));
    }
    for (; i < frames; ++i) {
        direct[i] += noiseOnly ? n[i] : s[i] + n[i];
        if (mic != nullptr) mic[i] += s[i];
        for (uint32_t k = 0; k < sendCount; ++k) sends[k][i] += b[i] * gains[k];
    }
}

void NoteVoice::renderBuses(VoiceBuses& buses, uint32_t frames) noexcept
{
    if (finished) return;
    if (gen_.finished || !KELM_CHECK(frames <= string_.stride)) {
        finished = true;
        return;
    }
    writeDamper();
    string_.frames = noise_.frames = blend_.frames = frames;
    if (gen_.render(string_, noise_, blend_, false, 0)) {
        // The blend output drives the strings: the key's own string by the drive
        // gain, the two other string banks and the harp reverb by their sends.
        const float* g = gen_.sendGains;
        float* sends[4] = {};
        float gains[4] = {};
        uint32_t sendCount = 0;
        auto feed = [&](float* bus, float gain) {
            if (bus == nullptr || gain == 0.0f) return false;
            sends[sendCount] = bus;
            gains[sendCount++] = gain;
            return true;
        };
        if (feed(buses.drive, g[2])) buses.driveWritten = true;
        if (feed(buses.secondInput, g[0])) buses.secondWritten = true;
        if (feed(buses.thirdInput, g[1])) buses.thirdWritten = true;
        if (feed(buses.harpReverbInput, g[3])) buses.harpReverbWritten = true;
        if (buses.microphone != nullptr) buses.microphoneWritten = true;
        addToBuses(buses, sends, gains, sendCount, frames);
        envelope = gen_.levelMeter.value;
    }
    if (gen_.finished) finished = true;
}

void NoteVoice::fadeOut(float seconds) noexcept
{
    if (finished) return;
    if (startPending) { // nothing heard yet: it may go at once
        finished = true;
        return;
    }
    seconds = std::max(seconds, 1e-3f);
    if (!gen_.endFade.running || gen_.endFade.time > seconds) {
        gen_.endFade.set(0.0f, seconds);
        gen_.endFade.start();
    }
}

void NoteVoice::release(float velocity, bool plain) noexcept
{
    if (finished) return;
    gen_.sampleEvents.trigger(plain ? 0.5f : std::clamp(velocity, 0.0f, 1.0f));
}

void NoteVoice::cancelStart() noexcept
{
    RowVoice::cancelStart();
    gen_.clearPending();
    finished = true;
}

void NoteVoice::restrike(float amount) noexcept
{
    if (finished) return;
    gen_.restruck = true;
    gen_.restrikeFade.start(std::clamp(amount, 0.0f, 1.0f));
    gen_.sampleEvents.cancelPending();
}

void NoteVoice::setDiatonicCents(float cents) noexcept
{
    startRecord.diatonicCents = cents;
    if (gen_.started && !finished) gen_.keyCents = tuningCents + cents;
}

// ---- NoteVoices --------------------------------------------------------------------

NoteVoices::NoteVoices(uint32_t voices, uint32_t maxBlock)
    : generators_(voices, maxBlock), chunks_(size_t(voices) * 3 * NoteVoice::chunkFloats(maxBlock) * sizeof(float)),
      pool_([this, maxBlock](uint32_t i) -> std::unique_ptr<RowVoice> {
          float* base = reinterpret_cast<float*>(chunks_.buffer.data());
          return std::make_unique<NoteVoice>(*this, *generators_.notes[i], maxBlock,
              base ? base + size_t(i) * 3 * NoteVoice::chunkFloats(maxBlock) : nullptr);
      },
          voices)
{
    phase_.secondsPerFrame = 1.0 / 48000.0;
    pool_.setRestartHook([this] {
        random_ = XorShift128{};
        const double perFrame = phase_.secondsPerFrame;
        phase_ = NotePhaseMemory{};
        phase_.secondsPerFrame = perFrame;
    });
}

uint64_t NoteVoices::oldestGeneration(uint64_t current) const
{
    uint64_t oldest = current;
    for (uint32_t i = 0; i < pool_.activeCount(); ++i)
        oldest = std::min(oldest, static_cast<const NoteVoice*>(pool_.active(i))->generation);
    return oldest;
}

} // namespace kelm
