// The block render of the real-time manager: host blocks cut into internal
// blocks, events applied between them, the key stage, the stages after it, load
// control and the fault guard.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "bas/error.h"
#include "bas/report_ring.h"
#include "eng/runtime/rt_manager.h"

namespace kelm {

namespace {

constexpr float kStageLimit = 1e10f;

// Largest magnitude of a block; infinity when a sample is not a number.
float blockPeak(const float* s, std::size_t n)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float a = std::fabs(s[i]);
        if (!(a <= peak)) peak = std::isnan(a) ? std::numeric_limits<float>::infinity() : a;
    }
    return peak;
}

} // namespace

void MidiManager::Jobs::renderRow(uint32_t row, uint32_t worker) noexcept
{
    Data& d = *m_.data_;
    const uint32_t frames = d.config.blockSize;
    float* buffer = d.workers.data() + std::size_t(worker) * frames;
    for (RowVoice* v = m_.keys_.rows()[row].voices; v != nullptr; v = v->nextInRow) {
        if (v->startPending && v->startOffset >= frames) { // a delayed layer: not yet
            v->startOffset -= frames;
            continue;
        }
        v->renderBlock(buffer, frames);
        v->startPending = false;
        v->startOffset = 0;
        v->age += frames;
    }
}

void MidiManager::updateIdle()
{
    idle_ = float(silence_) > data_->config.internalRate * 0.5f || holdOff_ != 0;
}

void MidiManager::renderKeys()
{
    Data& d = *data_;
    const uint32_t frames = d.config.blockSize;
    std::fill(d.workers.begin(), d.workers.end(), 0.0f);
    uint32_t count = 0;
    const auto& rows = keys_.rows();
    for (uint32_t k = 0; k < rows.size() && count < kMaxKeys; ++k)
        if (rows[k].voices != nullptr) rowList_[count++] = k;
    KeyRowRenderer* renderer = d.renderer != nullptr ? d.renderer : &serial_;
    if (!KELM_CHECK(renderer->workerSlots() <= d.workerSlots)) renderer = &serial_;
    if (count > 0) renderer->renderRows(rowList_.data(), count, jobs_);
    // Worker buffers summed in a fixed order.
    float* sum = d.workers.data();
    for (uint32_t w = 1; w < d.workerSlots; ++w) {
        const float* part = d.workers.data() + std::size_t(w) * frames;
        for (uint32_t i = 0; i < frames; ++i) sum[i] += part[i];
    }
    returnFinished();
}

void MidiManager::returnFinished()
{
    for (KeyState& row : keys_.rows()) {
        for (RowVoice* v = row.voices; v != nullptr;) {
            RowVoice* next = v->nextInRow;
            if (v->finished) {
                row.removeVoice(v);
                pool_.release(v);
            }
            v = next;
        }
    }
}

void MidiManager::fault(const char* what, float value)
{
    ++faults_;
    deferReport(kReportWarning, "ukrh", "Too large: %g in %s; block silenced, voices stopped", double(value), what);
    std::fill(data_->output.begin(), data_->output.end(), 0.0f);
    allVoicesOff();
}

void MidiManager::takeNoteOnLock()
{
    // A new lock, even one already lifted again before this block: the sounding
    // voices fade out from this block on (a cut would click).
    int state = noteOnLock_.load(std::memory_order_acquire);
    while (state >= kLockAsked) {
        const int next = state == kLockAsked ? kLockOn : kLockOff;
        if (noteOnLock_.compare_exchange_weak(state, next, std::memory_order_acq_rel)) {
            fadeAllVoices(kLockFade);
            break;
        }
    }
}

