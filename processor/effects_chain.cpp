#include "processor/effects_chain.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <thread>

#include "bas/error.h"
#include "processor/dsp/makeup_table.h"

namespace Norvak::Processor::Piano {

using Norvak::dsp::CompressorModule;
using Norvak::dsp::ConvoReverbModule;
using Norvak::dsp::DelayModule;
using Norvak::dsp::EqualizerModule;

namespace {

constexpr auto kRetry = std::chrono::milliseconds(20);
constexpr auto kOfflineRetry = std::chrono::microseconds(200);

// Parameter indices, relative to the first effect parameter.
enum : int {
    kDelayDryWet = 0,
    kDelayTime,
    kDelayFeedback,
    kDelayDamping,
    kDelayBypass,
    kCompThreshold,
    kCompRatio,
    kCompAttack,
    kCompRelease,
    kCompBypass,
    kCompMeter,
    kLowShelfActive,
    kLowShelfCutoff,
    kLowShelfGain,
    kBand1Active,
    kBand1Cutoff = kBand1Active + 3,
    kBand1Gain = kBand1Cutoff + 3,
    kBand1Width = kBand1Gain + 3,
    kHighShelfActive = kBand1Width + 3,
    kHighShelfCutoff,
    kHighShelfGain,
    kEqBypass,
    kReverbWet,
    kReverbRoom,
    kReverbDuration,
    kReverbSize,
    kReverbDecay,
    kReverbBypass,
};
static_assert(kReverbBypass == PianoEffectsProcessor::kParamCount - 1);

// Stored gains and switches: 0 low shelf, 1..3 bands, 4 high shelf; the
// equaliser slot each one gates.
constexpr int kGatedSlot[5] = {EqualizerModule::LsGain, EqualizerModule::P1Gain, EqualizerModule::P2Gain, EqualizerModule::P3Gain,
    EqualizerModule::HsGain};

bool on(float v) { return v >= 0.5f; }

template <class Block, std::size_t N>
void bindAll(Block& block, float (&values)[N])
{
    for (std::size_t j = 0; j < N; ++j) block.params.bind(block.params.name(j), &values[j], std::int32_t(j));
}

} // namespace

PianoEffectsProcessor::PianoEffectsProcessor()
    : equalizer_(std::make_unique<EqualizerModule>()), delay_(std::make_unique<DelayModule>()), compressor_(std::make_unique<CompressorModule>()), reverb_(std::make_unique<ConvoReverbModule>())
{
    sem_init(&wake_, 0, 0);
    for (auto& pair : buffers_)
        for (auto& b : pair) b = std::make_unique<float[]>(kMaxBlock);
    for (auto& b : wet_) b = std::make_unique<float[]>(kMaxBlock);
    for (auto& s : stored_) s.store(0.0f);
    for (int k : {int(kLowShelfGain), kBand1Gain + 0, kBand1Gain + 1, kBand1Gain + 2, int(kHighShelfGain)}) stored_[k].store(0.5f);
    stored_[kReverbDuration].store(1.0f);
    stored_[kReverbSize].store(1.0f);
    stored_[kReverbDecay].store(1.0f);
    for (int g = 0; g < 5; ++g) eqValues_[kGatedSlot[g]] = 0.5f; // inactive: neutral
    reverb_->blockSize = float(kFadeBlock);
    SetSampleRate(44100.0f);
}

PianoEffectsProcessor::~PianoEffectsProcessor()
{
    stop_.store(true);
    sem_post(&wake_);
    if (worker_.valid) plat::JoinThread(worker_);
    reverb_.reset(); // stops the convolver's own thread
    sem_destroy(&wake_);
}

bool PianoEffectsProcessor::takeRebuildLock(bool briefly)
{
    while (rebuildLock_.exchange(1) != 0) {
        if (stop_.load()) return false;
        std::this_thread::sleep_for(briefly ? kOfflineRetry : kRetry);
    }
    return true;
}

bool PianoEffectsProcessor::SetSampleRate(float rate)
{
    requestedRate_.store(rate);
    if (!takeRebuildLock(false)) return false;
    bool ok = true;
    try {
        reverb_->changeSampleRate(rate);
    } catch (const std::exception&) {
        ok = false;
    }
    releaseRebuildLock();
    if (!ok) {
        kelm::warning("fxSR", "the effects cannot run at %g Hz; they keep %g Hz", double(rate), double(appliedRate_.load()));
        requestedRate_.store(appliedRate_.load());
        return false;
    }
    appliedRate_.store(rate);
    info_.sampleRate = rate;
    equalizer_->setSampleRate(rate);
    compressor_->setSampleRate(rate);
    meterC_ = 1.0f / (0.7383006f * rate);
    meterD_ = std::exp(-meterC_);
    return true;
}

void PianoEffectsProcessor::ApplySampleRateChange()
{
    // SetSampleRate makes the whole change on the set-up thread; a block never
    // rebuilds the reverb.
}

void PianoEffectsProcessor::Reset()
{
    blockReady_[0] = blockReady_[1] = blockReady_[2] = true;
    equalizer_->clearStates();
    delay_->reset();
    delayValues_[DelayModule::Link] = 1.0f;
    delayValues_[DelayModule::PhaseInv] = 1.0f;
    delayValues_[DelayModule::Feedback1] = 0.0f;
    for (int j = 0; j < CompressorModule::kSlots; ++j)
        if (j != CompressorModule::GainReduction) compValues_[j] = 0.5f;
    reverbValues_[0] = 1.0f; // dry
    bindAll(*equalizer_, eqValues_);
    bindAll(*delay_, delayValues_);
    bindAll(*compressor_, compValues_);
    for (int j = 0; j < ConvoReverbModule::kSlotCount; ++j) reverb_->bindParameter(j, &reverbValues_[j], j);
    compressor_->params.pull();
    compressor_->updateControls(true);
    reverb_->ready.store(true);
    restartReverb();
    if (!worker_.valid) {
        stop_.store(false);
        if (!plat::StartThread(worker_, &PianoEffectsProcessor::workerEntry, this))
            kelm::warning("fxTh", "the effects chain's worker cannot start; reverb changes wait");
    }
}

void PianoEffectsProcessor::restartReverb()
{
    // As in a new chain: the tail cleared, the reverb faded out, and rebuilt and
    // faded in from the next block.
    const bool locked = takeRebuildLock(false);
    reverb_->convolver().reset();
    reverb_->restartGains();
    quiet_ = true;
    fade_ = 0.0f;
    fadeStep_.store(0.0f);
    changePending_.store(0);
    rebuildDone_.store(1);
    settled_.store(false);
    if (locked) releaseRebuildLock();
}

void PianoEffectsProcessor::Settle()
{
    // Only while the reverb is not heard and not already fading in.
    if (fade_ > 0.0f || fadeStep_.load() > 0.0f || !takeRebuildLock(true)) return;
    fadeStep_.store(0.0f);
    changePending_.store(0);
    rebuild();
    rebuildDone_.store(1);
    settled_.store(true);
    releaseRebuildLock();
}

void PianoEffectsProcessor::ClearStates()
{
    equalizer_->clearStates();
    delay_->reset();
    compressor_->clearState();
    meterLevel_.store(0.0f, std::memory_order_relaxed);
    restartReverb();
}

float PianoEffectsProcessor::fadeInStep() const
{
    return (1.0f / (2.0f * appliedRate_.load())) * float(kFadeBlock) / kFadeTime;
}

void PianoEffectsProcessor::startRebuild(bool values)
{
    if (values) valuesChanged_.store(true);
    settled_.store(false);
    changePending_.fetch_or(1);
    fadeStep_.store(-fadeInStep());
}

void PianoEffectsProcessor::updateMakeUp()
{
    const float h = Norvak::dsp::compressorReductionDb(compValues_[CompressorModule::Threshold], compValues_[CompressorModule::Ratio]);
    makeUpDb_ = -h;
    compValues_[CompressorModule::OutputGain] = Norvak::dsp::makeUpOutputGain(h);
}

void PianoEffectsProcessor::setGated(int slot, int stored, bool active)
{
    active_[stored] = active;
    eqValues_[slot] = active ? storedGain_[stored] : 0.5f;
}

bool PianoEffectsProcessor::SetReverbRoom(int room)
{
    if (room < 0 || room >= Norvak::dsp::kBuiltinRoomCount) return false;
    if (room == room_) return false;
    room_ = room;
    reverbValues_[2] = float(room);
    changed_ = true;
    if (reverb_->requestedRoom.load() == room) return false;
    reverb_->requestedRoom.store(room);
    startRebuild(true);
    return true;
}

bool PianoEffectsProcessor::SetParam(int index, float v)
{
    if (index < kFirstParam || index > kLastParam || std::isnan(v)) return false;
    const int k = index - kFirstParam;
    auto store = [&](float x) { stored_[k].store(x, std::memory_order_relaxed); };
    switch (k) {
    case kDelayDryWet: delayValues_[DelayModule::DryWet] = v; break;
    case kDelayTime: delayValues_[DelayModule::Time1] = delayValues_[DelayModule::Time2] = v; break;
    case kDelayFeedback: delayValues_[DelayModule::Feedback1] = v; break;
    case kDelayDamping: delayValues_[DelayModule::Damping] = v; break;
    case kDelayBypass:
        bypass_[kDelay] = on(v);
        delay_->reset();
        v = on(v) ? 1.0f : 0.0f;
        break;
    case kCompThreshold:
    case kCompRatio:
        compValues_[k == kCompThreshold ? CompressorModule::Threshold : CompressorModule::Ratio] = v;
        updateMakeUp();
        break;
    case kCompAttack: compValues_[CompressorModule::Attack] = v; break;
    case kCompRelease: compValues_[CompressorModule::Release] = v; break;
    case kCompBypass:
        bypass_[kCompressor] = on(v);
        v = on(v) ? 1.0f : 0.0f;
        break;
    case kCompMeter: return true; // an output
    case kLowShelfActive:
    case kHighShelfActive: {
        const int g = k == kLowShelfActive ? 0 : 4;
        setGated(kGatedSlot[g], g, on(v));
        v = on(v) ? 1.0f : 0.0f;
        break;
    }
    case kLowShelfCutoff: eqValues_[EqualizerModule::LsCutoff] = v; break;
    case kHighShelfCutoff: eqValues_[EqualizerModule::HsCutoff] = v; break;
    case kLowShelfGain:
    case kHighShelfGain: {
        const int g = k == kLowShelfGain ? 0 : 4;
        storedGain_[g] = v;
        setGated(kGatedSlot[g], g, active_[g]);
        break;
    }
    case kEqBypass:
        bypass_[kEqualizer] = on(v);
        equalizer_->clearStates();
        v = on(v) ? 1.0f : 0.0f;
        break;
    case kReverbWet: reverbValues_[1] = v; break;
    case kReverbRoom:
        if (!(v >= 0.0f && v <= 13.0f)) return false;
        SetReverbRoom(int(v));
        v = float(int(v));
        break;
    case kReverbDuration:
    case kReverbSize:
    case kReverbDecay: {
        float& kept = k == kReverbDuration ? storedDuration_ : k == kReverbSize ? storedRoomSize_
                                                                                : storedDecay_;
        std::atomic<float>& field = k == kReverbDuration ? reverb_->duration : k == kReverbSize ? reverb_->roomSize
                                                                                                : reverb_->decay;
        const float lo = k == kReverbSize ? 0.5f : 0.0f, hi = k == kReverbSize ? 2.0f : 1.0f;
        if (v != kept) {
            kept = v;
            if (k != kReverbSize || v > 0.1f) changed_ = true;
        }
        if (v >= lo && v <= hi && v != field.load()) {
            field.store(v);
            startRebuild(true);
        }
        break;
    }
    case kReverbBypass:
        bypass_[kReverb] = on(v);
        v = on(v) ? 1.0f : 0.0f;
        break;
    default:
        if (k >= kBand1Active && k < kBand1Active + 3) {
            const int b = k - kBand1Active;
            setGated(kGatedSlot[1 + b], 1 + b, on(v));
            v = on(v) ? 1.0f : 0.0f;
        } else if (k >= kBand1Cutoff && k < kBand1Cutoff + 3) {
            eqValues_[EqualizerModule::P1Cutoff + (k - kBand1Cutoff)] = v;
        } else if (k >= kBand1Gain && k < kBand1Gain + 3) {
            const int b = 1 + k - kBand1Gain;
            storedGain_[b] = v;
            setGated(kGatedSlot[b], b, active_[b]);
        } else if (k >= kBand1Width && k < kBand1Width + 3) {
            eqValues_[EqualizerModule::P1Bandwidth + (k - kBand1Width)] = v;
        }
        break;
    }
    store(v);
    return true;
}

float PianoEffectsProcessor::GetParam(int index) const
{
    if (index < kFirstParam || index > kLastParam) return 0.0f;
    const int k = index - kFirstParam;
    if (k == kCompMeter) return stored_[kCompBypass].load() >= 0.5f ? 1.0f : meterLevel_.load(std::memory_order_relaxed);
    return stored_[k].load(std::memory_order_relaxed);
}

void PianoEffectsProcessor::Process(const float* inL, const float* inR, float* outL, float* outR, std::int32_t numSamples, bool offline)
{
    info_.offline = offline ? 1 : 0;
    for (int done = 0; done < numSamples; done += kMaxBlock) {
        const int n = std::min(int(numSamples) - done, kMaxBlock);
        processPiece(inL + done, inR + done, outL + done, outR + done, n);
    }
}

void PianoEffectsProcessor::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n)
{
    info_.numSamples = n;
    const std::size_t bytes = sizeof(float) * std::size_t(n);
    std::memcpy(buffers_[current_][0].get(), inL, bytes);
    std::memcpy(buffers_[current_][1].get(), inR, bytes);
    const bool runnable = n > 0 && info_.sampleRate > 0.0f && info_.tempo > 0.0f;
    auto stage = [&](bool ready, auto&& run) {
        float* from[2] = {buffers_[current_][0].get(), buffers_[current_][1].get()};
        float* to[2] = {buffers_[current_ ^ 1][0].get(), buffers_[current_ ^ 1][1].get()};
        if (ready && runnable)
            run(from, to);
        else {
            std::memcpy(to[0], from[0], bytes);
            std::memcpy(to[1], from[1], bytes);
        }
        swap();
    };

    if (!bypass_[kDelay]) {
        stage(blockReady_[1], [&](float** from, float** to) {
            const float lift = 1.0f + 0.69824f * delayValues_[DelayModule::DryWet];
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i) from[c][i] *= lift;
            delay_->process(from[0], from[1], to[0], to[1], info_);
        });
    }
    if (!bypass_[kReverb]) runReverb(n);
    if (!bypass_[kEqualizer])
        stage(blockReady_[0], [&](float** from, float** to) { equalizer_->process(from[0], from[1], to[0], to[1], info_); });
    if (!bypass_[kCompressor]) {
        stage(blockReady_[2], [&](float** from, float** to) {
            compressor_->process(from[0], from[1], to[0], to[1], info_);
            meterGainReduction(from[0], from[1], n);
        });
    }
    std::memcpy(outL, buffers_[current_][0].get(), bytes);
    std::memcpy(outR, buffers_[current_][1].get(), bytes);
    for (int i = 0; quiet_ && i < n; ++i)
        quiet_ = inL[i] == 0.0f && inR[i] == 0.0f;
}

