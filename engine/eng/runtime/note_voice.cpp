/*
 * Connects the manager's row voices to the note generators. start() copies the start record and
 * controller values into the generator's request, renderBuses passes on damper changes, renders
 * strings and noise into the voice's own blocks and adds them to the buses, and the remaining
 * calls steer fades, releases and re-strikes. A voice ends by setting finished, after which the
 * render and control calls do nothing. NoteVoices holds the pool, the sample memory, and one phase
 * memory and random generator shared by all its voices.
 */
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
    // Each voice owns three consecutive slices of this size; the NoteVoices constructor allocates
    // and offsets by the same 3 * chunkFloats, so both must change together.
    const size_t stride = chunkFloats(maxBlock);
    string_.attach(1, maxBlock, chunks);
    noise_.attach(1, maxBlock, chunks + stride);
    blend_.attach(1, maxBlock, chunks + 2 * stride);
}

// Looks the note up by layer and row in the manager's current data on every call, so those two
// fields must be set first. Null means that this layer has no model for the key, which start()
// turns into a voice that is finished at once.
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

// Only the window comes from the model. The factors keep their default of 1, so pinch and
// glissando pedals leave the velocity as it is and the retrigger gain does not depend on the
// sustain value.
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
    // Records which model set the note uses, for oldestGeneration().
    generation = d->config.models->generation;
    owner_.phase_.secondsPerFrame = 1.0 / double(d->config.internalRate);

    NoteRequest& q = gen_.request;
    // Cleared first, so that a re-strike carried by this voice's earlier note does not show up in
    // the new one.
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
    // The cast relies on the pool holding NoteVoice objects only, as its factory below creates
    // them. The previous voice's generator is read here, while the pointer is still valid.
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
    // The request must be complete by now, as the generator starts from it. A refused start marks
    // the voice finished, and the manager then hands it back to the pool.
    if (!gen_.startNote() || gen_.finished) {
        finished = true;
        return;
    }
    loudness = 1.0f;
    // Outside the clamped range 0..1, so the first active writeDamper() always passes its value
    // on.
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

namespace {

// The note's final mix without its curve added straight to the buses, four
// frames at a time: every sum and product the single rounding of the plain loop
// in mixNoteToBuses.
template <uint32_t Sends>
void mixFour(const float* s, const float* k, const NoteBusTargets& t, float a, float w, uint32_t frames)
{
    const NoteMixLanes lanes(a, w);
    // At least one element, since C++ has no zero-length arrays; with no sends the loops never
    // touch it.
    __m128 g[Sends > 0 ? Sends : 1];
    float* send[Sends > 0 ? Sends : 1];
#pragma GCC unroll 4
    for (uint32_t j = 0; j < Sends; ++j) {
        g[j] = _mm_set1_ps(t.gains[j]);
        send[j] = t.sends[j];
    }
    float* direct = t.direct;
    float* mic = t.microphone;
    // Reads and writes four frames per step, so frames has to be a multiple of 4 or the last step
    // would run past the end. The caller checks this.
    for (uint32_t i = 0; i < frames; i += 4) {
        __m128 sv, kv, bv;
        lanes.mix(_mm_loadu_ps(s + i), _mm_loadu_ps(k + i), sv, kv, bv);
        _mm_storeu_ps(direct + i, _mm_add_ps(_mm_loadu_ps(direct + i), t.noiseOnly ? kv : _mm_add_ps(sv, kv)));
        if (mic != nullptr) _mm_storeu_ps(mic + i, _mm_add_ps(_mm_loadu_ps(mic + i), sv));
#pragma GCC unroll 4
        for (uint32_t j = 0; j < Sends; ++j)
            _mm_storeu_ps(send[j] + i, _mm_add_ps(_mm_loadu_ps(send[j] + i), _mm_mul_ps(bv, g[j])));
    }
}

} // namespace

// Adds to the buses and never clears them, so several voices can share one. The four-frame path
// needs a zero curve and a multiple of 4 frames; both paths must be kept in step, or a note would
// sound different depending on its block size.
void mixNoteToBuses(
    const float* s, const float* k, float a, float w, const float* curve, const NoteBusTargets& t, uint32_t frames)
{
    if (curve[0] == 0.0f && curve[1] == 0.0f && frames % 4 == 0) {
        switch (t.sendCount) {
        case 0: mixFour<0>(s, k, t, a, w, frames); break;
        case 1: mixFour<1>(s, k, t, a, w, frames); break;
        case 2: mixFour<2>(s, k, t, a, w, frames); break;
        case 3: mixFour<3>(s, k, t, a, w, frames); break;
        // Four is the most that mixToBuses can fill, one for each feed call.
        default: mixFour<4>(s, k, t, a, w, frames); break;
        }
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) {
        const NoteMixFrame m = noteMixFrame(s[i], k[i], a, w, curve);
        t.direct[i] += t.noiseOnly ? m.noise : m.strings + m.noise;
        if (t.microphone != nullptr) t.microphone[i] += m.strings;
        for (uint32_t j = 0; j < t.sendCount; ++j) t.sends[j][i] += m.blend * t.gains[j];
    }
}

