/*
 * Translates the VST3 process data of one block into plain host structures. Read takes over the
 * bus pointers, then copies the context, parameter points and events into storage owned by the
 * object, whose arrays are made once in the constructor. Each event passes through ConvertEvent,
 * Playable and ClampOffset before it is stored. The returned reference points at that storage and
 * at the host's own sample buffers, so the next Read overwrites it.
 */
#include "NorvakProcessor/vst3/SdkHostData.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <algorithm>
#include <cmath>

namespace Norvak::WrapperLib {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The SDK's note and pressure structures are separate types that share channel and pitch; the
// velocity is passed in because pressure events name that field differently.
template <class NoteEvent>
void Fill(HostEvent& out, HostEventKind kind, const NoteEvent& note, float velocity)
{
    out.kind = kind;
    out.channel = note.channel;
    out.pitch = note.pitch;
    out.velocity = velocity;
}

} // namespace

SdkHostData::SdkHostData()
    : points_(std::make_unique<HostParamPoint[]>(kMaxPoints)), events_(std::make_unique<HostEvent[]>(kMaxEvents))
{
}

HostEvent SdkHostData::ConvertEvent(const Event& e) noexcept
{
    HostEvent out;
    out.sampleOffset = e.sampleOffset;
    switch (e.type) {
    case Event::kNoteOnEvent:
        Fill(out, HostEventKind::kNoteOn, e.noteOn, e.noteOn.velocity);
        break;
    case Event::kNoteOffEvent:
        Fill(out, HostEventKind::kNoteOff, e.noteOff, e.noteOff.velocity);
        break;
    case Event::kPolyPressureEvent:
        Fill(out, HostEventKind::kPolyPressure, e.polyPressure, e.polyPressure.pressure);
        break;
    case Event::kDataEvent:
        out.kind = HostEventKind::kData;
        // The size is the full length of the data, although at most three bytes are copied: a
        // message of 10 bytes reports 10 and carries its first 3.
        out.size = e.data.size;
        out.sysEx = e.data.type == DataEvent::kMidiSysEx;
        if (e.data.bytes)
            for (uint32_t i = 0; i < 3 && i < e.data.size; ++i)
                out.bytes[i] = e.data.bytes[i];
        break;
    default:
        out.kind = HostEventKind::kOther;
        out.otherType = e.type;
        break;
    }
    return out;
}

// Decides whether an event may be stored and corrects its velocity in place. Events other than
// notes and pressure pass untouched. A velocity of 1.5 is lowered to 1.0, but an infinite one
// refuses a note-on, since the finite test comes before the upper limit. A pitch outside 0 to 127
// refuses even a note-off.
bool SdkHostData::Playable(HostEvent& event) noexcept
{
    if (event.kind != HostEventKind::kNoteOn && event.kind != HostEventKind::kNoteOff &&
        event.kind != HostEventKind::kPolyPressure)
        return true;
    if (event.pitch < 0 || event.pitch > 127)
        return false;
    if (!std::isfinite(event.velocity) || event.velocity < 0.0f) {
        // A release still ends its note, at the lowest release velocity.
        if (event.kind != HostEventKind::kNoteOff)
            return false;
        event.velocity = 0.0f;
    }
    event.velocity = std::min(event.velocity, 1.0f);
    return true;
}

int32_t SdkHostData::ClampOffset(int32_t offset) const noexcept
{
    // The SDK's rule: before the block plays at its start, past it at its last frame.
    if (offset < 0 || host_.numSamples == 0)
        return 0;
    return std::min(offset, static_cast<int32_t>(host_.numSamples) - 1);
}

const HostProcessData& SdkHostData::Read(ProcessData& data) noexcept
{
    // The refusal record starts afresh with each block, whereas droppedPoints_ and droppedEvents_
    // are not reset here and keep adding up.
    host_ = HostProcessData{};
    refused_ = Refused{};
    // Must be set before any point or event is read, as ClampOffset relies on it.
    host_.numSamples = data.numSamples > 0 ? static_cast<uint32_t>(data.numSamples) : 0;
    // Only the first bus is used, and its channel pointers are passed on without copying samples.
    if (data.numOutputs > 0 && data.outputs) {
        host_.hasOutputBus = true;
        host_.numOutputChannels = static_cast<uint32_t>(std::max(data.outputs[0].numChannels, 0));
        host_.outputs = data.outputs[0].channelBuffers32;
    }
    if (data.numInputs > 0 && data.inputs) {
        host_.hasInputBus = true;
        host_.numInputChannels = static_cast<uint32_t>(std::max(data.inputs[0].numChannels, 0));
        host_.inputs = data.inputs[0].channelBuffers32;
    }
    host_.offline = data.processMode == kOffline;
    // Without a host context, context_ keeps an earlier block's values, so readers must go through
    // host_.context.
    if (data.processContext) {
        const ProcessContext& c = *data.processContext;
        context_.sampleRate = c.sampleRate;
        context_.tempo = c.tempo;
        context_.tempoValid = (c.state & ProcessContext::kTempoValid) != 0;
        context_.playing = (c.state & ProcessContext::kPlaying) != 0;
        context_.projectTimeMusic = c.projectTimeMusic;
        host_.context = &context_;
    }
    if (IParameterChanges* changes = data.inputParameterChanges) {
        uint32_t n = 0;
        const int32 queues = changes->getParameterCount();
        // Points are stored queue by queue, so the result is grouped by parameter and not sorted
        // by offset across parameters.
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue)
                continue;
            const uint32_t id = queue->getParameterId();
            const int32 points = queue->getPointCount();
            for (int32 p = 0; p < points; ++p) {
                int32 offset = 0;
                ParamValue value = 0.0;
                if (queue->getPoint(p, offset, value) != kResultOk)
                    continue;
                // A value that is not a number changes nothing; any other is held to
                // the normalised range before it is stored or scaled.
                if (!std::isfinite(value)) {
                    // The post-increment makes the test true just for the first refusal, so the
                    // recorded id stays that of the first one.
                    if (refused_.values++ == 0)
                        refused_.firstParamId = id;
                    continue;
                }
                // The loop goes on when the array is full, so that each further valid point is
                // counted.
                if (n >= kMaxPoints) {
                    ++droppedPoints_;
                    continue;
                }
                points_[n++] = HostParamPoint{id, ClampOffset(offset), std::clamp(value, 0.0, 1.0)};
            }
        }
        host_.params = points_.get();
        host_.numParams = n;
    }
    if (IEventList* events = data.inputEvents) {
        uint32_t n = 0;
        const int32 count = events->getEventCount();
        for (int32 i = 0; i < count; ++i) {
            Event e{};
            if (events->getEvent(i, e) != kResultOk)
                continue;
            // Room is tested before the event is judged, so once the array is full an unplayable
            // event counts as dropped, not as refused; for points the order is the reverse.
            if (n >= kMaxEvents) {
                ++droppedEvents_;
                continue;
            }
            HostEvent converted = ConvertEvent(e);
            if (!Playable(converted)) {
                if (refused_.events++ == 0)
                    refused_.firstEventPitch = converted.pitch;
                continue;
            }
            // Clamped only now because ConvertEvent copies the host's offset unchanged.
            converted.sampleOffset = ClampOffset(converted.sampleOffset);
            events_[n++] = converted;
        }
        host_.events = events_.get();
        host_.numEvents = n;
    }
    return host_;
}

} // namespace Norvak::WrapperLib
