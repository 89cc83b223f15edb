// Runs the processor slots of one plug-in instance for each host block: builds each
// occupied slot's block record, lets the exchange fill it, routes the secondary
// slots' stereo outputs into slot 0's inputs, runs the slot's handler, lets the
// exchange take the outputs back, and measures what share of the block's duration
// the processing took, reported every half second as the "CPU" value.
//
// Without a host time context the slots see the rate given to SetSampleRate. Host
// blocks longer than 4096 samples and a rate of 0 are refused. Process runs on the
// audio thread and allocates, locks and logs nothing; it holds an audio pass of the
// handler list and of the exchange for its whole run.
#pragma once

#include "NorvakProcessor/HostProcessData.h"
#include "NorvakProcessor/PlugInsManager.h"
#include "NorvakProcessor/ProcessDataManager.h"

#include <cstdint>
#include <vector>

namespace Norvak::WrapperLib {

class PlugInsMixer {
public:
    static constexpr uint32_t kMaxSamples = 4096;
    static constexpr uint32_t kCpuParamId = 0x80000005u;

    explicit PlugInsMixer(AudioReports* reports = nullptr);

    void SetManagers(ProcessDataManager* exchange, PlugInsManager* handlers)
    {
        exchange_ = exchange;
        handlers_ = handlers;
    }
    bool Process(const HostProcessData& host) noexcept;
    bool SetSampleRate(float rate);
    float SampleRate() const { return sampleRate_; }
    float CpuLoad() const { return cpuLoad_; }
    double TicksPerMicrosecond() const { return ticksPerMicrosecond_; }

    static double MeasureTicksPerMicrosecond();

private:
    AudioReports* reports_ = nullptr;
    ProcessDataManager* exchange_ = nullptr;
    PlugInsManager* handlers_ = nullptr;
    std::vector<float> slotBuffers_; // two stereo buffers of kMaxSamples: slot 1, slot 2
    float* outputChannels_[2] = {};
    float* inputChannels_[4] = {};
    float cpuLoad_ = 0.0f;
    float samplesSinceReport_ = 0.0f;
    double ticksPerMicrosecond_ = 1.0;
    float sampleRate_ = 44100.0f;
};

} // namespace Norvak::WrapperLib