void NoteVoice::mixToBuses(VoiceBuses& buses, uint32_t frames) noexcept
{
    const NoteGenerator& g = gen_;
    NoteBusTargets t;
    t.direct = buses.direct;
    t.microphone = buses.microphone;
    // Strings leave the direct bus only when there is a microphone bus to take them; otherwise
    // they would be lost.
    t.noiseOnly = t.microphone != nullptr && buses.stringsToMicrophoneOnly;
    // The blend output drives the strings: the key's own string by the drive
    // gain, the two other string banks and the harp reverb by their sends.
    auto feed = [&](float* bus, float gain) {
        // Missing buses and zero gains take no slot, so the used sends stay packed from index 0
        // and sendCount can select the matching mixFour.
        if (bus == nullptr || gain == 0.0f) return false;
        t.sends[t.sendCount] = bus;
        t.gains[t.sendCount++] = gain;
        return true;
    };
    // The flags are only ever raised here, so a voice that feeds nothing cannot hide what another
    // voice wrote.
    if (feed(buses.drive, g.sendGains[2])) buses.driveWritten = true;
    if (feed(buses.secondInput, g.sendGains[0])) buses.secondWritten = true;
    if (feed(buses.thirdInput, g.sendGains[1])) buses.thirdWritten = true;
    if (feed(buses.harpReverbInput, g.sendGains[3])) buses.harpReverbWritten = true;
    if (t.microphone != nullptr) buses.microphoneWritten = true;
    mixNoteToBuses(string_.channel(0), noise_.channel(0), g.blendRatio, g.blendBalance, g.mixCurve, t, frames);
}

void NoteVoice::renderBuses(VoiceBuses& buses, uint32_t frames) noexcept
{
    if (finished) return;
    // A block longer than the voice's memory ends the voice instead of writing past its slices.
    if (gen_.finished || !KELM_CHECK(frames <= string_.stride)) {
        finished = true;
        return;
    }
    // Before the render, so that a damper change already acts on this block.
    writeDamper();
    string_.frames = noise_.frames = blend_.frames = frames;
    // The note leaves its block before the final mix, which goes straight into
    // the buses.
    if (gen_.render(string_, noise_, blend_, false, 0, false)) {
        mixToBuses(buses, frames);
        envelope = gen_.levelMeter.value;
    }
    // Checked after the mix, so the block in which the note ends is still heard.
    if (gen_.finished) finished = true;
}

// Fades can be shortened but not lengthened: with a 0.01 s fade running, a request for 0.5 s
// changes nothing. The floor of 1 ms keeps the fade time above zero.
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
    // A plain release ignores the velocity and uses the middle value 0.5.
    gen_.sampleEvents.trigger(plain ? 0.5f : std::clamp(velocity, 0.0f, 1.0f));
}

void NoteVoice::cancelStart() noexcept
{
    RowVoice::cancelStart();
    gen_.clearPending();
    finished = true;
}

// Called by the manager on the older strikes of a key, with 1 for a new strike at least as loud
// and less for a softer one.
void NoteVoice::restrike(float amount) noexcept
{
    if (finished) return;
    gen_.restruck = true;
    gen_.restrikeFade.start(std::clamp(amount, 0.0f, 1.0f));
    gen_.sampleEvents.cancelPending();
}

void NoteVoice::setDiatonicCents(float cents) noexcept
{
    // Stored even before the start, because start() builds keyCents from the record; a sounding
    // note gets the same sum directly.
    startRecord.diatonicCents = cents;
    if (gen_.started && !finished) gen_.keyCents = tuningCents + cents;
}

// ---- NoteVoices --------------------------------------------------------------------

NoteVoices::NoteVoices(uint32_t voices, uint32_t maxBlock)
    : generators_(voices, maxBlock), chunks_(size_t(voices) * 3 * NoteVoice::chunkFloats(maxBlock) * sizeof(float)),
      pool_([this, maxBlock](uint32_t i) -> std::unique_ptr<RowVoice> {
          // Runs inside the pool's factory, so generators_ and chunks_ must be built before the
          // pool calls it. Without sample memory the voices get null and render nothing.
          float* base = reinterpret_cast<float*>(chunks_.buffer.data());
          return std::make_unique<NoteVoice>(*this, *generators_.notes[i], maxBlock,
              base ? base + size_t(i) * 3 * NoteVoice::chunkFloats(maxBlock) : nullptr);
      },
          voices)
{
    // A provisional rate; every start() replaces it with the configured one.
    phase_.secondsPerFrame = 1.0 / 48000.0;
    // Resetting the random generator and phases makes a restart repeat the same sequence. The
    // frame time is carried over, because it belongs to the sample rate and not to the notes
    // played.
    pool_.setRestartHook([this] {
        random_ = XorShift128{};
        const double perFrame = phase_.secondsPerFrame;
        phase_ = NotePhaseMemory{};
        phase_.secondsPerFrame = perFrame;
    });
}

// With current 7 and active voices of generations 5 and 7 the result is 5; with no active voice it
// is current itself.
uint64_t NoteVoices::oldestGeneration(uint64_t current) const
{
    uint64_t oldest = current;
    for (uint32_t i = 0; i < pool_.activeCount(); ++i)
        oldest = std::min(oldest, static_cast<const NoteVoice*>(pool_.active(i))->generation);
    return oldest;
}

} // namespace kelm
