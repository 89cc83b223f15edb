/*
 * Gathers host samples and packets into fixed engine blocks, runs the processor on them and hands
 * its earlier output back. Init lays all channels out in one sample array and points the engine
 * block at preallocated packet arrays. Process checks the host's output pointers, passes parameter
 * data on, and lets ProcessBlocks do the cutting, which calls PrepareEngineBlock once and then
 * Retime and CopyChunk for each chunk. The fill position and the packet counts survive between
 * host blocks, since an engine block may span several of them.
 */
#include "NorvakProcessor/Rebufferizer.h"

#include <algorithm>
#include <cstring>
#include <xmmintrin.h>

namespace Norvak::WrapperLib {

using Processor::ProcessData_V3;

namespace {

// Flush-to-zero and denormals-are-zero for the calling thread while in scope; the
// previous control word comes back also when the processor throws.
class FlushDenormals {
public:
    FlushDenormals()
        : saved_(_mm_getcsr())
    {
        // Sets bit 15 (flush-to-zero) and bit 6 (denormals-are-zero) and leaves the other control
        // bits, such as the rounding mode, as they were.
        _mm_setcsr(saved_ | 0x8040u);
    }
    ~FlushDenormals() { _mm_setcsr(saved_); }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned saved_;
};

} // namespace

bool Rebufferizer::Init(const Processor::ProcessorInfo& info, AudioReports* reports)
{
    // A negative count would turn into a huge size in the casts below.
    if (info.mNumOutputs < 0 || info.mNumInputs < 0 || info.mNumFeedback < 0)
        return false;
    info_ = info;
    reports_ = reports;
    const size_t outputs = static_cast<size_t>(info.mNumOutputs);
    const size_t inputs = static_cast<size_t>(info.mNumInputs);
    const size_t feedback = static_cast<size_t>(info.mNumFeedback);
    samples_.assign((outputs + inputs + feedback) * kMaxSamples, 0.0f);
    outputTable_.resize(outputs);
    inputTable_.resize(inputs);
    feedbackTable_.resize(feedback);
    // Hands out consecutive runs of kMaxSamples: with 2 outputs and 1 input, the outputs start at
    // 0 and 4096 and the input at 8192. The tables keep raw pointers into samples_, so that vector
    // must not be resized without rebuilding them.
    float* next = samples_.data();
    for (auto* table : {&outputTable_, &inputTable_, &feedbackTable_})
        for (float*& channel : *table) {
            channel = next;
            next += kMaxSamples;
        }
    params_ = std::make_unique<Processor::ParameterPacket[]>(kMaxPackets);
    midi_ = std::make_unique<Processor::MIDIPacket[]>(kMaxPackets);
    engineBlock_ = ProcessData_V3{};
    engineBlock_.mParamChanges = params_.get();
    engineBlock_.mMidiEvents = midi_.get();
    // A block size outside 1 to 4095 is stored as 0 and Init still succeeds; ProcessBlocks then
    // answers false until SetBlockSize supplies a usable size.
    blockSize_ = info.mBlockSize > 0 && info.mBlockSize < static_cast<int32_t>(kMaxSamples)
        ? static_cast<uint32_t>(info.mBlockSize)
        : 0;
    info_.mBlockSize = static_cast<int32_t>(blockSize_);
    fill_ = 0;
    blockTempo_ = 0.0f;
    blockPosition_ = 0.0f;
    droppedPackets_ = 0;
    ready_ = true;
    return true;
}

bool Rebufferizer::SetBlockSize(uint32_t n)
{
    // The cutting loop advances by N - fill samples: 0 would never end.
    if (n == 0 || n >= kMaxSamples)
        return false;
    blockSize_ = n;
    info_.mBlockSize = static_cast<int32_t>(n);
    fill_ = 0;
    // The first N samples heard after a restart are zeros, not the last block's.
    std::fill(samples_.begin(), samples_.end(), 0.0f);
    blockTempo_ = 0.0f;
    blockPosition_ = 0.0f;
    return true;
}

bool Rebufferizer::Terminate()
{
    ready_ = false;
    params_.reset();
    midi_.reset();
    outputTable_.clear();
    inputTable_.clear();
    feedbackTable_.clear();
    // Clears the pointers to the packet arrays just released, so the engine block does not keep
    // dangling ones.
    engineBlock_ = ProcessData_V3{};
    return true;
}

// Narrower host blocks are accepted, but feedback must match exactly: a processor made for 2
// inputs takes 1, while 3 posts kInputsTooWide with the values 3 and 2. The tests form one chain,
// so only the first mismatch is reported. Nothing in the engine block changes on a refusal.
bool Rebufferizer::PrepareEngineBlock(const ProcessData_V3& host)
{
    AudioReportCode fault{};
    int64_t given = 0;
    int64_t made = 0;
    if (host.mNumInputs > static_cast<uint32_t>(info_.mNumInputs)) {
        fault = AudioReportCode::kInputsTooWide;
        given = host.mNumInputs;
        made = info_.mNumInputs;
    } else if (host.mNumOutputs > static_cast<uint32_t>(info_.mNumOutputs)) {
        fault = AudioReportCode::kOutputsTooWide;
        given = host.mNumOutputs;
        made = info_.mNumOutputs;
    } else if (host.mNumFeedback != static_cast<uint32_t>(info_.mNumFeedback)) {
        fault = AudioReportCode::kFeedbackMismatch;
        given = host.mNumFeedback;
        made = info_.mNumFeedback;
    } else if (host.mNumSamples > kMaxSamples) {
        fault = AudioReportCode::kBlockTooLong;
        given = host.mNumSamples;
    }
    // The value-initialised code stands for "no fault", so a code assigned above must not have the
    // value zero.
    if (fault != AudioReportCode{}) {
        if (reports_)
            reports_->Post(fault, given, made);
        return false;
    }
    engineBlock_.mTimeInfo = host.mTimeInfo;
    if (info_.mVersion >= 3) {
        engineBlock_.mTimeInfoV3 = host.mTimeInfoV3;
        engineBlock_.mProjectTimeMusic = host.mProjectTimeMusic;
    }
    // The packet counts are deliberately not among the fields set here: packets from earlier host
    // blocks may still be waiting in a partly filled engine block.
    engineBlock_.mNumInputs = host.mNumInputs;
    engineBlock_.mNumOutputs = host.mNumOutputs;
    engineBlock_.mNumFeedback = host.mNumFeedback;
    engineBlock_.mNumSamples = blockSize_;
    engineBlock_.mInputs = host.mNumInputs > 0 && host.mInputs ? inputTable_.data() : nullptr;
    engineBlock_.mOutputs = outputTable_.data();
    engineBlock_.mFeedback = feedbackTable_.empty() ? nullptr : feedbackTable_.data();
    return true;
}

// Moves packets from host offsets to engine offsets, keeping list order, and must run before fill_
// advances. Take N = 64, fill_ = 48 and a host block of 32 samples: the first chunk covers host
// samples 0 to 15, so offset 10 becomes 48 + 10 = 58. The second chunk starts at 16 with fill_ =
// 0, so offset 20 becomes 4. Offset 40 lies past the host block and is held to its last sample, 0
// + (32 - 16) - 1 = 15.
template <class Packet>
void Rebufferizer::Retime(const Packet* list, uint32_t count, uint32_t hostSamples, uint32_t chunkStart,
    uint32_t chunkLength, Packet* target, uint32_t& targetCount, uint32_t& dropped)
{
    if (!list)
        return;
    // Signed 64-bit arithmetic keeps negative offsets comparable and the sum of start and length
    // from wrapping.
    const int64_t begin = chunkStart;
    const int64_t end = int64_t(chunkStart) + chunkLength;
    const bool reachesEnd = end >= int64_t(hostSamples);
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t offset = list[i].mSampleOffset;
        int64_t engineOffset;
        if (offset >= begin && offset < end)
            engineOffset = fill_ + (offset - begin);
        else if (offset >= int64_t(hostSamples) && reachesEnd)
            engineOffset = fill_ + (int64_t(hostSamples) - begin) - 1;
        else
            continue;
        if (targetCount >= kMaxPackets) {
            ++dropped;
            continue;
        }
        Packet packet = list[i];
        packet.mSampleOffset = static_cast<int32_t>(engineOffset);
        target[targetCount++] = packet;
    }
}