void MidiManager::renderInternalBlock()
{
    Data& d = *data_;
    if (!d.checkGuard()) {
        std::fill(d.output.begin(), d.output.end(), 0.0f);
        return;
    }
    const uint32_t frames = d.config.blockSize;
    const uint32_t channels = d.config.channels;
    // After the block's events, so that a note-on arms its bounce in its own block.
    processMalletBounce(frames);
    renderedFrames_ += frames;
    dampKeys(float(frames) / d.config.internalRate);
    // Events applied just before this block count: a note after an idle spell
    // sounds in this block, at its offset.
    updateIdle();

    if (idle_) {
        holdOff_ -= std::min(holdOff_, frames);
        if (gainFrames_ != 0) {
            gain_ = gainTarget_;
            gainFrames_ = 0;
        }
        std::fill(d.output.begin(), d.output.end(), 0.0f);
    } else {
        renderKeys();
        const float* keysOut = d.workers.data();
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels; ++c) d.mix[std::size_t(i) * channels + c] = keysOut[i];
        bool bad = false;
        float peak = blockPeak(d.mix.data(), d.mix.size());
        if (!(peak <= kStageLimit)) {
            fault("the key stage", peak);
            bad = true;
        }
        for (uint32_t s = 0; s < d.stageCount && !bad; ++s) {
            d.stages[s]->process(d.mix.data(), channels, frames);
            peak = blockPeak(d.mix.data(), d.mix.size());
            if (!(peak <= kStageLimit)) {
                fault("a stage", peak);
                bad = true;
            }
        }
        if (!bad) {
            if (d.config.outputStage) {
                renderOutputStage();
            } else {
                for (uint32_t i = 0; i < frames; ++i) {
                    const float g = nextOutputGain();
                    for (uint32_t c = 0; c < channels; ++c) d.mix[std::size_t(i) * channels + c] *= g;
                }
                for (uint32_t j = 0; j < d.hostBlock; ++j) {
                    const uint32_t src = j * uint32_t(d.config.ratioInternal) / uint32_t(d.config.ratioHost);
                    for (uint32_t c = 0; c < channels; ++c)
                        d.output[std::size_t(j) * channels + c] = d.mix[std::size_t(src) * channels + c];
                }
            }
            peak = blockPeak(d.output.data(), d.output.size());
            if (!(peak <= float(kFaultLimit))) fault("the output", peak);
        }
    }

    LevelMeter block;
    block.frames = d.hostBlock;
    if (d.config.outputStage) block.lowestGain = limiter_.lowestGain;
    for (uint32_t c = 0; c < channels; ++c) {
        float p = 0.0f;
        for (uint32_t j = 0; j < d.hostBlock; ++j) p = std::max(p, std::fabs(d.output[std::size_t(j) * channels + c]));
        if (c < block.channelPeaks.size()) block.channelPeaks[c] = p;
        block.peak = std::max(block.peak, p);
    }
    meter_.merge(block);
    if (block.peak >= 1e-6f || pool_.activeCount() > 0)
        silence_ = 0;
    else
        silence_ = silence_ > std::numeric_limits<uint32_t>::max() - frames ? silence_ : silence_ + frames;
    updateIdle();
    blockStart_ += frames;
}

float MidiManager::nextOutputGain()
{
    if (gainFrames_ != 0) {
        gain_ *= gainStep_;
        if (--gainFrames_ == 0) gain_ = gainTarget_;
    }
    return gain_;
}

void MidiManager::renderOutputStage()
{
    Data& d = *data_;
    const uint32_t channels = d.config.channels;
    const uint32_t frames = d.config.blockSize;
    for (uint32_t c = 0; c < channels; ++c) {
        float* dst = d.stageMix.channel(c);
        for (uint32_t i = 0; i < frames; ++i) dst[i] = d.mix[std::size_t(i) * channels + c];
    }
    clavinet_.process(d.stageMix);
    if (!mixer_.process(d.stageMix, d.mixerOut)) d.mixerOut.assignScaled(d.stageMix, 1.0f);
    // The output gain, one step per frame, on the planar mixer output.
    for (uint32_t i = 0; i < frames; ++i) {
        const float g = nextOutputGain();
        for (uint32_t c = 0; c < channels; ++c) d.mixerOut.channel(c)[i] *= g;
    }
    SamplesChunk* final = &d.mixerOut;
    if (!upsampler_.isIdentity()) {
        if (!upsampler_.process(d.mixerOut, d.finalOut)) d.finalOut.clear();
        final = &d.finalOut;
    }
    limiter_.process(*final);
    for (uint32_t c = 0; c < channels; ++c) {
        const float* src = final->channel(c);
        for (uint32_t j = 0; j < d.hostBlock; ++j) d.output[std::size_t(j) * channels + c] = src[j];
    }
}

