// Cuts host blocks of any size (up to 4096 samples) into the fixed engine blocks a
// processor of interface level 2 or later renders in.
//
// Host input is gathered into engine blocks; each parameter change and MIDI event
// moves into the engine block that holds its sample offset (changes apply at that
// block's start, MIDI keeps its offset inside it); the processor runs once per full
// engine block with denormals flushed; the host hears the previous engine block's
// output, so every output and feedback sample leaves exactly N samples late (the
// first N after Init or SetBlockSize are zeros). Parameter data blocks go to the
// processor once per host block, before its engine blocks; the output lists are
// read once per host block, after them.
//
// Init, SetBlockSize and Terminate run on the message thread while no block is
// processed (the owning handler keeps them apart). Process allocates nothing and
// reports only through the audio-report ring: an engine block whose packet arrays
// are full drops the surplus and counts it.
#pragma once

#include "NorvakProcessor/AudioReports.h"
#include "norvak/processor/Processor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Norvak::WrapperLib {

class Rebufferizer {
public:
    static constexpr uint32_t kMaxSamples = 4096;
    static constexpr uint32_t kMaxPackets = 16384;

    Rebufferizer() = default;
    virtual ~Rebufferizer() = default;

    // Takes the processor's record (channel counts, version) and makes every buffer
    // and packet array; `reports` receives what the audio thread has to say.
    bool Init(const Processor::ProcessorInfo& info, AudioReports* reports);
    // N for the next blocks; refuses 0 and anything from kMaxSamples up. Restarts the
    // gathering, keeps the buffers' contents.
    bool SetBlockSize(uint32_t n);
    bool Terminate();

    // One host block through the processor.
    bool Process(Processor::ProcessData_V3& hostBlock, Processor::IProcessor_V2* processor);
    // The cutting alone; `callback` (any callable taking the engine block and
    // answering bool: no std::function on the audio thread) runs once per full
    // engine block.
    template <class F>
    bool ProcessBlocks(const Processor::ProcessData_V3& hostBlock, F&& callback);
    static bool RunProcessorBlock(Processor::IProcessor_V2* processor, const Processor::ProcessData_V3& engineBlock);

    uint32_t BlockSize() const { return blockSize_; }
    uint32_t Fill() const { return fill_; }
    // Packets dropped because an engine block's array was full, since Init.
    uint64_t DroppedPackets() const { return droppedPackets_; }

private:
    // Checks the block against the channel counts and copies its counts and time.
    bool PrepareEngineBlock(const Processor::ProcessData_V3& hostBlock);
    template <class Packet>
    void Retime(const Packet* list, uint32_t count, uint32_t hostSamples, uint32_t chunkStart, uint32_t chunkLength,
        Packet* target, uint32_t& targetCount, uint32_t& dropped);
    template <class Packet>
    static void Keep(const Packet* list, uint32_t count, uint32_t offset, Packet* target, uint32_t& targetCount,
        uint32_t& dropped);
    void CopyChunk(const Processor::ProcessData_V3& hostBlock, uint32_t pos, uint32_t length);

    Processor::ProcessorInfo info_{};
    AudioReports* reports_ = nullptr;
    bool ready_ = false;
    uint32_t blockSize_ = 0;
    uint32_t fill_ = 0;
    float blockTempo_ = 0.0f;
    float blockPosition_ = 0.0f;
    uint64_t droppedPackets_ = 0;
    std::vector<float> samples_; // outputs, then inputs, then feedback, kMaxSamples each
    std::vector<float*> outputTable_;
    std::vector<float*> inputTable_;
    std::vector<float*> feedbackTable_;
    std::unique_ptr<Processor::ParameterPacket[]> params_;
    std::unique_ptr<Processor::MIDIPacket[]> midi_;
    Processor::ProcessData_V3 engineBlock_{};
};

template <class Packet>
void Rebufferizer::Keep(const Packet* list, uint32_t count, uint32_t offset, Packet* target, uint32_t& targetCount,
    uint32_t& dropped)
{
    for (uint32_t i = 0; list && i < count; ++i) {
        if (targetCount >= kMaxPackets) {
            ++dropped;
            continue;
        }
        target[targetCount] = list[i];
        target[targetCount++].mSampleOffset = static_cast<int32_t>(offset);
    }
}

template <class F>
bool Rebufferizer::ProcessBlocks(const Processor::ProcessData_V3& hostBlock, F&& callback)
{
    if (!ready_ || blockSize_ == 0 || !PrepareEngineBlock(hostBlock))
        return false;
    const bool v3 = info_.mVersion >= 3;
    const Processor::ProcessTimeInfo& time = v3 ? hostBlock.mTimeInfoV3 : hostBlock.mTimeInfo;
    const float tempo = time.mTempo;
    const double quarterPerSample = v3 && time.mSampleRate > 0.0f ? (1.0 / 60.0) / time.mSampleRate * tempo : 0.0;
    const double start = v3 ? hostBlock.mProjectTimeMusic : 0.0;
    const uint32_t total = hostBlock.mNumSamples;
    uint32_t pos = 0;
    uint32_t remaining = total;
    uint32_t dropped = 0;
    // A host block of no samples (a flush of values) plays nothing: its changes and
    // events join the engine block being filled, where the next sample lands.
    if (total == 0) {
        const uint32_t at = fill_ < blockSize_ ? fill_ : blockSize_ - 1;
        Keep(hostBlock.mParamChanges, hostBlock.mNumParamChanges, at, params_.get(), engineBlock_.mNumParamChanges, dropped);
        Keep(hostBlock.mMidiEvents, hostBlock.mNumMidiEvents, at, midi_.get(), engineBlock_.mNumMidiEvents, dropped);
    }
    while (remaining > 0) {
        if (fill_ == 0) {
            blockTempo_ = tempo;
            blockPosition_ = static_cast<float>(pos * quarterPerSample + start);
        }
        const uint32_t space = blockSize_ - fill_;
        const uint32_t length = remaining < space ? remaining : space;
        Retime(hostBlock.mParamChanges, hostBlock.mNumParamChanges, total, pos, length, params_.get(),
            engineBlock_.mNumParamChanges, dropped);
        Retime(hostBlock.mMidiEvents, hostBlock.mNumMidiEvents, total, pos, length, midi_.get(),
            engineBlock_.mNumMidiEvents, dropped);
        CopyChunk(hostBlock, pos, length);
        if (length < space) {
            fill_ += length;
            break;
        }
        engineBlock_.mTimeInfo.mTempo = blockTempo_;
        if (v3) {
            engineBlock_.mTimeInfoV3.mTempo = blockTempo_;
            engineBlock_.mProjectTimeMusic = blockPosition_;
        }
        callback(static_cast<const Processor::ProcessData_V3&>(engineBlock_));
        engineBlock_.mNumParamChanges = 0;
        engineBlock_.mNumMidiEvents = 0;
        fill_ = 0;
        remaining -= length;
        pos += length;
    }
    if (dropped) {
        droppedPackets_ += dropped;
        if (reports_)
            reports_->Post(AudioReportCode::kEnginePacketsDropped, dropped);
    }
    return true;
}

} // namespace Norvak::WrapperLib