void Rebufferizer::CopyChunk(const ProcessData_V3& host, uint32_t pos, uint32_t length)
{
    const size_t bytes = size_t(length) * sizeof(float);
    // All inputs are taken before an output is written, so a host that passes the same buffers for
    // both does not lose its input.
    if (host.mInputs)
        for (uint32_t c = 0; c < host.mNumInputs; ++c)
            if (host.mInputs[c])
                std::memcpy(inputTable_[c] + fill_, host.mInputs[c] + pos, bytes);
    // These slots still hold what the processor rendered in its previous run, because it runs
    // again only once the block is full; that is where the delay of N samples comes from. The
    // pointers are used untested: Process has checked them, and a direct caller of ProcessBlocks
    // must do the same.
    for (uint32_t c = 0; c < host.mNumOutputs; ++c)
        std::memcpy(host.mOutputs[c] + pos, outputTable_[c] + fill_, bytes);
    if (host.mFeedback)
        for (uint32_t c = 0; c < host.mNumFeedback; ++c)
            if (host.mFeedback[c])
                std::memcpy(host.mFeedback[c] + pos, feedbackTable_[c] + fill_, bytes);
}

bool Rebufferizer::RunProcessorBlock(Processor::IProcessor_V2* processor, const ProcessData_V3& block)
{
    // Declared first so that the parameter and MIDI calls run under the same floating-point mode
    // as the rendering.
    FlushDenormals flush;
    processor->BeginParameterChanges();
    for (uint32_t i = 0; i < block.mNumParamChanges; ++i)
        processor->SetParam(block.mParamChanges[i].mId, block.mParamChanges[i].mValue);
    processor->EndParameterChanges();
    for (uint32_t i = 0; i < block.mNumMidiEvents; ++i)
        processor->ProcessMidiEvent(&block.mMidiEvents[i]);
    return processor->Process(block);
}