bool MidiManager::process(float* out, uint32_t outChannels, uint32_t frames, const BlockInfo& info)
{
    const auto started = std::chrono::steady_clock::now();
    context_.setAudioThread();
    if (context_.fetchUpdate()) switchPayloads();
    context_.releaseUpdate();
    data_ = static_cast<Data*>(payload(0));
    if (data_ == nullptr) {
        std::fill(out, out + std::size_t(outChannels) * frames, 0.0f);
        context_.clearAudioThread();
        return false;
    }
    Data& d = *data_;
    blockLengths_[blockLengthPos_] = frames;
    blockLengthPos_ = (blockLengthPos_ + 1) % uint32_t(blockLengths_.size());
    queue_.takeIncoming();

    const int32_t h = int32_t(d.hostBlock);
    const uint32_t channels = d.config.channels;
    uint32_t f = 0;
    while (f < frames) {
        if (d.readPos < 0 || d.readPos >= h) {
            d.readPos = 0;
            takeNoteOnLock();
            processEventsUntil(f, int64_t(f) + h - 1);
            renderInternalBlock();
        }
        const uint32_t n = std::min(uint32_t(h - d.readPos), frames - f);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < outChannels; ++c)
                out[std::size_t(f + i) * outChannels + c] = d.output[std::size_t(d.readPos + int32_t(i)) * channels + c % channels];
        d.readPos += int32_t(n);
        f += n;
    }
    // What is left acts on the next internal block.
    processEventsUntil(frames, std::numeric_limits<int64_t>::max());

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    afterHostBlock(frames, elapsed, elapsed, info);
    publishStatus(info);
    data_ = nullptr;
    context_.clearAudioThread();
    return true;
}

void MidiManager::afterHostBlock(uint32_t frames, double elapsed, double wall, const BlockInfo& info)
{
    const Data& d = *data_;
    const double duration = double(frames) / double(d.config.hostRate);
    spentSeconds_ += elapsed;
    renderedSeconds_ += duration;
    if (frames == 0) return;
    const float load = forcedLoad_ >= 0.0f ? forcedLoad_ : float(elapsed / duration);
    const float wallLoad = forcedWallLoad_ >= 0.0f ? forcedWallLoad_ : float(wall / duration);
    const float limit = d.config.cpuLimit == 0.0f ? 1.0f : d.config.cpuLimit;
    if (limit < 1.0f && info.realTime) {
        if (load > limit) {
            loadExcess_ += frames;
            stealCountdown_ -= std::min(stealCountdown_, frames);
            if (stealCountdown_ == 0) {
                VoiceAllocator alloc{keys_, pool_, d.config.internalRate};
                const uint32_t n = pool_.activeCount();
                for (uint32_t stolen = 0; stolen < n / 5 && n - stolen > 10; ++stolen) {
                    if (!alloc.stealOne()) break;
                    ++stolenForLoad_;
                }
                stealCountdown_ = uint32_t(d.config.internalRate * 0.05f);
            }
        } else {
            loadExcess_ -= std::min(loadExcess_, frames / 2);
        }
    }
    bool panicked = false;
    if (info.realTime) {
        if (wallLoad > 0.95f)
            overrun_ += frames;
        else
            overrun_ -= std::min(overrun_, frames / 10);
        if (d.config.overloadPanic && float(overrun_) > 0.1f * d.config.internalRate) {
            allVoicesOff();
            overrun_ = 0;
            holdOff_ = uint32_t(d.config.internalRate);
            idle_ = true;
            panicked = true;
        }
    }
    BlockStats s;
    s.frames = frames;
    s.minLoad = s.maxLoad = load;
    s.overload = panicked;
    stats_.merge(s);
}

} // namespace kelm