void PianoEffectsProcessor::runReverb(int n)
{
    float* dry[2] = {buffers_[current_][0].get(), buffers_[current_][1].get()};
    const bool offline = info_.offline != 0;
    bool rebuilt = false; // for the current values, before this block
    if (offline) {
        // An offline block never depends on the worker's timing: a rebuild asked
        // for is made here before the block (unless the worker has it in hand, which
        // is then waited for), and the reverb is never passed over.
        if (!takeRebuildLock(true)) return;
        rebuilt = rebuildDone_.load() == 0;
        if (rebuilt) rebuildOnce();
        // Nothing was heard yet: the switch to offline convolution is made before
        // the block, with nothing to fade out and in.
        if (quiet_) {
            reverb_->requestThreading(false);
            if (reverb_->threadingSwitchPending()) {
                rebuild();
                rebuilt = true;
            }
        }
        // A new room or shaping is made before the block and heard at the level
        // the reverb had: an offline render does not fade through a change of
        // values (a switch between real-time and offline convolution still fades).
        if (valuesChanged_.load() && !reverb_->threadingSwitchPending()) {
            rebuilt = true;
            rebuild();
            changePending_.store(0);
            fadeStep_.store(fade_ < 1.0f ? fadeInStep() : 0.0f);
        }
    } else if (rebuildLock_.exchange(1) != 0) {
        return; // the worker rebuilds, after the reverb faded out: dry
    }
    // Offline, nothing was heard since the chain started (a new instance, a restart,
    // a state restored before any sound): a reverb built for the current values plays
    // at its level from this block, as the rest of the chain does, instead of fading
    // in from the dry signal; there is no sound to fade from.
    if (offline && quiet_ && (rebuilt || settled_.load()) && !valuesChanged_.load() &&
        !reverb_->threadingSwitchPending()) {
        fade_ = 1.0f;
        fadeStep_.store(0.0f);
        changePending_.store(0);
        settled_.store(false);
    }
    reverb_->process(dry[0], dry[1], wet_[0].get(), wet_[1].get(), info_);
    releaseRebuildLock();
    // A change between real-time and offline rendering reloads the convolver: the
    // reverb fades out, the worker (or an offline block) switches it, and it fades
    // back in. Asked once; a rebuild under way applies the newest request.
    if (reverb_->threadingSwitchPending() && fadeStep_.load() >= 0.0f && rebuildDone_.load() != 0) startRebuild();
    const float step = fadeStep_.load();
    fade_ += step;
    if (fade_ <= 0.0f) {
        fade_ = 0.0f;
        fadeStep_.store(0.0f);
        changePending_.store(0);
        // A settled start's rebuild is made: its first real-time block fades the
        // reverb in from the next one, as an offline start's rebuild in its second
        // block does, without waiting for the worker.
        if (settled_.exchange(false) && !offline) {
            fadeStep_.store(fadeInStep());
            return;
        }
        if (rebuildDone_.exchange(0) != 0 && !offline) sem_post(&wake_); // the worker rebuilds now
        return;
    }
    float* out[2] = {buffers_[current_ ^ 1][0].get(), buffers_[current_ ^ 1][1].get()};
    if (fade_ >= 1.0f) {
        fade_ = 1.0f;
        fadeStep_.store(0.0f);
        std::memcpy(out[0], wet_[0].get(), sizeof(float) * std::size_t(n));
        std::memcpy(out[1], wet_[1].get(), sizeof(float) * std::size_t(n));
    } else {
        const float t = fade_;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i) out[c][i] = (1.0f - t) * dry[c][i] + t * wet_[c][i];
        fade_ += step;
    }
    swap();
}