bool Rebufferizer::Process(ProcessData_V3& host, Processor::IProcessor_V2* processor)
{
    if (!processor)
        return false;
    if (!host.mOutputs) {
        if (reports_)
            reports_->Post(AudioReportCode::kOutputsMissing);
        return false;
    }
    // Every channel is checked before the processor is touched, so a refused host block changes
    // neither its state nor the gathering.
    for (uint32_t c = 0; c < host.mNumOutputs; ++c)
        if (!host.mOutputs[c]) {
            if (reports_)
                reports_->Post(AudioReportCode::kOutputChannelEmpty, c, host.mNumOutputs);
            return false;
        }
    if (host.mParamData)
        for (uint32_t i = 0; i < host.mNumParamData; ++i) {
            // Blocks beyond the interface's int32 size cannot be handed over.
            if (host.mParamData[i].mSize > uint64_t(INT32_MAX))
                continue;
            processor->SetParameterData(host.mParamData[i].mId, host.mParamData[i].mBuffer, int32_t(host.mParamData[i].mSize));
        }
    const bool result = ProcessBlocks(host, [processor](const ProcessData_V3& block) { return RunProcessorBlock(processor, block); });

    Processor::ParameterPacket* params = nullptr;
    uint32_t paramCount = 0;
    // Only the pointer and the count are passed on, so the processor's list must stay valid for as
    // long as the host reads it. When the call answers false, the host's fields keep what they
    // held; the two lists below work the same way.
    if (processor->SendOutputParameterChange(&params, &paramCount)) {
        host.mOutputParamChanges = params;
        host.mNumOutputParamChanges = paramCount;
    }
    Processor::ParameterDataEntry* messages = nullptr;
    uint32_t messageCount = 0;
    if (processor->GetOutputMessages(&messages, &messageCount)) {
        host.mOutputMessages = messages;
        host.mNumOutputMessages = messageCount;
    }
    Processor::MIDIPacket* midi = nullptr;
    uint32_t midiCount = 0;
    if (processor->GetOutputMidiEvents(&midi, &midiCount)) {
        host.mOutputMidiEvents = midi;
        host.mNumOutputMidiEvents = midiCount;
    }
    return result;
}

} // namespace Norvak::WrapperLib
