// The exchange's MIDI on the audio thread: the host's events as processor packets,
// the MIDI channel filter, and the zones of the secondary slots.
#include "NorvakProcessor/ProcessDataManager.h"

#include "NorvakProcessor/ProcessDataManagerSlots.h"

#include <algorithm>

namespace Norvak::WrapperLib {

using Processor::MIDIPacket;
using Processor::ParameterPacket;
using Processor::ProcessData_V3;

// Turns the host's events into the MIDI packets of one slot. AddHostEvents limits the count to the
// free room, reports program changes to the controller, converts the rest with
// HostEventToMidiPacket and filters them by channel. ProcessMidiEventInSlots then appends to the
// slot's midi array, with data.mNumMidiEvents as the write position: slot 0 takes packets as they
// are, a secondary slot only after its zone's tests and transposition. The slot's heldNoteTargets
// outlives the block, so that a note-off can find the note its note-on played.
bool ProcessDataManager::HostEventToMidiPacket(const HostEvent& event, MIDIPacket& out) noexcept
{
    out = MIDIPacket{};
    out.mSampleOffset = event.sampleOffset;
    const uint32_t channel = static_cast<uint32_t>(event.channel) & 0x0Fu;
    const bool note = event.kind == HostEventKind::kNoteOn || event.kind == HostEventKind::kNoteOff ||
        event.kind == HostEventKind::kPolyPressure;
    // A pitch no key has plays nothing, nor a note-on or pressure whose velocity is
    // not a number or below 0 (a note-off with one still ends its note).
    const bool badVelocity = !(event.velocity >= 0.0f);
    if (note && (event.pitch < 0 || event.pitch > 127 || (badVelocity && event.kind != HostEventKind::kNoteOff)))
        return false;
    const uint32_t pitch = static_cast<uint32_t>(event.pitch) & 0x7Fu;
    // Clamped to 1 and truncated: 0.5 gives 63 (63.5 cut), and 1.0 or more gives 127. A note-off
    // with a bad velocity goes out with 0.
    const uint32_t velocity = note && !badVelocity ? static_cast<uint32_t>(std::min(event.velocity, 1.0f) * 127.0f) : 0u;
    switch (event.kind) {
    case HostEventKind::kNoteOn:
        out.mMessage = Processor::PackMidi(Processor::kMidiNoteOn + channel, pitch, velocity);
        out.mSize = 3;
        return true;
    case HostEventKind::kNoteOff:
        out.mMessage = Processor::PackMidi(Processor::kMidiNoteOff + channel, pitch, velocity);
        out.mSize = 3;
        return true;
    case HostEventKind::kPolyPressure:
        out.mMessage = Processor::PackMidi(Processor::kMidiPolyPressure + channel, pitch, velocity);
        out.mSize = 3;
        return true;
    case HostEventKind::kData: {
        const uint32_t high = event.bytes[0] & 0xF0u;
        if (event.sysEx || high == 0xF0u) {
            out.mMessage = Processor::kMidiSysEx;
            out.mSize = event.size;
            return true;
        }
        if (high >= 0xA0u && high <= 0xE0u)
            return false; // aftertouch, controllers, program changes, pitch bend: not for the processor
        out.mMessage = 0;
        out.mSize = 0;
        return true;
    }
    case HostEventKind::kOther:
        break;
    }
    return false;
}

void ProcessDataManager::AddHostEvents(
    const HostProcessData& host, ProcessData_V3& data, uint32_t slot, const Snapshot* snap) noexcept
{
    uint32_t count = host.numEvents;
    // The inner min keeps the unsigned subtraction from wrapping. Events beyond the room are cut
    // from the end of the host's list, and filtered events count towards it too.
    const uint32_t room = kMaxMidiPackets - std::min(data.mNumMidiEvents, kMaxMidiPackets);
    if (count > room) {
        if (reports_)
            reports_->Post(AudioReportCode::kMidiOverflow, count - room);
        count = room;
    }
    // 0 lets every channel through, 1 to 16 picks one: a setting of 0.1875 gives 3, which passes
    // packets whose channel nibble is 2.
    const uint32_t selected = snap ? static_cast<uint32_t>(snap->settings.midiChannel * 16.0f) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const HostEvent& event = host.events[i];
        // Tested before the conversion, because HostEventToMidiPacket refuses this status and the
        // program number would be lost.
        if (event.kind == HostEventKind::kData && !event.sysEx && (event.bytes[0] & 0xF0u) == 0xC0u) {
            // A program change goes to the controller (once, from slot 0's set-up), not to
            // the processor.
            if (slot == 0 && snap && snap->settings.programChangeId >= 0)
                AddParameterPacketOnOutputQueue(
                    ParameterPacket{static_cast<uint32_t>(snap->settings.programChangeId), 0, event.bytes[1] / 127.0f},
                    0);
            continue;
        }
        MIDIPacket packet;
        if (!HostEventToMidiPacket(event, packet))
            continue;
        const uint32_t channel = packet.mMessage & 0x0Fu;
        if (selected == 0 || selected == channel + 1)
            ProcessMidiEventInSlots(slot, data, packet);
    }
}

