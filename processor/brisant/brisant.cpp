#include "processor/brisant/brisant.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "Log.h"
#include "processor/brisant/brisant_data.h"
#include "processor/brisant/param_table.h"

namespace Norvak::Processor {

namespace P = Params;

namespace {

constexpr float kQuarterPi = 0.78539816f;
constexpr float kFadeTime = 0.3f;
constexpr int kSumL = 0, kSumR = 1, kFxL = 2, kFxR = 3, kMicSignals = 4; // work buffer rows

// Engine parameters of the model's own values: a model chosen alone brings them
// (tuning, unison, stretch, dynamics, the three hardnesses, hammer noise and
// position, key and pedal noise, lid, impedance).
constexpr int kModelValues[] = {10, 12, 11, 9, 23, 24, 25, 27, 26, 36, 37, 39, 32};
static_assert(std::size(kModelValues) == Brisant::kModelValueCount);
// Engine values made of several parameters: the tuning (Tuning, Pitch Center and
// Pitch Transpose) and the three hammer hardnesses (each level times Hammer
// Hardness).
constexpr int kTuningIndex = 10, kFirstHardness = 23;
bool derived(int e) { return e == kTuningIndex || (e >= kFirstHardness && e < kFirstHardness + 3); }
// Parameters reported after a model change (the host parameters of the model's
// own values), then after a setup change.
constexpr int kModelReport[] = {11, 13, 12, 28, 29, 30, 31, 32, 33, 36, 37, 39, 14};
constexpr int kMixerReport[] = {52, 53, 54, 55, 56, 57, 58, 59, 48, 49, 50, 51, 60, 61, 62, 63};
constexpr int kTuningParam = 11, kFirstHardnessParam = 29;

int toIndex(float plain, int count) { return std::clamp(int(std::lround(plain)), 0, count - 1); }

// Whether a value equal to the one held changes nothing: not for the choices and
// actions, where the same value sent again may still mean a load or a step.
bool sameValueChangesNothing(int i)
{
    switch (i) {
    case P::kPanic:
    case P::kPresetLoading:
    case P::kPianoModel:
    case P::kMicSetupUpright:
    case P::kMicSetupGrand:
    case P::kMicSetupType:
    case P::kVelocityCount:
        return false;
    default:
        return true;
    }
}

// A recorded load asked for while a preset loaded keeps the preset's values: the
// load runs after its block's parameters, when the flag may have dropped already.
constexpr std::int32_t kDuringPresetLoad = 1 << 8;

} // namespace

Brisant::Brisant(std::string enginePath)
    : TessaneAbstractProcessor(std::move(enginePath)), chain_(std::make_unique<Piano::PianoEffectsProcessor>()), engineBuffers_(std::make_unique<float[]>(std::size_t(kMics) * kMaxBlock)), rings_(std::make_unique<float[]>(std::size_t(kMics) * 2 * kRingLength)), work_(std::make_unique<float[]>(std::size_t(kMicSignals + 2 * kMics) * kMaxBlock))
{
    for (auto& s : shadow_) s.store(0.0f);
    for (int i = 0; i < 20; ++i) velocityX_[i].store(0.0f), velocityY_[i].store(0.0f);
    velocityX_[19].store(1.0f), velocityY_[19].store(1.0f);
    for (int n = 0; n < 128; ++n) noteColors_[n] = ParameterPacket{};
    for (auto& p : outputs_) p = ParameterPacket{};
    BindEngine();
    LoadEngineData();
    CLog::Log("Info", CLog::eDebug, "Creating the engine instance...");
    if (CreateEngineInstance())
        for (int e = 0; e < kEngineShadowSize; ++e) shadow_[e].store(readBack(e)); // the engine's own defaults
    BuildParameterMappings();
    SetDefaults();
    for (int k = 0; k < kMics; ++k) engineOutputs_[k] = engineBuffers_.get() + std::size_t(k) * kMaxBlock;
    engineChannels_ = kMics;
    UpdateSampleRate(44100.0f);
    constructed_ = true;
    startControlWorker();
}

Brisant::~Brisant()
{
    stopControlWorker();
    chain_.reset();
}

void Brisant::BuildParameterMappings() { mappings_ = P::buildMappings(P::kParamCount, true); }

void Brisant::GetParameterName(int index, char* name) { P::name(index, name); }

void Brisant::LoadEngineData()
{
    int count = 0;
    const Data::Chunk* blobs = Data::engineBlobs(&count);
    for (int i = 0; i < count; ++i) {
        callEngine(',', false, [&](KalRequest& q) {
            q.data.set(const_cast<std::uint8_t*>(blobs[i].data));
            q.a = std::int32_t(blobs[i].size);
        });
    }
}

void Brisant::SetDefaults()
{
    velocityX_[0].store(0.0f);
    velocityX_[19].store(1.0f);
    loadModel(0);
    writeEngine(40, 0.0f); // the engine's own reverb off
    writeEngine(44, 48.0f); // voices
}

// ---- Engine values and the shadow ----------------------------------------------

int Brisant::SetEngineParameter(int engineIndex, float value)
{
    if (engineIndex < 0 || engineIndex >= kEngineShadowSize || std::isnan(value)) return -1;
    if (shadow_[engineIndex].load() == value) return 0; // the engine holds it
    if (!hasEngine()) {
        shadow_[engineIndex].store(value); // kept for an engine that is not there
        return 0;
    }
    // The shadow follows the engine: a value it refuses is neither reported nor
    // taken for held, so the same value sent again is tried again.
    const int result = callEngine('2', true, [&](KalRequest& q) {
        q.a = engineIndex;
        q.value = value;
    }).result;
    if (result >= 0) shadow_[engineIndex].store(value); // 1: taken, applied with the engine's next block
    return result;
}

void Brisant::writeEngine(int engineIndex, float value)
{
    shadow_[engineIndex].store(value);
    callEngine('2', true, [&](KalRequest& q) {
        q.a = engineIndex;
        q.value = value;
    });
}

float Brisant::readBack(int engineIndex)
{
    const EngineResult r = callEngine('1', true, [&](KalRequest& q) { q.a = engineIndex; });
    return r.ok() ? r.request.value : shadow_[engineIndex].load();
}

float Brisant::modelValue(int engineIndex)
{
    // A model may hold a value past the range of the control that drives it (the
    // key and pedal noises): it plays at the control's end, which is what the host
    // shows and what a state or a preset keeps.
    const float value = readBack(engineIndex);
    for (int i = 0; i < P::kEngineParamCount; ++i)
        if (P::engineIndex(i) == engineIndex) {
            const float a = NormalizedToPlain(i, 0.0f), b = NormalizedToPlain(i, 1.0f);
            return std::clamp(value, std::min(a, b), std::max(a, b));
        }
    return value;
}

void Brisant::syncEngine(int engineIndex, float value)
{
    if (readBack(engineIndex) == value)
        shadow_[engineIndex].store(value);
    else
        writeEngine(engineIndex, value);
}

void Brisant::reapplyShadow(bool modelValues)
{
    // A chunk replaces the whole sound: every value the host drives goes back in, so
    // that the engine holds what the host shows whatever the chunk carried.
    const auto own = [](int e) { return std::find(std::begin(kModelValues), std::end(kModelValues), e) != std::end(kModelValues); };
    for (int i = 0; i < P::kEngineParamCount; ++i) {
        const int e = P::engineIndex(i);
        if (e >= 0 && !derived(e) && (modelValues || !own(e))) syncEngine(e, shadow_[e].load());
    }
    if (!modelValues) return;
    syncEngine(kTuningIndex, tuningValue());
    for (int k = 0; k < 3; ++k) syncEngine(kFirstHardness + k, hardnessValue(k));
}

void Brisant::rewriteModelValues()
{
    for (const int e : kModelValues)
        if (!derived(e)) writeEngine(e, shadow_[e].load());
    writeEngine(kTuningIndex, tuningValue());
    for (int k = 0; k < 3; ++k) writeEngine(kFirstHardness + k, hardnessValue(k));
}

template <class Write>
void Brisant::stage(Write&& write)
{
    int state = stagedState_.load();
    for (;;) {
        if (state == kStagedReading) {
            std::this_thread::sleep_for(std::chrono::microseconds(100)); // a reader copies
            state = stagedState_.load();
        } else if (stagedState_.compare_exchange_weak(state, kStagedWriting, std::memory_order_acquire)) {
            break;
        }
    }
    if (state == kStagedFree) staged_.model = staged_.mixer = false; // else what is not taken yet stays
    write(staged_);
    stagedState_.store(kStagedReady, std::memory_order_release);
}

void Brisant::takeStaged()
{
    int ready = kStagedReady;
    if (!stagedState_.compare_exchange_strong(ready, kStagedReading, std::memory_order_acquire)) return;
    const std::uint32_t loads = presetLoads_.load();
    const bool current = !presetLoading_.load();
    if (staged_.model) {
        if (current && staged_.modelLoads == loads) {
            for (std::size_t j = 0; j < std::size(kModelValues); ++j)
                if (!derived(kModelValues[j])) shadow_[kModelValues[j]].store(staged_.own[j]);
            tuning_.store(staged_.tuning);
            for (int k = 0; k < 3; ++k) hardness_[k].store(staged_.hardness[k]);
            engineValuesChanged_.store(true);
        }
        // The model's chunk left its own values in the engine: they go back in
        // clamped to their controls, or the preset's values that replaced them.
        rewriteModelValues();
    }
    if (staged_.mixer && current && staged_.mixerLoads == loads) {
        for (int k = 0; k < kMics; ++k) {
            mics_[k].mute.store(staged_.mics[k][0]);
            mics_[k].gainTarget.store(staged_.mics[k][1]);
            mics_[k].panTarget.store(staged_.mics[k][2]);
            mics_[k].delayTarget.store(staged_.mics[k][3]);
        }
        mixerChanged_.store(true);
    }
    staged_.model = staged_.mixer = false;
    stagedState_.store(kStagedFree, std::memory_order_release);
}

bool Brisant::peekStaged(Staged& copy)
{
    int ready = kStagedReady;
    if (!stagedState_.compare_exchange_strong(ready, kStagedReading, std::memory_order_acquire)) return false;
    copy = staged_;
    stagedState_.store(kStagedReady, std::memory_order_release);
    return true;
}

bool Brisant::stagedValue(const Staged& staged, int param, float& value)
{
    const std::uint32_t loads = presetLoads_.load();
    if (staged.model && staged.modelLoads == loads)
        for (std::size_t j = 0; j < std::size(kModelReport); ++j) {
            if (kModelReport[j] != param) continue;
            const float plain = param == kTuningParam ? staged.tuning
                : derived(kModelValues[j])            ? staged.hardness[param - kFirstHardnessParam]
                                                      : staged.own[j];
            value = PlainToNormalized(param, plain);
            return true;
        }
    if (staged.mixer && staged.mixerLoads == loads && param >= P::kMicMute && param < P::kMicMute + 4 * kMics) {
        value = PlainToNormalized(param, staged.mics[(param - P::kMicMute) % kMics][(param - P::kMicMute) / kMics]);
        return true;
    }
    return false;
}

float Brisant::tuningValue() const
{
    return tuning_.load() * (pitchCenter_.load() / 440.0f) * std::pow(1.0594631f, pitchTranspose_.load());
}

float Brisant::hardnessValue(int level) const { return hardness_[level].load() * hardnessScale_.load(); }

void Brisant::setPitch() { SetEngineParameter(kTuningIndex, tuningValue()); }

void Brisant::setHardness()
{
    for (int k = 0; k < 3; ++k) SetEngineParameter(kFirstHardness + k, hardnessValue(k));
}

// ---- Models and setups (control side) ------------------------------------------

void Brisant::loadModel(int model, bool duringPresetLoad)
{
    const std::uint32_t loads = presetLoads_.load();
    model = std::clamp(model, 0, kModels - 1);
    model_.store(model);
    const Data::Chunk chunk = Data::modelChunk(model);
    if (chunk.data) {
        const EngineResult r = callEngine('6', true, [&](KalRequest& q) {
            q.data.set(const_cast<std::uint8_t*>(chunk.data));
            q.a = std::int32_t(chunk.size);
        });
        if (!r.ok()) CLog::Log("dsp", CLog::eError, "Could not load Instrument state");
    }
    // A preset or a host's state whose load began while this one ran sets its own
    // values, which the model's must not replace.
    const auto superseded = [&] { return presetLoading_.load() || presetLoads_.load() != loads; };
    bool keepPreset = !constructed_ || duringPresetLoad || superseded();
    if (!constructed_) {
        // The first model's values are where a new processor starts from: the host
        // then sets its own.
        for (int e = 0; e < kEngineShadowSize; ++e) shadow_[e].store(modelValue(e));
        tuning_.store(shadow_[kTuningIndex].load());
        for (int k = 0; k < 3; ++k) hardness_[k].store(shadow_[kFirstHardness + k].load());
    } else if (!keepPreset) {
        // Read first and taken at once, unless a preset load began meanwhile.
        float own[std::size(kModelValues)];
        for (std::size_t j = 0; j < std::size(kModelValues); ++j) own[j] = derived(kModelValues[j]) ? 0.0f : modelValue(kModelValues[j]);
        const float tuning = readBack(kTuningIndex);
        float hardness[3];
        for (int k = 0; k < 3; ++k) hardness[k] = readBack(kFirstHardness + k);
        keepPreset = superseded();
        if (!keepPreset) {
            // Taken by the audio thread, unless a preset load began since.
            stage([&](Staged& s) {
                s.model = true;
                s.modelLoads = loads;
                std::copy(std::begin(own), std::end(own), s.own);
                s.tuning = tuning;
                std::copy(std::begin(hardness), std::end(hardness), s.hardness);
            });
            LoadValuesRead();
        }
    }
    reapplyShadow(!constructed_ || keepPreset);
    const bool grand = model <= 10;
    const float type = setupType_.load();
    if (grand) {
        applySetup(false, grandSetup_.load(), !keepPreset && type != 1.0f, loads);
        setupType_.store(1.0f);
        if (upright_.exchange(false)) setupChanged_.store(true); // the positions of the other family
    } else {
        applySetup(true, uprightSetup_.load(), !keepPreset && type != 0.0f, loads);
        setupType_.store(0.0f);
        if (!upright_.exchange(true)) setupChanged_.store(true);
    }
}

void Brisant::applySetup(bool upright, int setup, bool applyMixer, std::uint32_t loads)
{
    const int count = upright ? Data::kUprightSetups : Data::kGrandSetups;
    if (setup < 0 || setup >= count) return;
    if (upright != (model_.load() > 10)) {
        // The other family's choice is kept (and reported) for when a model of it plays.
        if ((upright ? uprightSetup_ : grandSetup_).exchange(setup) != setup) setupChanged_.store(true);
        return;
    }
    const Data::Chunk chunk = Data::setupChunk(model_.load(), setup);
    if (chunk.data) {
        const EngineResult r = callEngine('6', true, [&](KalRequest& q) {
            q.data.set(const_cast<std::uint8_t*>(chunk.data));
            q.a = std::int32_t(chunk.size);
        });
        if (!r.ok()) CLog::Log("dsp", CLog::eError, "Could not load Instrument state");
        reapplyShadow(); // the chunk replaces the whole sound: keep what the host shows
    }
    if ((upright ? uprightSetup_ : grandSetup_).exchange(setup) != setup)
        setupChanged_.store(true); // the setups and the positions are reported
    if (constructed_ && !presetLoading_.load() && presetLoads_.load() == loads && applyMixer) {
        // Taken by the audio thread, unless a preset load began since.
        stage([&](Staged& s) {
            s.mixer = true;
            s.mixerLoads = loads;
            for (int k = 0; k < kMics; ++k) Data::mixerPreset(upright, setup, k, s.mics[k]);
        });
        LoadValuesRead();
    }
}

void Brisant::runPendingLoads(bool control)
{
    if (loadBusy_.exchange(true)) return; // the other side runs them
    // Claimed first, checked after: a block that starts setting parameters either
    // sees the claim (and its load comes before them) or is seen here.
    if (control && settingParams_.load()) {
        loadBusy_.store(false);
        return;
    }
    const std::int32_t model = modelRequest_.exchange(-1);
    if (model >= 0) loadModel(model & ~kDuringPresetLoad, (model & kDuringPresetLoad) != 0);
    bool setups = false;
    for (const bool upright : {false, true}) {
        const std::int32_t setup = (upright ? uprightSetupRequest_ : grandSetupRequest_).exchange(-1);
        if (setup < 0) continue;
        applySetup(upright, setup & ~kDuringPresetLoad, (setup & kDuringPresetLoad) == 0, presetLoads_.load());
        setups = true;
    }
    if (model >= 0 || setups) loadsDone_.fetch_add(1);
    loadBusy_.store(false);
}

bool Brisant::finishLoads()
{
    const auto until = std::chrono::steady_clock::now() + kLoadWait;
    while (loadPending() || loadBusy_.load()) {
        runPendingLoads(true);
        if (!loadPending() && !loadBusy_.load()) break;
        // Another thread makes one, or a block is setting its values (its load comes
        // after them).
        if (std::chrono::steady_clock::now() >= until) {
            CLog::Log("dsp", CLog::eWarning, "A model or setup load did not end in time: the values reported before it are saved");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Brisant::ControlWork()
{
    runPendingLoads(true);
    const float rate = mismatchedRate_.exchange(0.0f);
    if (rate != 0.0f)
        CLog::Log("dsp", CLog::eWarning, "A block at ", rate, " Hz while the processor runs at ", sampleRate_.load(), " Hz: the block's rate is ignored");
    if (const int size = overlongList_.exchange(0))
        CLog::Log("process", CLog::eError, "Invalid number of packets sent in SendOutputParameterChange. Size = ", int(kOutputListSize),
            " Sent parameters number = ", size);
}

// ---- Parameters ----------------------------------------------------------------

bool Brisant::BeginParameterChanges()
{
    settingParams_.store(true);
    // What a load read goes in before the block's own values, which are newer.
    const AudioSlot audio;
    takeStaged();
    return true;
}

bool Brisant::EndParameterChanges()
{
    settingParams_.store(false);
    if (loadPending()) wakeControl(); // the worker may have passed it over
    return true;
}

bool Brisant::SetParam(std::uint32_t id, float x)
{
    if (id >= std::uint32_t(P::kParamCount) || std::isnan(x)) return false;
    const int i = int(id);
    if (i >= P::kNoteColors) return true;
    const AudioSlot audio;
    x = std::clamp(x, 0.0f, 1.0f);
    // A host hands back the values this processor reported (after a model or a
    // set-up): the value it holds plays on unchanged, where reading the normalised
    // value back would move it by a rounding.
    float held = 0.0f;
    if (sameValueChangesNothing(i) && GetParam(id, &held) && held == x) return true;
    const float v = NormalizedToPlain(i, x);
    if (i == kTuningParam) {
        tuning_.store(v);
        return SetEngineParameter(kTuningIndex, tuningValue()) >= 0;
    }
    if (i >= kFirstHardnessParam && i < kFirstHardnessParam + 3) {
        const int k = i - kFirstHardnessParam;
        hardness_[k].store(v);
        return SetEngineParameter(kFirstHardness + k, hardnessValue(k)) >= 0;
    }
    if (i < P::kEngineParamCount) return SetEnginePlain(i, v);
    if (i >= P::kFirstEffect && i <= P::kLastEffect) {
        chain_->SetParam(i, v);
        return true;
    }
    if ((i >= P::kMicPositions && i < P::kVelocityCount) || (i >= P::kMeters && i < P::kFirstEffect)) return true;
    switch (i) {
    case P::kPitchCenter: pitchCenter_.store(v), setPitch(); break;
    case P::kPitchTranspose: pitchTranspose_.store(std::round(v)), setPitch(); break;
    case P::kHammerHardness: hardnessScale_.store(v), setHardness(); break;
    case P::kMasterVolume: masterTargetDb_.store(v); break;
    case P::kPanic:
        if (v > 0.5f) AllNotesOff();
        break;
    case P::kPresetLoading: {
        const bool loading = v >= 0.5f;
        if (presetLoading_.exchange(loading) == loading) break;
        if (loading) presetLoads_.fetch_add(1);
        fadeTarget_ = loading ? 0.0f : 1.0f;
        // The output is cut for the load: the piano's voices, tails and the
        // history its strikes follow (their random draws and the phases of
        // recent strikes) start over as in a new instance, so the loaded sound
        // plays the same samples whatever played before it.
        if (loading && hasEngine()) callEngine('0', true);
        break;
    }
    case P::kPianoModel: {
        const int m = toIndex(v, kModels);
        // Outside a preset load the model that plays, or the one whose load waits,
        // chosen again changes nothing: a host that sends every value it holds
        // after a restored state must not turn the state's load into a model
        // change that brings the model's own values.
        const std::int32_t waiting = modelRequest_.load();
        if (constructed_ && !presetLoading_.load() &&
            (waiting < 0 ? m == model_.load() : m == (waiting & ~kDuringPresetLoad)))
            break;
        modelRequest_.store(m | (presetLoading_.load() ? kDuringPresetLoad : 0));
        wakeControl();
        break;
    }
    case P::kMicSetupUpright:
    case P::kMicSetupGrand: {
        const bool upright = i == P::kMicSetupUpright;
        const int setup = toIndex(v, upright ? Data::kUprightSetups : Data::kGrandSetups);
        auto& request = upright ? uprightSetupRequest_ : grandSetupRequest_;
        // Chosen again outside a preset load, the current setup, or the one whose
        // load waits, changes nothing: its mixer preset would replace the
        // microphones the host shows.
        const std::int32_t waiting = request.load();
        if (constructed_ && !presetLoading_.load() &&
            (waiting < 0 ? setup == (upright ? uprightSetup_ : grandSetup_).load() && modelRequest_.load() < 0
                         : setup == (waiting & ~kDuringPresetLoad)))
            break;
        request.store(setup | (presetLoading_.load() ? kDuringPresetLoad : 0));
        wakeControl();
        break;
    }
    case P::kMicSetupType:
        setupType_.store(v);
        upright_.store(v == 0.0f);
        break;
    case P::kVelocityCount: velocityCount_.store(std::clamp(int(v), 0, 20)); break;
    default:
        if (i >= P::kMicMute && i < P::kMicGain)
            mics_[i - P::kMicMute].mute.store(v);
        else if (i < P::kMicPan)
            mics_[i - P::kMicGain].gainTarget.store(v);
        else if (i < P::kMicDelay)
            mics_[i - P::kMicPan].panTarget.store(v);
        else if (i < P::kMeters)
            mics_[i - P::kMicDelay].delayTarget.store(v);
        else if (i >= P::kVelocityY && i < P::kVelocityX)
            velocityY_[i - P::kVelocityY].store(v);
        else if (i >= P::kVelocityX && i < P::kNoteColors)
            velocityX_[i - P::kVelocityX].store(v);
        break;
    }
    return true;
}

float Brisant::positionValue(int k) const
{
    if (upright_.load()) return model_.load() > 10 ? Data::micPosition(true, uprightSetup_.load(), k) : 0.0f;
    return Data::micPosition(false, grandSetup_.load(), k);
}

bool Brisant::GetParam(std::uint32_t id, float* value)
{
    if (!value || id >= std::uint32_t(P::kParamCount)) return false;
    const int i = int(id);
    float v = 0.0f;
    if (i >= P::kNoteColors) {
        v = 0.0f;
    } else if (i == kTuningParam) {
        v = tuning_.load(std::memory_order_relaxed);
    } else if (i >= kFirstHardnessParam && i < kFirstHardnessParam + 3) {
        v = hardness_[i - kFirstHardnessParam].load(std::memory_order_relaxed);
    } else if (i < P::kEngineParamCount) {
        v = i == P::kMaximumPolyphony ? float(polyphonyIndex_) : shadow_[P::engineIndex(i)].load(std::memory_order_relaxed);
    } else if (i >= P::kFirstEffect && i <= P::kLastEffect) {
        v = chain_->GetParam(i);
    } else if (i >= P::kMicPositions && i < P::kVelocityCount) {
        v = positionValue(i - P::kMicPositions);
    } else if (i >= P::kMicMute && i < P::kMeters) {
        const Mic& m = mics_[(i - P::kMicMute) % 4];
        const int group = (i - P::kMicMute) / 4;
        v = (group == 0 ? m.mute : group == 1 ? m.gainTarget
                : group == 2                  ? m.panTarget
                                              : m.delayTarget)
                .load(std::memory_order_relaxed);
    } else if (i >= P::kMeters && i < P::kFirstEffect) {
        v = meters_[i - P::kMeters].shown.load(std::memory_order_relaxed);
    } else if (i >= P::kVelocityY && i < P::kVelocityX) {
        v = velocityY_[i - P::kVelocityY].load(std::memory_order_relaxed);
    } else if (i >= P::kVelocityX) {
        v = velocityX_[i - P::kVelocityX].load(std::memory_order_relaxed);
    } else {
        switch (i) {
        case P::kPitchCenter: v = pitchCenter_.load(); break;
        case P::kPitchTranspose: v = pitchTranspose_.load(); break;
        case P::kHammerHardness: v = hardnessScale_.load(); break;
        case P::kMasterVolume: v = masterTargetDb_.load(); break;
        case P::kPresetLoading: v = presetLoading_.load() ? 1.0f : 0.0f; break;
        case P::kPianoModel: v = float(model_.load()); break;
        case P::kMicSetupUpright: v = float(uprightSetup_.load()); break;
        case P::kMicSetupGrand: v = float(grandSetup_.load()); break;
        case P::kMicSetupType: v = setupType_.load(); break;
        default: v = 0.0f; break; // panic, curve count
        }
    }
    *value = PlainToNormalized(i, v);
    return true;
}

// ---- Notes ---------------------------------------------------------------------

float Brisant::velocity(int data2) const
{
    float v = float(data2) / 127.0f;
    const int n = velocityCount_.load(std::memory_order_relaxed);
    for (int i = 0; i + 1 < n; ++i) {
        const float x1 = velocityX_[i + 1].load(std::memory_order_relaxed);
        if (v <= x1) {
            const float x0 = velocityX_[i].load(std::memory_order_relaxed);
            const float y0 = velocityY_[i].load(std::memory_order_relaxed), y1 = velocityY_[i + 1].load(std::memory_order_relaxed);
            const float mapped = y0 + (v - x0) * (y1 - y0) / (x1 - x0);
            return std::isnan(mapped) ? 0.0f : std::clamp(mapped, 0.0f, 1.0f);
        }
    }
    return v;
}

bool Brisant::ProcessMidiEvent(const MIDIPacket* packet)
{
    if (!packet) return true;
    const std::uint32_t status = packet->mMessage & 0xF0u;
    if (status != 0x80u && status != 0x90u) return true;
    const int note = int((packet->mMessage >> 8) & 0x7Fu), data2 = int((packet->mMessage >> 16) & 0x7Fu);
    const float v = velocity(data2);
    const bool on = status == 0x90u && data2 != 0 && v != 0.0f;
    const AudioSlot audio;
    callEngine(on ? '9' : ':', true, [&](KalRequest& q) {
        q.a = note;
        q.value = v;
        q.b = std::max(packet->mSampleOffset, 0); // inside the engine block
    });
    return true;
}

// ---- Blocks --------------------------------------------------------------------

bool Brisant::ResetEffects()
{
    // Between blocks (set-up, or a host's reactivation): the chain, the microphone
    // delays, the meters and the start-up fade as in a new instance, and the
    // engine's voices and tails stopped before its next block. The first call (from
    // Init, with a fresh engine) binds the chain's values; later ones keep the
    // values the host has set since.
    const bool restart = effectsReset_;
    if (!restart)
        chain_->Reset();
    else
        chain_->ClearStates();
    effectsReset_ = true;
    writePos_ = 0;
    std::fill_n(rings_.get(), std::size_t(kMics) * 2 * kRingLength, 0.0f);
    for (Meter& m : meters_) {
        m.level = 0.0f;
        m.shown.store(0.0f, std::memory_order_relaxed);
    }
    fade_ = 0.0f;
    quiet_ = true;
    if (restart && hasEngine()) callEngine('0', true);
    return true;
}

bool Brisant::UpdateSampleRate(float rate)
{
    if (!TessaneAbstractProcessor::UpdateSampleRate(rate)) return false;
    chain_->SetSampleRate(rate);
    for (Meter& m : meters_) {
        m.c = 1.0f / (0.7383006f * rate);
        m.d = std::exp(-m.c);
    }
    ringLength_ = std::min(int(std::ceil(rate / 2.0f)) + 1, kRingLength);
    writePos_ = 0;
    std::fill_n(rings_.get(), std::size_t(kMics) * 2 * kRingLength, 0.0f);
    sampleRate_ = rate;
    return true;
}

void Brisant::slew(int n, bool settle)
{
    maxChange_ = (float(n) / (2.0f * sampleRate_)) / 0.0001f;
    fadeStep_ = 1.0f / (sampleRate_ * kFadeTime);
    auto move = [&](float& current, float target) {
        if (settle)
            current = target;
        else if (target - current > maxChange_)
            current += maxChange_;
        else if (current - target > maxChange_)
            current -= maxChange_;
        else
            current = target;
    };
    for (Mic& m : mics_) {
        move(m.gain, m.gainTarget.load(std::memory_order_relaxed));
        move(m.pan, m.panTarget.load(std::memory_order_relaxed));
        move(m.delay, m.delayTarget.load(std::memory_order_relaxed));
    }
    move(masterDb_, masterTargetDb_.load(std::memory_order_relaxed));
}

void Brisant::mix(int n)
{
    float* sumL = work_.get() + std::size_t(kSumL) * kMaxBlock;
    float* sumR = work_.get() + std::size_t(kSumR) * kMaxBlock;
    std::fill_n(sumL, n, 0.0f);
    std::fill_n(sumR, n, 0.0f);
    int pos = writePos_;
    for (int k = 0; k < kMics; ++k) {
        const Mic& m = mics_[k];
        const float g = m.mute.load(std::memory_order_relaxed) > 0.5f ? 0.0f : std::pow(10.0f, m.gain * 0.05f);
        const float gl = std::sin((1.0f - m.pan) * kQuarterPi) * g, gr = std::sin((1.0f + m.pan) * kQuarterPi) * g;
        const float samples = m.delay * sampleRate_ * 0.001f;
        const int lag = std::min(int(std::fabs(samples)), ringLength_ - 1);
        float* ring = rings_.get() + (std::size_t(k) * 2 + (samples >= 0 ? 1 : 0)) * kRingLength;
        const float* x = engineBuffers_.get() + std::size_t(k) * kMaxBlock;
        float* meterL = work_.get() + std::size_t(kMicSignals + 2 * k) * kMaxBlock;
        float* meterR = meterL + kMaxBlock;
        pos = writePos_;
        for (int i = 0; i < n; ++i) {
            float l = gl * x[i], r = gr * x[i];
            int read = pos - lag;
            if (read < 0) read += ringLength_;
            float& delayed = samples >= 0 ? r : l;
            ring[pos] = delayed;
            delayed = ring[read];
            sumL[i] += l, sumR[i] += r;
            meterL[i] = l, meterR[i] = r;
            if (++pos >= ringLength_) pos = 0;
        }
    }
    writePos_ = pos;
}

void Brisant::meter(Meter& m, const float* s, int n)
{
    float level = m.level;
    for (int i = 0; i < n; ++i) {
        float h = std::fabs(s[i]);
        if (h <= level) h = h * m.c + level * m.d;
        level = std::clamp(h, 0.0f, 1.0f);
    }
    m.level = level;
    m.shown.store(level, std::memory_order_relaxed);
}

bool Brisant::Process(const ProcessData_V3& data)
{
    const int n = int(std::min<std::uint32_t>(data.mNumSamples, kMaxBlock));
    const int outputs = data.mOutputs ? int(std::min<std::uint32_t>(data.mNumOutputs, 2)) : 0;
    for (int c = 0; c < outputs; ++c)
        if (data.mOutputs[c]) std::fill_n(data.mOutputs[c], data.mNumSamples, 0.0f);
    const bool offline = data.mTimeInfoV3.mOffline != 0;
    // The rate prepared by SetSampleRate stays; the control side reports each
    // mismatch once, and one that ends and comes back is reported again.
    if (data.mTimeInfoV3.mSampleRate == sampleRate_) {
        reportedRate_ = 0.0f;
    } else if (data.mTimeInfoV3.mSampleRate != reportedRate_) {
        reportedRate_ = data.mTimeInfoV3.mSampleRate;
        mismatchedRate_.store(data.mTimeInfoV3.mSampleRate);
        wakeControl();
    }
    if (offline) {
        // Renders stay deterministic: a recorded load is made before the block.
        while (loadPending() || loadBusy_.load()) {
            runPendingLoads();
            if (loadBusy_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    {
        // What a load read since the block's values were set (offline: the loads
        // just made) plays from this block.
        const AudioSlot audio;
        takeStaged();
    }
    // A block of no samples renders nothing: offline, it only makes the loads, the
    // engine's model (which the values and the loads ask for) and the effects'
    // reverb complete (the host side settles the processor so before its first
    // block, which then plays on them also in real time).
    if (n == 0) {
        if (offline) {
            TessaneAbstractProcessor::Process(data);
            chain_->Settle();
        }
        return true;
    }
    // Nothing sounded before this block (a new processor, or one whose effects and
    // voices were just reset): there is no sound to glide or fade in from, and a
    // note in it plays as in every later one. A fade-in after a load cut the output
    // stays.
    const bool first = std::exchange(quiet_, false);
    slew(n, first);
    TessaneAbstractProcessor::Process(data); // clears the engine buffers and renders
    mix(n);
    for (int k = 0; k < 2 * kMics; ++k) meter(meters_[k], work_.get() + std::size_t(kMicSignals + k) * kMaxBlock, n);
    float* fxL = work_.get() + std::size_t(kFxL) * kMaxBlock;
    float* fxR = work_.get() + std::size_t(kFxR) * kMaxBlock;
    chain_->Process(work_.get() + std::size_t(kSumL) * kMaxBlock, work_.get() + std::size_t(kSumR) * kMaxBlock, fxL, fxR, n, offline);
    const float gain = std::pow(10.0f, masterDb_ * 0.05f);
    if (first) fade_ = fadeTarget_;
    float* outL = outputs > 0 ? data.mOutputs[0] : nullptr;
    float* outR = outputs > 1 ? data.mOutputs[1] : nullptr;
    for (int i = 0; i < n; ++i) {
        fade_ = fadeTarget_ > fade_ ? std::min(fade_ + fadeStep_, fadeTarget_) : fadeTarget_;
        if (outL) outL[i] = gain * fade_ * fxL[i];
        if (outR) outR[i] = gain * fade_ * fxR[i];
    }
    if (outL) meter(meters_[8], outL, n);
    if (outR) meter(meters_[9], outR, n);
    return true;
}

template <class Add>
void Brisant::listReports(bool take, Add&& add, bool stagedModel, bool stagedMixer)
{
    auto raised = [take](std::atomic<bool>& flag) { return take ? flag.exchange(false) : flag.load(); };
    if (raised(engineValuesChanged_) || stagedModel)
        for (int id : kModelReport) add(id);
    const bool mixer = raised(mixerChanged_) || stagedMixer;
    if (mixer)
        for (int id : kMixerReport) add(id);
    if (raised(setupChanged_) || presetLoading_.load() || mixer) {
        add(P::kMicSetupGrand);
        add(P::kMicSetupUpright);
        for (int k = 0; k < 20; ++k) add(P::kMicPositions + k);
    }
}

bool Brisant::GetParameterData(std::uint32_t id, void* data, std::int32_t size)
{
    if (id == kOutputDelayDataId) return TessaneAbstractProcessor::GetParameterData(id, data, size);
    if (id != kPendingReportsDataId) return true;
    if (!data || size < 0) return false;
    const bool finished = finishLoads();
    // The flags stay up: the next block reports the same values again. Values a
    // load read that the audio thread has not taken yet are the ones it will report.
    Staged staged;
    const bool pending = peekStaged(staged) && !presetLoading_.load();
    const std::uint32_t loads = presetLoads_.load();
    const std::size_t room = std::size_t(size) / sizeof(ParameterPacket);
    std::size_t count = 0;
    listReports(
        false,
        [&](int param) {
            float x = 0.0f;
            if (!(pending && stagedValue(staged, param, x))) GetParam(std::uint32_t(param), &x);
            const ParameterPacket packet{std::uint32_t(param), 0, x};
            if (count < room) std::memcpy(static_cast<char*>(data) + count++ * sizeof packet, &packet, sizeof packet);
        },
        pending && staged.model && staged.modelLoads == loads, pending && staged.mixer && staged.mixerLoads == loads);
    return finished;
}

bool Brisant::SendOutputParameterChange(ParameterPacket** list, std::uint32_t* count)
{
    if (!list || !count) return false;
    if (colorsPending_) {
        const bool upright = upright_.load();
        const int lo = upright ? 21 : 9, hi = upright ? 108 : 113;
        for (int n = 0; n < 128; ++n) noteColors_[n] = {std::uint32_t(P::kNoteColors + n), 0, (n >= lo && n <= hi) ? 16.0f : 17.0f};
        colorsPending_ = false;
        *list = noteColors_;
        *count = 128;
        return true;
    }
    int size = 0;
    listReports(true, [&](int id) {
        float x = 0.0f;
        GetParam(std::uint32_t(id), &x);
        if (size < kOutputListSize) outputs_[size] = {std::uint32_t(id), 0, x};
        ++size;
    });
    if (size > kOutputListSize) {
        overlongList_.store(size); // reported by the control side
        wakeControl();
        return false;
    }
    *list = outputs_;
    *count = std::uint32_t(size);
    return true;
}

} // namespace Norvak::Processor
