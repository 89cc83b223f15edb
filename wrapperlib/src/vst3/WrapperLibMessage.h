// The message that carries one parameter value between the edit controller and the
// processor, outside the host's parameter path. Id "norvakwrapperlibmsg"; one binary
// attribute "setInternalParam" (little-endian):
//   offset 0: parameter id (u32, top bit for internal parameters)
//   offset 4: payload size n (u32)
//   offset 8: n payload bytes (a float's 4 bytes for a host-visible parameter)
// A second attribute, "ContToProc", carries an 8-byte controller handle (see
// ControllerRegistry): never an address.
//
// Messages are built, sent and read on the message thread. Every refusal below
// happens before any byte outside the attribute is read and before anything is
// applied.
#pragma once

#include "Params/IParametersModifier.h"

#include "pluginterfaces/vst/ivstmessage.h"

#include <cstdint>

namespace Norvak {
namespace WrapperLib {

constexpr const char* kWrapperLibMessageId = "norvakwrapperlibmsg";
constexpr const char* kSetInternalParamAttr = "setInternalParam";
constexpr const char* kControllerHandleAttr = "ContToProc";
// Processor to controller, with "setInternalParam" (a host parameter's float): an
// integer attribute of 1 marks the value as one a MIDI controller set while it played.
constexpr const char* kMidiLearnedAttr = "MidiLearned";
// Processor to controller, with "setInternalParam" (a MIDI helper's raw float): an
// integer attribute of 1 marks the message of the controller being learned, which
// the processor held: the controller learns it and plays it as the helper's value.
constexpr const char* kMidiLearnMoveAttr = "MidiLearnMove";
// Processor to controller, no attributes: the processor's latency changed, so the
// controller asks the host to restart the component.
constexpr const char* kLatencyChangedMessageId = "norvaklatencychanged";
// Controller to processor, no attributes, on each tick of the controller's run
// loop: a processor that got no run loop of its own from the host runs its tick.
constexpr const char* kTickMessageId = "norvaktick";
// Controller to processor, no attributes, before the controller's state is saved:
// what the processor reported since its last tick goes to the controller now.
constexpr const char* kDeliverReportsMessageId = "norvakdeliverreports";

// The message's attribute list when its id is ours; null (logged) otherwise.
Steinberg::Vst::IAttributeList* CheckWrapperLibMessage(Steinberg::Vst::IMessage* message);

// Sets the id and the "setInternalParam" attribute of `message` for (id, n bytes).
bool SendInternalParamMessage(uint32_t id, const void* payload, uint32_t n, Steinberg::Vst::IMessage* message);

// One received value; `payload` points into the message's attribute.
struct ReceivedParam {
    uint32_t id = 0;
    uint32_t size = 0;
    const uint8_t* payload = nullptr;
};

enum class ReceiveResult {
    Ok,
    NotOurs, // wrong or missing id, or no attribute list: for the SDK's base handling
    NoAttribute, // no "setInternalParam"
    BadSize, // shorter than 8 bytes, or not n + 8 bytes
};

// Reads a "setInternalParam" message (logging what it refuses).
ReceiveResult ReadInternalParamMessage(Steinberg::Vst::IMessage* message, ReceivedParam& out);

// Whether n payload bytes fit a parameter's description: a float description
// needs at least 4 bytes; fixed-size data at most the description's size.
bool PayloadFitsDescriptor(const ParamDescriptor& descriptor, uint32_t n);

// What the processor does with a received value: an internal id goes, when its
// description accepts the size, to SetInternalValue(id, n, payload, 2); a
// host-visible id needs n = 4 and goes to SetVstValue(id, float, 2). A refusal is
// logged "could not process the paramdata (id:..., name:...)". True when applied.
bool ApplyReceivedParam(const ReceivedParam& received, IParametersModifier& modifier);

// Controller handles: the controller registers itself (as the IMappingProvider of
// its parameter mapping) in initialize and removes itself in terminate; the
// processor receives the handle in a "ContToProc" message and looks it up, so a
// stale or forged handle finds nothing. Lookup is lock-free
// and allocation-free (audio-thread safe); Register and Unregister are not.
class ControllerRegistry {
public:
    static constexpr size_t kCapacity = 64;
    // A new non-zero handle, or 0 when the table is full.
    static uint64_t Register(void* controller);
    static void Unregister(uint64_t handle);
    // The registered object, or null for an unknown handle.
    static void* Lookup(uint64_t handle) noexcept;
};

// Sets the id and the "ContToProc" attribute (8 bytes) of `message`.
bool SendControllerHandleMessage(uint64_t handle, Steinberg::Vst::IMessage* message);
// True and the handle when the message is ours and carries exactly 8 bytes of
// "ContToProc"; an absent attribute logs at info level.
bool ReadControllerHandle(Steinberg::Vst::IMessage* message, uint64_t& outHandle);

} // namespace WrapperLib
} // namespace Norvak