void PianoEffectsProcessor::meterGainReduction(const float* inL, const float* inR, int n)
{
    const float* outL = buffers_[current_ ^ 1][0].get();
    const float* outR = buffers_[current_ ^ 1][1].get();
    const float makeUp = std::pow(10.0f, makeUpDb_ * 0.05f);
    float level = meterLevel_.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        const float num = std::fabs(outL[i]) + std::fabs(outR[i]);
        const float den = std::fabs(inL[i]) + std::fabs(inR[i]);
        float h = (num == 0.0f || den == 0.0f) ? 1.0f : num / makeUp / den;
        if (h <= level) h = h * meterC_ + level * meterD_;
        level = std::clamp(h, 0.0f, 1.0f);
    }
    meterLevel_.store(level, std::memory_order_relaxed);
}

void PianoEffectsProcessor::workerEntry(void* self) { static_cast<PianoEffectsProcessor*>(self)->workerLoop(); }

void PianoEffectsProcessor::rebuild()
{
    valuesChanged_.store(false); // a value set from here on asks again
    if (reverb_->requestedRoom.load() != reverb_->currentRoom()) reverb_->switchRoom();
    if (reverb_->applyThreadingMode()) switches_.fetch_add(1);
    reverb_->rebuildCurrentImpulse(); // loading an impulse clears the previous tail
    rebuilds_.fetch_add(1);
}

void PianoEffectsProcessor::rebuildOnce()
{
    // Under the rebuild lock: whoever takes the request first rebuilds, and the
    // fade-in is set before the lock is released.
    if (rebuildDone_.exchange(1) != 0) return;
    rebuild();
    if (changePending_.exchange(1) == 0) {
        fadeStep_.store(fadeInStep());
        changePending_.store(0);
    }
}

void PianoEffectsProcessor::workerLoop()
{
    plat::SetCurrentThreadName("fx-rebuild");
    while (!stop_.load()) {
        if (rebuildDone_.load() == 0) {
            if (!takeRebuildLock(false)) return;
            rebuildOnce();
            releaseRebuildLock();
        }
        reverb_->reportLateness();
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 20'000'000;
        if (until.tv_nsec >= 1'000'000'000) until.tv_sec += 1, until.tv_nsec -= 1'000'000'000;
        while (sem_timedwait(&wake_, &until) != 0 && errno == EINTR) {}
    }
}

} // namespace Norvak::Processor::Piano
