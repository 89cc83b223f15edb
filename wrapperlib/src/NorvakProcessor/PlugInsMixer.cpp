/*
 * Turns one host block into one run over the slots, from the last down to slot 0, which then reads
 * what the others have just written to slotBuffers_. The exchange's set-up and tear-down bracket
 * each handler call. The channel pointer arrays are members that the slots reuse in turn, so a
 * slot's record holds only until the next slot is set up. Process returns false until SetManagers
 * has given it both managers, and the counter rate measured at construction turns its run time
 * into the load.
 */
#include "NorvakProcessor/PlugInsMixer.h"

#include "Log.h"
#include "platform/Platform.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace Norvak::WrapperLib {

using Processor::ProcessData_V3;
using Processor::ProcessTimeInfo;

PlugInsMixer::PlugInsMixer(AudioReports* reports)
    : reports_(reports), slotBuffers_(size_t(2) * 2 * kMaxSamples, 0.0f)
{
    ticksPerMicrosecond_ = MeasureTicksPerMicrosecond();
}

// Blocks the calling thread for at least 10 ms. Dividing by the time really elapsed keeps an
// overlong sleep from skewing the rate: 36,000,000 ticks in 12,000 microseconds give 3000. The
// fallback of 1.0 keeps the load's divisor above zero.
double PlugInsMixer::MeasureTicksPerMicrosecond()
{
    const auto start = std::chrono::steady_clock::now();
    const unsigned long long ticks = plat::CycleCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const unsigned long long endTicks = plat::CycleCounter();
    const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const double rate = micros > 0.0 ? double(endTicks - ticks) / micros : 0.0;
    return rate > 0.0 ? rate : 1.0;
}

bool PlugInsMixer::SetSampleRate(float rate)
{
    CLog::Log("init", CLog::eNotice, "PlugInsMixer : set sample rate to ", rate);
    // Written as a negation so that NaN is refused too; the previous rate then stays in force.
    if (!(rate > 0.0f)) {
        CLog::Log("init", CLog::eError, "PlugInsMixer : sample rate refused: ", rate);
        return false;
    }
    sampleRate_ = rate;
    return handlers_ ? handlers_->SetUpProcessing(&sampleRate_) : true;
}

bool PlugInsMixer::Process(const HostProcessData& host) noexcept
{
    const unsigned long long start = plat::CycleCounter();
    if (!exchange_ || !handlers_)
        return false;
    if (host.numSamples > kMaxSamples) {
        if (reports_)
            reports_->Post(AudioReportCode::kBlockTooLong, host.numSamples);
        return false;
    }
    // Both passes open before any handler or snapshot pointer is read and last until return, so
    // the message thread cannot free what this block uses.
    AudioEpoch::Pass slotsPass(handlers_->Epoch());
    AudioEpoch::Pass exchangePass(exchange_->Epoch());
    AudioThreadScope audio;

    const uint32_t slots = handlers_->GetSlotCount();
    // A secondary slot that is empty or not initialised writes nothing below, so its buffer must
    // already be silent when slot 0 reads it.
    if (slots > 1)
        std::memset(slotBuffers_.data(), 0, sizeof(float) * 2 * kMaxSamples * std::min<uint32_t>(slots - 1, 2));
    for (uint32_t i = slots; i-- > 0;) {
        PlugInHandler* handler = handlers_->AudioHandler(i);
        if (!handler || !handler->IsInitialized())
            continue;
        const ProcessTimeInfo defaults{0, sampleRate_, 120.0f, 0};
        ProcessData_V3 data;
        data.mTimeInfo = defaults;
        data.mTimeInfoV3 = defaults;
        data.mOutputs = outputChannels_;
        data.mInputs = inputChannels_;
        data.mNumInputs = static_cast<uint32_t>(std::max(handler->GetInfo()->mNumInputs, 0));
        data.mNumOutputs = 2;
        data.mNumSamples = host.numSamples;
        const bool v3 = handler->GetInfo()->mVersion >= 3;
        // A processor older than version 3 gets the host's time in mTimeInfo; the record not
        // chosen keeps the defaults.
        ProcessTimeInfo& time = v3 ? data.mTimeInfoV3 : data.mTimeInfo;
        if (host.context) {
            time.mSampleRate = static_cast<float>(host.context->sampleRate);
            time.mTempo = host.context->tempoValid ? static_cast<float>(host.context->tempo) : 120.0f;
            time.mPlaying = host.context->playing ? 1 : 0;
            if (v3)
                data.mProjectTimeMusic = static_cast<float>(host.context->projectTimeMusic);
        }
        time.mOffline = host.offline ? 1 : 0;

        exchange_->SetUpNorvakProcessData(host, data, i, handlers_);
        // The host's input channels reach a processor only as far as it takes inputs:
        // more than it declared would make it refuse the block.
        const uint32_t takes = static_cast<uint32_t>(std::max(handler->GetInfo()->mNumInputs, 0));
        if (data.mNumInputs > takes) {
            data.mNumInputs = takes;
            if (takes == 0)
                data.mInputs = nullptr;
        }
        if (i > 0) {
            // Each slot has two channels of 4096 floats: slot 2 starts at 8192, its right channel
            // at 12288.
            float* own = slotBuffers_.data() + size_t(i - 1) * 2 * kMaxSamples;
            outputChannels_[0] = own;
            outputChannels_[1] = own + kMaxSamples;
            data.mOutputs = outputChannels_;
            data.mNumOutputs = 2;
        } else if (slots > 1) {
            const uint32_t secondary = std::min<uint32_t>(slots - 1, 2);
            for (uint32_t s = 0; s < secondary; ++s) {
                inputChannels_[2 * s] = slotBuffers_.data() + size_t(s) * 2 * kMaxSamples;
                inputChannels_[2 * s + 1] = inputChannels_[2 * s] + kMaxSamples;
            }
            // Only as many as the main processor takes.
            data.mNumInputs = std::min<uint32_t>(
                2 * secondary, static_cast<uint32_t>(std::max(handler->GetInfo()->mNumInputs, 0)));
            data.mInputs = data.mNumInputs ? inputChannels_ : nullptr;
        }
        handler->Process(&data);
        exchange_->TearDownNorvakProcessData(data, i, handlers_);
    }

    const unsigned long long elapsed = plat::CycleCounter() - start;
    if (host.numSamples > 0) {
        // Ticks become seconds, then a share of the block's duration: 2 ms spent on 480 samples at
        // 48000 Hz (10 ms) is 0.2. The smoothing adds a tenth of that, so the first such block
        // moves cpuLoad_ from 0 to 0.02.
        const double load = double(elapsed) * 0.000001 * sampleRate_ / (double(host.numSamples) * ticksPerMicrosecond_);
        cpuLoad_ = static_cast<float>(load * 0.1 + cpuLoad_ * 0.9);
    }
    samplesSinceReport_ += static_cast<float>(host.numSamples);
    if (samplesSinceReport_ >= sampleRate_ * 0.5f) {
        samplesSinceReport_ = 0.0f;
        exchange_->AddParameterPacketOnOutputQueue(Processor::ParameterPacket{kCpuParamId, 0, cpuLoad_}, 0);
    }
    return true;
}

} // namespace Norvak::WrapperLib