void ProcessDataManager::ProcessMidiEventInSlots(uint32_t slot, ProcessData_V3& data, const MIDIPacket& packet) noexcept
{
    // The count lives in data but the packets in the slot's array of kMaxMidiPackets entries, so
    // the bound is checked again at each append.
    if (slot >= kSlots || data.mNumMidiEvents >= kMaxMidiPackets)
        return;
    Slot& s = *slots_[slot];
    if (slot == 0) {
        s.midi[data.mNumMidiEvents++] = packet;
        return;
    }
    const Snapshot* snap = CurrentSnapshot();
    if (snap && !snap->settings.slotHasInstrument[slot])
        return;
    const MidiZone zone = snap ? snap->settings.zones[slot] : MidiZone{};
    const uint32_t message = packet.mMessage;
    const uint32_t status = message & 0xF0u;
    const uint32_t channel = message & 0x0Fu;
    const uint32_t data1 = Processor::MidiData1(message);
    const uint32_t data2 = Processor::MidiData2(message);
    // The held-note table has one entry per MIDI note.
    if (data1 >= 128)
        return;
    // Only a note-on is held to the key range. A note-off passes even when the range has been
    // narrowed since, or the note already playing would not end.
    const bool noteOn = Processor::IsMidiNoteOn(message);
    if (noteOn && (data1 < zone.lowNote || data1 > zone.highNote))
        return;
    if (zone.channel != 0 && channel != static_cast<uint32_t>(zone.channel - 1))
        return;
    // Octave 1 and transpose -2 turn key 60 into 70. A result slightly below 0 wraps high, as
    // octave -1 on key 5 gives -7, hence 249, and the test against 127 below then drops it.
    uint32_t target = static_cast<uint32_t>((zone.octave * 12 + zone.transpose + static_cast<int32_t>(data1)) & 0xFF);
    uint8_t& held = s.heldNoteTargets[data1];
    // The table is indexed by the key played and holds the note sent for it. If key 60 started as
    // 60 and the transpose then becomes 5, its note-off computes 65 but finds 60 here and ends the
    // note that sounds.
    if (noteOn) {
        held = static_cast<uint8_t>(target);
    } else if (held != kNoHeldNote && held != target) {
        target = held;
        held = kNoHeldNote;
    }
    if (target > 127)
        return;
    MIDIPacket out = packet;
    // A pressure keeps its status, channel and pressure value; only the key in bits 8 to 15 is
    // replaced.
    if (status == Processor::kMidiPolyPressure)
        out.mMessage = (message & ~0xFF00u) | (target << 8);
    else
        out.mMessage = Processor::PackMidi(
            (noteOn ? Processor::kMidiNoteOn : Processor::kMidiNoteOff) | channel, target, data2 & 0x7Fu);
    s.midi[data.mNumMidiEvents++] = out;
}

} // namespace Norvak::WrapperLib
