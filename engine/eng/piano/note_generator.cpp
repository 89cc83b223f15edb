/*
 * Carries one note from its request to silence, and owns the pool the notes come from. prepareNote
 * takes over the request, startNote builds the partials, the bank and the effects, and each
 * successful render then gives one block. The inputs posted at the end of a render drive the next
 * bank block, so precompute or prepareBlock can calculate that block early with the same result
 * and pass it on through the queue. When the note uses locking, the queue's claim keeps two
 * threads out of the bank at once.
 */
#include "eng/piano/note_generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>

#include "bas/error.h"
#include "bas/realtime.h"
#include "dsp/interleaved_sample_data.h"
#include "dsp/samples_chunk.h"
#include "eng/piano/note_model.h"
#include "platform/Platform.h"

namespace kelm {

namespace {

constexpr float kSilenceDb = -110.0f;

// Holds the note's bank claim for a scope when the note uses it.
class ClaimScope {
public:
    // The choice is made once, here, so the release matches the claim even when the queue's active
    // state changes inside the scope, as it does in prepareNote and startNote.
    ClaimScope(PrecomputeQueue& queue, bool use) : queue_(use ? &queue : nullptr)
    {
        if (queue_) queue_->claim();
    }
    ~ClaimScope()
    {
        if (queue_) queue_->release();
    }
    // A copy would release the same claim a second time.
    ClaimScope(const ClaimScope&) = delete;
    ClaimScope& operator=(const ClaimScope&) = delete;

private:
    PrecomputeQueue* queue_;
};

bool sampleInRange(float v, float limit) { return std::isfinite(v) && std::fabs(v) < limit; }

// x[i] *= g over a block whose length is a multiple of 4, four at a time: the
// gain held in a register, where a plain loop would read it back after every
// store to the block.
void scaleBlock(float* x, float g, uint32_t frames)
{
    // render accepts only block lengths that are multiples of 8, so the last group of four ends
    // within the block. The unaligned loads and stores put no demand on the pointer.
    const __m128 vg = _mm_set1_ps(g);
    for (uint32_t i = 0; i < frames; i += 4) _mm_storeu_ps(x + i, _mm_mul_ps(_mm_loadu_ps(x + i), vg));
}

} // namespace

// The pool hands the same scratch to all its notes and build overwrites it, so two notes of one
// pool must not be started at the same time.
NoteSharedScratch::NoteSharedScratch()
{
    set.reserve(kNotePartialCapacity);
    records.reserve();
}

// clearPending must have run before a note that used its queue is deleted.
NoteGenerator::~NoteGenerator() { KELM_CHECK(!queue.active()); }

namespace {

// Rounds up to a multiple of 64, so that each piece begins at a multiple of 64 bytes from the
// start: 1 and 64 give 64, 65 gives 128.
size_t roundUp64(size_t n) { return (n + 63) / 64 * 64; }

// Where the pieces of a note's memory lie: the arena (locked where the system
// allows), the queue's slots, the echo line, the damper ring's set and block.
struct NoteMemoryLayout {
    // The arena has room for two generators: the note's own bank, placed by build, and the damper
    // ring, which updateDamper may start later while the bank is still in use.
    NoteMemoryLayout(uint32_t maxPartials, uint32_t maxBlock)
        : arena(roundUp64(SynthGenerator::arenaBytes(maxPartials, maxBlock) +
              SynthGenerator::arenaBytes(DamperBank::kModes, maxBlock))),
          queue(roundUp64(PrecomputeQueue::storageFloats(maxBlock) * sizeof(float))),
          echo(roundUp64(PeriodEcho::lineFloats() * sizeof(float))),
          damper(roundUp64(DamperBank::memoryFloats(maxBlock) * sizeof(float)))
    {
    }
    size_t total() const { return arena + queue + echo + damper; }
    size_t arena, queue, echo, damper;
};

// The render settings choose the internal block length later; the note is
// sized for the longest the bank accepts so no setting can exhaust the arena.
uint32_t noteMaxBlock(uint32_t maxBlock) { return std::max<uint32_t>(maxBlock, SynthGenerator::kMaxBlock); }

} // namespace

// Uses the same layout and block length as init, so the size always covers the offsets init hands
// out. Both must be given the same maxPartials and maxBlock.
size_t NoteGenerator::memoryBytes(uint32_t maxPartials, uint32_t maxBlock)
{
    return NoteMemoryLayout(maxPartials, noteMaxBlock(maxBlock)).total();
}

void NoteGenerator::init(
    uint32_t index, uint32_t maxPartials, uint32_t maxBlock, NoteSharedScratch& scratch, uint8_t* memory)
{
    poolIndex = index;
    scratch_ = &scratch;
    maxBlock_ = noteMaxBlock(maxBlock);
    if (!bank.kernel) bank.createKernel(2);
    const NoteMemoryLayout layout(maxPartials, maxBlock_);
    damperBank.init(
        maxBlock_, memory ? reinterpret_cast<float*>(memory + layout.arena + layout.queue + layout.echo) : nullptr);
    if (memory) plat::LockMemory(memory, layout.arena); // best effort, as the pool's lock
    arena_.attach(memory, memory ? layout.arena : 0);
    ParametricEqualizer::BandList room;
    // build copies a key's equaliser only when it has at most 32 bands, which is the room made
    // here.
    room.bands.resize(32);
    equalizer.setup(std::span<const ParametricEqualizer::BandList>(&room, 1), 48000.0f, 1);
    saturator.init();
    echo.init(memory ? reinterpret_cast<float*>(memory + layout.arena + layout.queue) : nullptr);
    queue.init(maxBlock_, memory ? reinterpret_cast<float*>(memory + layout.arena) : nullptr);
    queue.reset(false);
}

// Sums the note's cents, the bend and, while the key is held, the aftertouch. Cents of 5, a bend
// of 100, a sensitivity of 20 and an aftertouch of 0.5 give 115 while held and 105 after release.
// An aftertouch share of 10000 cents or more is reported and left out.
float NoteGenerator::pitchOffset() const
{
    if (!KELM_CHECK(started)) return 0.0f;
    float cents = noteCents + pitchBendCents;
    if (keyHeld) {
        const float touch = aftertouchCents * aftertouch;
        if (KELM_CHECK(std::fabs(touch) < 10000.0f)) cents += touch;
    }
    return cents;
}

void NoteGenerator::prepareNote()
{
    {
        // A worker may still be computing a block of the previous note. Once the queue is reset
        // and started is false, precompute and prepareBlock leave the bank alone, so the rest can
        // be written without the claim.
        ClaimScope claim(queue, locking || queue.active());
        queue.reset(false);
        started = false;
    }
    finished = false;
    damperUpdate.pending = false;
    framesRendered = 0;
    guardTrips = 0;
    const NoteModel* m = request.model;
    if (!KELM_CHECK(m && m->shared && request.random)) {
        finished = true;
        return;
    }
    const ModelShared& s = *m->shared;
    keyIndex = m->listIndex;
    noteNumber = m->note;
    if (!KELM_CHECK(request.velocity >= 0.0f && request.velocity <= 1.0f)) {
        finished = true;
        return;
    }
    velocity = request.velocity;
    levelFactor = request.previousLevelFactor;
    restrikeWindow = m->noteSettings[1];
    sampleRate_ = m->internalRate.value();
    restrikeFade.prepare(sampleRate_, m->noteSettings[0]);
    releaseRamp = 0.0f;
    bowedExciter.prepare();
    for (NoteFade* f : {&endFade, &noiseFade, &stringFade}) {
        f->reset();
        f->sampleRate = sampleRate_;
    }
    NoteSampleEvents::Settings events = releaseEventSettings(*m, s);
    events.bowed = kind == kBowed;
    const RandomDeviation& deviation = s.userDeviations[2];
    // Two separate calls on the request's random generator, which build goes on using; moving or
    // adding one can change the values that later steps get.
    if (deviation.on) {
        events.deviationDb = std::clamp(deviation.apply(*request.random, 0.0f), -96.0f, 32.0f);
        events.levelDeviation = deviation.apply(*request.random, 0.0f);
    }
    sampleEvents.setup(events);
    levelMeter.reset();
    pitchBendCents = request.pitchBendCents;
    keyCents = request.keyCents;
    aftertouch = request.aftertouch;
    rattlePedal = request.rattlePedal;
    sostenutoHeld = 0.0f;
    registerBuff = s.registerBuff;
    damperPositionSetting_ = m->governorSettings[1];
    // A quarter longer than minFrames: 1000 frames give a hold-off of 1250. updateDamper counts it
    // down.
    damperHoldOff = int64_t(minFrames) + minFrames / 4;
}

// Second half of a start; prepareNote must have run first, and its refusal is seen here through
// finished. The queue becomes active only if the note uses locking and build has not already ended
// it. The model pointer is dropped, so another start needs a new request.
bool NoteGenerator::startNote()
{
    const NoteModel* m = request.model;
    if (finished) return false; // prepareNote refused the request
    if (!KELM_CHECK(m && m->shared && request.random && !started && scratch_)) {
        finished = true;
        return false;
    }
    ClaimScope claim(queue, locking || queue.active());
    const bool built = build(*m);
    if (!built) finished = true;
    queue.reset(locking && !finished);
    request.model = nullptr;
    return built;
}

bool NoteGenerator::build(const NoteModel& m)
{
    const ModelShared& s = *m.shared;
    XorShift128& random = *request.random;
    NoteSetupRecords& records = scratch_->records;
    PartialSet& set = scratch_->set;

    // Gives up what the previous note placed in the arena. The bank takes its room below and the
    // damper ring perhaps much later, so there must be no other reset while the note sounds.
    arena_.reset();
    // Set before the steps below because pitchOffset reports an error and returns 0 for a note
    // that is not started.
    started = true;
    if (!KELM_CHECK(m.listIndex != ~0u)) return false;
    if (!records.fill(m, s)) return false;
    noiseDone = false;
    const float g = m.directLevel;
    // The direct share of level plus distance: a level of 1 and a distance of 3 give 0.25. The
    // floor avoids a division by zero.
    blendRatio = g / std::max(g + s.cabinetDistance, 0.001f);
    blendBalance = m.blendBalance;
    sendGains[0] = m.sympatheticSendA;
    sendGains[1] = m.sympatheticSendB;
    sendGains[2] = m.duplexSend;
    sendGains[3] = m.resonanceSend;
    outputSilence.setup(kSilenceDb, sampleRate_);
    noteSilence.setup(kSilenceDb, sampleRate_);
    // Calculated in double and limited to the largest uint32_t. At 48000 Hz a maxDuration of 30
    // gives 1440000 frames, and a bowed note gets a hundred times that.
    maxFrames = uint32_t(std::min(double(m.maxDuration) * sampleRate_ * (kind == kBowed ? 100.0 : 1.0), 4294967295.0));

    const RandomDeviation& bloomDeviation = s.userDeviations[0];
    const float bloomDepth = std::clamp(bloomDeviation.apply(random, m.bloomEnergy), 0.0f, 6.0f);
    const float bloomTime = std::clamp(m.bloomInertia, 0.05f, 30.0f);

    if (!KELM_CHECK(m.outputLayerWeights.size() <= kMaxOutputLayers)) return false;
    float weightSum = 0.0f;
    // Layers the model does not give count as 0. Weights of 1 and 3 normalise to 0.25 and 0.75; a
    // sum of almost zero is replaced by 1, so silent layers stay silent.
    for (uint32_t i = 0; i < kMaxOutputLayers; ++i) {
        layerWeights[i] = i < m.outputLayerWeights.size() ? m.outputLayerWeights[i] : 0.0f;
        weightSum += layerWeights[i];
    }
    for (uint32_t i = 0; i < kMaxOutputLayers; ++i)
        normalisedLayerWeights[i] = layerWeights[i] / (weightSum < 1e-10f ? 1.0f : weightSum);

    if (!set.load(m.fdp.table)) return false;
    if (kind == kBowed) {
        velocityResponse = decayScale = noiseGain = 1.0f;
    } else {
        velocityResponse = s.velocityLevel(m.dynamics, velocity);
        // A velocity response of 0.5 gives exactly 1 whatever the factor. With a factor of 0.5, a
        // response of 0 gives about 0.67 and a response of 1 gives 2.
        decayScale = 1.0f / ((1.0f - 2.0f * velocityResponse) * s.decayScaleFactor + 1.0f);
        noiseGain = s.velocityGain(velocity);
    }
    hammerShift = curveValue(s.hammerShiftCurve, velocity, 0.0f);
    outputGain = m.noteGain.value() * velocityResponse;
    outputTrim = s.pickupMicLevel;
    const float h = std::max(request.softPedal, hammerShift);

    StrikeInputs in;
    in.velocity = velocity;
    in.restrikeAmount = request.restrikeAmount;
    in.restrike = request.restrike;
    in.softPedal = request.softPedal;
    in.hammerShift = hammerShift;
    in.celeste = request.celeste;
    in.pinchPedal = request.pinchPedal;
    in.glissando = request.glissando;
    in.strikePosition = request.strikePosition;
    in.previousSeconds = request.previousSeconds;
    in.previousLevelFactor = request.previousLevelFactor;
    in.decayScale = decayScale;
    in.bloomDepth = bloomDepth;
    PartialBankResult bankResult;
    // These steps work in turn on the one scratch set. The damper ring, the phase memory, the
    // bowed exciter, the bank and the echo are handed the set further down, so a new step that
    // alters partials belongs here, before them.
    detunePartials(set, random, s.randomDetuneAmount);
    if (!setupPartials(set, records.bank, in, random, bankResult)) return false;
    if (!addPhantomPartials(set, records.bank, velocity, bankResult)) return false;
    randomisePhases(set, random, records.bank.partialLimit, s.partialLimitValue);
    if (s.typeIs5) keepFirstPartialOnly(set, bankResult.stringRows);
    levelFactor = bankResult.levelFactor;
    mixCurve[0] = bankResult.mixCurve[0];
    mixCurve[1] = bankResult.mixCurve[1];

    // The key's equaliser: copied into storage sized at init.
    equalizerOn = m.equalizer.channelCount == 1 && !m.equalizer.channels.empty() &&
        !m.equalizer.channels[0].bands.empty() && m.equalizer.channels[0].bands.size() <= 32;
    // Otherwise the previous note's equaliser stays in the member, and equalizerOn keeps render
    // from using it.
    if (equalizerOn) equalizer = m.equalizer;

    // Blends the two table values by velocity and scales by the note number: values of 10 and 20
    // at velocity 0.5 give 15, and note 42 doubles that to 30.
    const float fadePeriods =
        ((1.0f - velocity) * m.velocityTableLow + velocity * m.velocityTableHigh) * float(noteNumber) / 21.0f;
    aftertouchCents = m.aftertouchSensitivity;

    damperBank.setup(records.damper, kind == kBowed, set, velocityResponse, bankResult.stringRows,
        bankResult.extraRowsA);
    if (request.phaseMemory) request.phaseMemory->record(set, noteNumber, onsetDelay);

    restruck = false;
    keyHeld = true;
    damperValue = kind == kBowed ? 0.0f : 1.0f;
    halfPedalLatched = false;
    typeIs3WithPickups_ = s.typeIs3WithPickups;
    typeIs4_ = s.typeIs4;
    if (kind == kBowed) {
        if (!KELM_CHECK(velocityResponse == 1.0f && velocity == 1.0f)) return false;
        if (!bowedExciter.setup(request.bowValue, sampleRate_, records.governor.blockLength, random, set,
                pitchOffset(), bankResult.stringRows))
            return false;
        bowedExciter.setPressure(bowPressure);
        bowedExciter.keyHeld = true;
        // updateDamper treats a bowed note as damped at every update, so starting damped means it
        // never sees a change that would start the noise fade or the damper ring.
        damped = true;
    } else {
        damped = false;
    }

    AttackModel& attack = records.attack;
    attack.noiseDeviation = std::clamp(s.userDeviations[1].apply(random, m.hammerNoise), 0.1f, 10.0f);
    attackPlayer.setup(s, attack, random, velocityResponse, bankResult.slopeB, h, request.pinchPedal,
        request.glissando, onsetDelay);

    bank.setPitch(pitchOffset(), keyCents);
    bank.setDamper(damperValue, false, true);
    bank.setDamperPosition(halfPedalLatched ? 0.0f : damperPositionSetting_);
    bank.setHalfPedal(halfPedalLatched ? 1.0f : 0.0f);
    bank.setContact(request.rattlePedal);
    // Bloom or typeIs5 takes precedence over slowRefresh here, though slowRefresh still sets the
    // refresh interval below.
    const int quality = (bloomDepth > 0.01f || s.typeIs5) ? 2 : (s.slowRefresh ? 0 : 1);
    if (!bank.start(records.governor, kind != kStruck, velocity, velocityResponse, fadePeriods, s.squaredFadeSwitch,
            bloomDepth, bloomTime, quality, onsetDelay, set, arena_))
        return false;
    bank.refreshInterval = s.slowRefresh ? 4 : 1;
    bankFrames_ = 0;
    hasModes_ = bank.modeCount > 0;
    // A note without modes still builds successfully but is finished at once, so startNote leaves
    // its queue inactive and render refuses it.
    if (!hasModes_) finished = true;
    // The first bank block takes the inputs of the start.
    postInputs();
    // Equal counters mark the inputs just posted as those of block 0, so that block may be
    // computed ahead as soon as the queue is active.
    bankBlocks_ = inputsFor_ = 0;
    outputs_.write(BankOutputs{});
    lastOutputs_ = BankOutputs{};

    // Glissando moves the factor from 1 towards the bank setting: a setting of 0.5 and a glissando
    // of 0.5 give 0.75, times mode1Gain.
    excitationGain = ((m.bankSettings[4] - 1.0f) * request.glissando + 1.0f) * m.mode1Gain;
    rateFactor = 44100.0f / sampleRate_;
    // The table is a pointer into the model's data, not a copy, so that data must stay in place
    // while an excited note renders. The user impulse comes before the instrument's sample; with
    // neither, the frame count of 0 keeps the null table from being read.
    excitationTable = nullptr;
    excitationFrames = 0;
    if (!s.userImpulse.empty()) {
        excitationTable = s.userImpulse.data;
        excitationFrames = uint32_t(s.userImpulse.size);
    } else if (s.excitationSample && s.excitationSample->channelCount == 1) {
        excitationTable = s.excitationSample->samples.data;
        excitationFrames = uint32_t(s.excitationSample->frameCount());
    }

    endFade.set(set.minDecay(), std::min(m.dampingTime, 1.0f));
    noiseFade.set(0.0f, m.dampingTime);
    stringFade.set(0.0f, m.baseDampingTime);

    feltNoise.setup(records.felt);
    rattle.setup(records.rattle);
    nonlinearity.setup(records.nonlinearity, bankResult.hammerLevel, outputGain);
    saturator.setup(records.saturator);
    records.echo.velocity = velocity;
    echo.setup(records.echo, set, bankResult.stringRows);
    return true;
}

// Gathers the controls into one record, so that a block uses one consistent set of values
// whichever thread renders it.
void NoteGenerator::postInputs()
{
    BankInputs in;
    in.pitchCents = pitchOffset();
    in.keyCents = keyCents;
    in.contact = rattlePedal;
    in.damperValue = damperValue;
    in.damperPosition = halfPedalLatched ? 0.0f : damperPositionSetting_;
    in.halfPedal = halfPedalLatched ? 1.0f : 0.0f;
    in.bowPressure = bowPressure;
    in.damped = damped ? 1 : 0;
    in.keyHeld = keyHeld ? 1 : 0;
    inputs_.write(in);
}

// Marks the posted inputs as those of the next bank block. After three blocks both counters are 3;
// computing ahead moves bankBlocks_ to 4, and no further block is computed ahead until the next
// post. A finished note posts nothing, so its counters stay apart.
void NoteGenerator::postNextInputs()
{
    if (finished) return;
    ClaimScope claim(queue, locking);
    postInputs();
    inputsFor_ = bankBlocks_;
}

// Needs the claim when the note uses locking. It takes its controls from the posted record and not
// from members such as damperValue, which the renderer may already have changed for a later block.
void NoteGenerator::renderBank(float* out, uint32_t frames)
{
    const BankInputs in = inputs_.read();
    bank.setPitch(in.pitchCents, in.keyCents);
    bank.setContact(in.contact);
    bank.setDamper(in.damperValue, in.damped != 0, in.keyHeld != 0);
    bank.setDamperPosition(in.damperPosition);
    bank.setHalfPedal(in.halfPedal);
    if (kind == kBowed) {
        bowedExciter.setPitch(in.pitchCents);
        bowedExciter.keyHeld = in.keyHeld != 0;
        bowedExciter.setPressure(in.bowPressure);
        bowedExciter.render(out, frames);
        for (uint32_t i = 0; i < frames; ++i) out[i] *= rateFactor;
    } else if (kind == kExcited) {
        const uint64_t p = bankFrames_;
        std::memset(out, 0, sizeof(float) * frames);
        const float scale = (1.0f - bank.releaseRamp) * excitationGain * rateFactor;
        for (uint32_t i = 0; i < frames && p + i < excitationFrames; ++i) out[i] = scale * excitationTable[p + i];
        // The first frame is replaced by a unit impulse, so the bank is excited even when there is
        // no table.
        if (p == 0) out[0] = 1.0f;
    } else {
        std::memset(out, 0, sizeof(float) * frames);
    }
    SamplesChunk view;
    view.attach(1, frames, out);
    bank.renderBlock(view);
    bankFrames_ += frames;
    ++bankBlocks_;
    // At most one block is computed ahead, so these outputs belong to the block that render takes
    // next.
    outputs_.write(BankOutputs{bank.releaseRamp, bank.currentDampingTime, bowedExciter.pressure});
}

// While the hold-off is longer than the block, an update stays pending. A hold-off of 1250 with
// blocks of 256 leaves 994, 738, 482 and 226, so the fifth call applies it. A key released before
// minFrames with the damper not fully lifted ends the note instead, unless the half pedal is
// latched.
void NoteGenerator::updateDamper(uint32_t n)
{
    if (damperHoldOff > int64_t(n)) {
        damperHoldOff -= n;
        const DamperUpdate& u = damperUpdate;
        if (u.pending && u.notFullyLifted && !u.keyHeld && framesRendered < minFrames && !halfPedalLatched)
            finished = true;
        return;
    }
    if (!damperUpdate.pending) return;
    const DamperUpdate u = damperUpdate;
    damperUpdate.pending = false;
    if (!KELM_CHECK(u.value >= 0.0f && u.value <= 1.0f)) return;
    damperValue = u.value;
    if (!halfPedalLatched && u.halfPedal) {
        halfPedalLatched = true;
        if (framesRendered == 0) feltNoise.gain = 0.0f;
    }
    bool nowDamped = u.notFullyLifted;
    if (kind == kBowed) {
        // The bow's pressure limits how far the damper counts as lifted: a pressure of 0.7 turns a
        // value of 0.8 into 0.3.
        damperValue = std::min(u.value, 1.0f - lastOutputs_.bowPressure);
        nowDamped = true;
    }
    if (typeIs3WithPickups_ && damperBank.running) nowDamped = true;
    if (nowDamped != damped || u.keyHeld != keyHeld) {
        const bool becameDamped = nowDamped && !damped;
        const bool becameUndamped = !nowDamped && damped;
        damped = nowDamped;
        keyHeld = u.keyHeld;
        // The ring starts only at the change to damped, with the key already up. If the damper
        // falls while the key is held, the later key release alone does not start it.
        if (becameDamped) {
            noiseFade.start();
            if (!restruck && !keyHeld) damperBank.start(framesRendered, arena_);
        } else if (becameUndamped && !keyHeld && typeIs3WithPickups_ && !damperBank.running) {
            damperBank.enabled = false;
        }
    }
}

// The caller gets a silent block and a finished note. render returns true after this, because the
// buffers are valid.
void NoteGenerator::failBlock(SamplesChunk& stringOut, SamplesChunk& noiseOut, SamplesChunk& blendOut)
{
    std::memset(stringOut.channel(0), 0, sizeof(float) * stringOut.frames);
    std::memset(noiseOut.channel(0), 0, sizeof(float) * noiseOut.frames);
    if (blendOut.channels > 0) std::memset(blendOut.channel(0), 0, sizeof(float) * blendOut.frames);
    ++guardTrips;
    finished = true;
    framesRendered += stringOut.frames;
}

bool NoteGenerator::render(SamplesChunk& stringOut, SamplesChunk& noiseOut, SamplesChunk& blendOut, bool mayDefer,
    uint32_t, bool mix)
{
    if (!KELM_CHECK(started && !finished)) return false;
    if (!KELM_CHECK(stringOut.channels == 1 && noiseOut.channels == 1 && blendOut.channels == 1)) return false;
    const uint32_t n = stringOut.frames;
    if (!KELM_CHECK(n % 8 == 0 && n > 0 && n <= maxBlock_ && noiseOut.frames == n && blendOut.frames >= n))
        return false;

    if (locking) {
        if (mayDefer) {
            // Nothing has changed yet at this point, so the caller can try the same block again
            // later.
            if (!queue.tryClaim()) return false;
        } else {
            queue.claim();
        }
    }
    // The new damper state reaches the fades and the felt noise in this block, but the bank only
    // in the next one, through the inputs posted at the end.
    updateDamper(n);
    // The bank block takes the inputs posted by the last render: computed ahead
    // or here, it is the same block.
    float* s = stringOut.channel(0);
    const uint32_t readyAtStart = queue.readyCount();
    // Blocks of an older block length cannot be played in this one: every one
    // of them goes, and the bank computes this block itself.
    while (locking && queue.readyCount() > 0 && queue.headFrames() != n) queue.drop();
    if (!(locking && queue.take(s, n))) renderBank(s, n);
    lastOutputs_ = outputs_.read();
    // The stages below do not touch the bank. Until the next inputs are posted the counters
    // differ, so no worker starts on the following block.
    if (locking) queue.release();
    // On every way out: this block's inputs go to the next bank block, unless the
    // note ended here (then nothing is computed ahead for it).
    struct PostNext {
        NoteGenerator& note;
        ~PostNext() { note.postNextInputs(); }
    } postNext{*this};
    releaseRamp = lastOutputs_.releaseRamp;
    currentDampingTime = lastOutputs_.currentDampingTime;

    // Reports from here on go to the deferred ring, whatever thread renders.
    if (!sampleInRange(s[n - 1], kind == kStruck ? 100.0f : 1000.0f)) {
        RealTimeThreadScope deferred;
        fatalError("dkiI",
            "out-of-control[%d], please contact us : %d %g %g p=%d isd=%d dz=%g dr=%g pf=%d kn=%d lm=%d mc=%d ve=%g "
            "a=%g p=%g fn=%d rp=%d",
            int(poolIndex), int(readyAtStart), double(s[0]), double(s[n - 1]), int(framesRendered), int(damped),
            double(damperValue), double(releaseRamp), int(noiseDone), int(keyIndex), int(noteNumber),
            int(channelId), double(velocity), double(velocityResponse), double(pitchBendCents), int(finished),
            int(restruck));
        failBlock(stringOut, noiseOut, blendOut);
        return true;
    }

    float* k = noiseOut.channel(0);
    if (!noiseDone) {
        if (kind == kBowed)
            std::memset(k, 0, sizeof(float) * n);
        else
            attackPlayer.render(k, n, framesRendered);
        const bool silent = outputSilence.update(noiseOut);
        // Silence counts only once the attack has started, so a delayed onset does not end the
        // noise early.
        if (attackPlayer.started && silent) {
            noiseDone = true;
        } else if (noiseFade.reachedFloor()) {
            noiseDone = true;
        }
        if (!sampleInRange(k[n - 1], 1000.0f)) {
            RealTimeThreadScope deferred;
            KELM_INTERNAL_ERROR();
            failBlock(stringOut, noiseOut, blendOut);
            return true;
        }
    }
    // Not an else branch: noiseDone may have been set just above, and what is left in this block
    // must then be cleared too.
    if (noiseDone) std::memset(k, 0, sizeof(float) * n);
    // The first check lets bowed and excited notes reach 1000; here the limit is 100 for all
    // kinds, so a bowed 500 ends the note at this point.
    if (!sampleInRange(s[n - 1], 100.0f)) {
        RealTimeThreadScope deferred;
        KELM_INTERNAL_ERROR();
        failBlock(stringOut, noiseOut, blendOut);
        return true;
    }

    echo.render(s, n);
    if (hasModes_) {
        stringFade.applyTo(stringOut);
        float target = restruck ? (typeIs4_ ? 0.0f : 1.0f) : damperValue;
        if (keyHeld && typeIs3WithPickups_) target = 1.0f;
        feltNoise.render(s, n, target);
        restrikeFade.applyTo(stringOut);
    }
    if (!noiseDone) {
        if (currentDampingTime != 0.0f && (currentDampingTime != noiseFade.time || noiseFade.decayTerm != 0.0f))
            noiseFade.set(0.0f, currentDampingTime);
        noiseFade.applyTo(noiseOut);
    }
    scaleBlock(s, outputTrim * outputGain, n);
    if (!noiseDone) scaleBlock(k, noiseGain * outputGain, n);
    // These go into the noise buffer after its gain, so noiseGain and outputGain do not scale
    // them, and they can still sound once the noise itself is done.
    if (kind != kBowed) {
        sampleEvents.render(k, n);
        if (damperBank.running) damperBank.render(k, n);
    }
    // The result of a nonlinear stage depends on its input level, so the output gain has to stay
    // ahead of these two.
    nonlinearity.render(s, n);
    saturator.render(s, n);
    if (equalizerOn) equalizer.process(stringOut);
    rattle.render(s, s, n, rattlePedal);

    if (framesRendered > maxFrames) endFade.start();
    endFade.applyTo(stringOut, noiseOut);
    levelMeter.update(stringOut, noiseOut);

    // The silence detector comes first in the condition so that it sees every block. Silence alone
    // does not end the note: a release sample or the damper ring may still be to come, unless the
    // end fade runs or the key was struck again.
    if (noteSilence.update(stringOut, noiseOut) && (kind != kBowed || releaseRamp == 1.0f) &&
        (endFade.running || restruck || (sampleEvents.done && damperBank.finished())))
        finished = true;
    framesRendered += n;
    if (mix) finalMix(stringOut, noiseOut, blendOut);
    return true;
}

void NoteGenerator::finalMix(SamplesChunk& stringOut, SamplesChunk& noiseOut, SamplesChunk& blendOut) const
{
    float* s = stringOut.channel(0);
    float* k = noiseOut.channel(0);
    float* b = blendOut.channel(0);
    const uint32_t frames = stringOut.frames;
    uint32_t i = 0;
    // The vector path has no mix curve, so it serves only when both coefficients are zero.
    // Otherwise i stays 0 and the scalar loop mixes the whole block.
    if (mixCurve[0] == 0.0f && mixCurve[1] == 0.0f) {
        const NoteMixLanes lanes(blendRatio, blendBalance);
        for (; i + 4 <= frames; i += 4) {
            __m128 sv, kv, bv;
            lanes.mix(_mm_loadu_ps(s + i), _mm_loadu_ps(k + i), sv, kv, bv);
            _mm_storeu_ps(s + i, sv);
            _mm_storeu_ps(k + i, kv);
            _mm_storeu_ps(b + i, bv);
        }
    }
    for (; i < frames; ++i) {
        const NoteMixFrame m = noteMixFrame(s[i], k[i], blendRatio, blendBalance, mixCurve);
        s[i] = m.strings;
        k[i] = m.noise;
        b[i] = m.blend;
    }
}

// Computes the next bank block ahead without ever waiting: it gives up when a block is ready or
// the claim is taken. The state is tested again under the claim because the note may have been
// reset in between. If render later asks for another length, it drops the block.
bool NoteGenerator::precompute(uint32_t frames, uint32_t)
{
    if (!locking || queue.readyCount() > 0) return false;
    if (!queue.tryClaim()) return false;
    bool done = false;
    // Only the block whose inputs the renderer has posted.
    if (queue.active() && started && inputsFor_ == bankBlocks_) {
        if (float* slot = queue.reserve(frames)) {
            renderBank(slot, frames);
            queue.publish();
            done = true;
        }
    }
    queue.release();
    return done;
}

// Like precompute, but it can wait for the claim. False means only that the claim was taken and
// mayDefer was set; having nothing to do counts as success.
bool NoteGenerator::prepareBlock(uint32_t frames, bool mayDefer)
{
    if (!locking || !started || finished) return true;
    if (mayDefer) {
        if (!queue.tryClaim()) return false;
    } else {
        queue.claim();
    }
    if (queue.readyCount() == 0 && queue.active() && inputsFor_ == bankBlocks_) {
        if (float* slot = queue.reserve(frames)) {
            renderBank(slot, frames);
            queue.publish();
        }
    }
    queue.release();
    return true;
}

// Drops blocks computed ahead and makes the queue inactive, after which workers leave this note's
// bank alone.
void NoteGenerator::clearPending()
{
    if (!locking && !queue.active()) return;
    ClaimScope claim(queue, true);
    queue.reset(false);
}

NoteGeneratorPool::NoteGeneratorPool(uint32_t count, uint32_t maxBlock)
{
    // One mapping for all notes: its pages are present at once, and giving them
    // back is one system call rather than one per note.
    const size_t bytes = NoteGenerator::memoryBytes(kMaxPartials, maxBlock);
    // If the mapping fails, each note is given null in place of its share. Note i owns the bytes
    // from i * bytes on, so the stride must come from the same arguments as init gets.
    const bool mapped = memory.resize(bytes * count);
    notes.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto* note = new NoteGenerator();
        note->init(i, kMaxPartials, maxBlock, scratch, mapped ? memory.data() + i * bytes : nullptr);
        bag.add(note);
        notes.push_back(note);
    }
}

// The queues are made inactive first, as the notes' destructor requires. The bag does the
// deleting, while the vector only lists the same pointers; the mapping is a member and outlives
// the notes.
NoteGeneratorPool::~NoteGeneratorPool()
{
    for (NoteGenerator* note : notes) note->clearPending();
    bag.deleteAll();
}

bool NoteGeneratorPool::release(NoteGenerator* note)
{
    if (!KELM_CHECK(note)) return false;
    // Done before the note returns to the bag, so that no worker computes for a note that is free.
    note->clearPending();
    return bag.release(note);
}

} // namespace kelm
