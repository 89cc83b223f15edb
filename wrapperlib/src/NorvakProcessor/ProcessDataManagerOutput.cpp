// The exchange's audio side at the end of a slot's block: the processor's output
// values, messages and feedback samples queued for the tick, and the sounding notes
// reported to the editor's keyboard.
#include "NorvakProcessor/ProcessDataManager.h"

#include "NorvakProcessor/ProcessDataManagerSlots.h"

#include <cstring>

namespace Norvak::WrapperLib {

using Processor::MIDIPacket;
using Processor::ParameterDataEntry;
using Processor::ParameterPacket;
using Processor::ProcessData_V3;

// Collects what a slot's processor produced in a block and leaves it for the tick on the message
// thread. TearDownNorvakProcessData runs the steps: it returns the block's input data, queues
// messages, reports changed parameter values, writes feedback samples and reports the notes.
// Values go through Report into latest_, which TimerTick empties, while messages travel through
// the slot's ring with their bytes in pool blocks. Both lookups and comparisons rely on the
// published snapshot, whose stored values are updated here.
bool ProcessDataManager::AddParameterPacketOnOutputQueue(const ParameterPacket& packet, uint32_t slot) noexcept
{
    // TimerTick sends a plain value straight to the controller, whereas a kProcessor value is
    // first scaled and written back into the parameter model.
    return Report(packet.mId, LatestValues::Kind::kPlain, slot, packet.mValue);
}

bool ProcessDataManager::Report(uint32_t pluginId, LatestValues::Kind kind, uint32_t slot, float value) noexcept
{
    // False tells the caller that the value was not taken, which TakeOutputParams needs to know
    // before it stores it as current.
    if (slot >= kSlots)
        return false;
    if (latest_.Set(pluginId, kind, slot, value))
        return true;
    if (reports_)
        reports_->Post(AudioReportCode::kOutputParamsFull, pluginId);
    return false;
}

void ProcessDataManager::TakeOutputMessages(ProcessData_V3& data, uint32_t slot, const Snapshot* snap) noexcept
{
    Slot& s = *slots_[slot];
    uint64_t dropped = 0;
    for (uint32_t i = 0; data.mOutputMessages && i < data.mNumOutputMessages; ++i) {
        const ParameterDataEntry& entry = data.mOutputMessages[i];
        uint32_t pluginId = 0;
        size_t index = 0;
        if (!snap || !snap->FindPluginId(slot, entry.mId, &pluginId, &index)) {
            if (reports_)
                reports_->Post(AudioReportCode::kUnknownOutputParam, entry.mId);
            continue;
        }
        // Blocks circulate: the tick pushes each one it has sent into outputFree, and the audio
        // thread takes one from there only when it has none in hand. A block popped for a message
        // that is then dropped stays in hand for the next.
        if (s.outputSpareCount == 0) {
            uint32_t block = 0;
            if (s.outputFree.Pop(block))
                s.outputSpare[s.outputSpareCount++] = block;
        }
        if (entry.mSize > kOutputBlockBytes || (entry.mSize && !entry.mBuffer) || s.outputSpareCount == 0) {
            ++dropped;
            continue;
        }
        // The bytes are copied because the processor's list is valid only until its next
        // processing call. An empty message uses up a block too, since the tick gives one back per
        // message.
        const uint32_t block = s.outputSpare[--s.outputSpareCount];
        if (entry.mSize)
            std::memcpy(s.outputPool.get() + size_t(block) * kOutputBlockBytes, entry.mBuffer, entry.mSize);
        if (!s.messageOutput.Push(OutputMessage{pluginId, static_cast<uint32_t>(entry.mSize), block})) {
            // With the ring full the block must return to the spares, or it would be lost to the
            // pool for good.
            s.outputSpare[s.outputSpareCount++] = block;
            ++dropped;
        }
    }
    // One report carries the total for the block, rather than one per lost message.
    if (dropped) {
        droppedOutputMessages_.fetch_add(dropped, std::memory_order_relaxed);
        if (reports_)
            reports_->Post(AudioReportCode::kOutputMessagesDropped, static_cast<int64_t>(dropped));
    }
    data.mNumOutputMessages = 0;
}

void ProcessDataManager::TakeOutputParams(ProcessData_V3& data, uint32_t slot, const Snapshot* snap) noexcept
{
    for (uint32_t i = 0; snap && data.mOutputParamChanges && i < data.mNumOutputParamChanges; ++i) {
        const ParameterPacket& out = data.mOutputParamChanges[i];
        uint32_t pluginId = 0;
        size_t index = 0;
        // Finds the entry by slot and processor id; the index it gives is valid for both
        // settings.params and values.
        if (!snap->FindPluginId(slot, out.mId, &pluginId, &index)) {
            if (reports_)
                reports_->Post(AudioReportCode::kUnknownOutputParam, out.mId);
            continue;
        }
        // A discrete value is the processor's, not comparable with the plug-in's: the
        // tick compares it once scaled back.
        if (!snap->settings.params[index].discrete && snap->values[index].load(std::memory_order_relaxed) == out.mValue)
            continue;
        // A value that finds no room is neither reported nor stored.
        if (!Report(pluginId, LatestValues::Kind::kProcessor, slot, out.mValue))
            continue;
        // Stored only once reported: if latest_ was full, the old value stays, so the same value
        // from the processor still counts as a change in the next block.
        snap->values[index].store(out.mValue, std::memory_order_relaxed);
    }
    data.mNumOutputParamChanges = 0;
}

void ProcessDataManager::ReportSoundingNotes(const ProcessData_V3& data, uint32_t slot, const Snapshot* snap) noexcept
{
    // An internal id reads as negative: only -1 means none.
    if (slot >= 3 || !snap || snap->settings.keyboardNoteId[slot] == -1)
        return;
    const uint32_t first = static_cast<uint32_t>(snap->settings.keyboardNoteId[slot]);
    const int32_t firstOfSlot0 = snap->settings.keyboardNoteId[0];
    // noteStates_ is shared by the slots, so it is cleared on each call. The marker id means that
    // the note had no event in this block, and such notes are not reported.
    for (auto& state : noteStates_)
        state.mId = 0xFFFFFFFFu;
    auto scan = [&](const MIDIPacket* list, uint32_t count) {
        for (uint32_t i = 0; list && i < count; ++i) {
            const uint32_t message = list[i].mMessage;
            if (!Processor::IsMidiNoteOnOrOff(message))
                continue;
            const uint32_t note = Processor::MidiData1(message);
            if (note >= 128) {
                if (reports_)
                    reports_->Post(AudioReportCode::kOutputNoteOutOfRange, note);
                continue;
            }
            // The last event of a note wins. With a first id of 1000, note 60 at velocity 100
            // becomes id 1060 with value 0.787, and its note-off gives 0.
            noteStates_[note] = ParameterPacket{first + note, 0,
                Processor::IsMidiNoteOn(message) ? Processor::MidiData2(message) / 127.0f : 0.0f};
        }
    };
    // The input list is scanned second, so it overrides the processor's own output for the same
    // note.
    scan(data.mOutputMidiEvents, data.mNumOutputMidiEvents);
    scan(data.mMidiEvents, data.mNumMidiEvents);
    for (uint32_t note = 0; note < 128; ++note) {
        if (noteStates_[note].mId == 0xFFFFFFFFu)
            continue;
        AddParameterPacketOnOutputQueue(noteStates_[note], slot);
        // A secondary slot's notes also show on slot 0's keyboard, at the same key offset from
        // that slot's first id.
        if (slot != 0 && firstOfSlot0 != -1)
            AddParameterPacketOnOutputQueue(
                ParameterPacket{static_cast<uint32_t>(firstOfSlot0) + note, 0, noteStates_[note].mValue}, slot);
    }
}

bool ProcessDataManager::TearDownNorvakProcessData(ProcessData_V3& data, uint32_t slot, PlugInsManager*) noexcept
{
    if (slot >= kSlots)
        return true;
    Slot& s = *slots_[slot];
    // The processor must be finished with the block by now: the message thread may reuse these
    // data blocks as soon as they are in dataReturn.
    for (uint32_t i = 0; i < s.dataInUseCount; ++i)
        s.dataReturn.Push(s.dataInUse[i]);
    s.dataInUseCount = 0;
    data.mNumParamData = 0;
    // Read once, so that messages, values and notes of this block are all resolved against the
    // same settings.
    const Snapshot* snap = CurrentSnapshot();
    TakeOutputMessages(data, slot, snap);
    TakeOutputParams(data, slot, snap);
    const uint32_t streams = s.feedbackCount.load(std::memory_order_seq_cst);
    // With more feedback channels than streams nothing is written, not even for the streams that
    // exist.
    if (data.mNumFeedback > streams) {
        if (reports_)
            reports_->Post(AudioReportCode::kFeedbackTooMany, data.mNumFeedback, streams);
    } else {
        for (uint32_t i = 0; data.mFeedback && i < data.mNumFeedback; ++i) {
            FeedbackStreamBuffer* stream = s.feedback[i].load(std::memory_order_seq_cst);
            if (stream && data.mFeedback[i])
                stream->Write(data.mFeedback[i], data.mNumSamples);
        }
    }
    // Reads the block's input MIDI through data, so the MIDI counts must still be intact here.
    ReportSoundingNotes(data, slot, snap);
    return true;
}

} // namespace Norvak::WrapperLib
