// Text constants that the plug-in shell shares between its description reader, its
// processor side and its edit controller: name stems and prefixes of parameter runs,
// the names of the mandatory internal parameters, the sizes of the reserved runs and
// a few file names and XML keys. The parameter name lists themselves are declared
// with the parameter-modifier interface (Params/IParametersModifier.h).
//
// All of them are compile-time constants: nothing is built at load time, nothing
// changes afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Norvak {
namespace WrapperLib {

// Runs of well-known parameters: stem + number from 1.
constexpr const char* kKeyboardNoteStem = "KeyboardNote";
constexpr const char* kNoteColorStem = "NoteColor";
constexpr uint32_t kKeyboardNoteCount = 128;
// Slot parameters of slots 1 and 2: kSlotPrefix + slot number + "_" + slot-0 name.
constexpr const char* kSlotPrefix = "Slot";
constexpr const char* kPanicParamName = "Panic";
constexpr const char* kMappingSeparator = "-";

// The two reserved internal runs and the room the reader keeps for the reserved
// internal parameters (eight single ones plus both runs).
constexpr const char* kMappedPrefix = "__Mapped__";
constexpr const char* kHwMappedPrefix = "__HW_Mapped__";
constexpr std::array<uint32_t, 2> kReservedRunLengths = {20, 20};
constexpr uint32_t kReservedInternalRoom = 8 + kReservedRunLengths[0] + kReservedRunLengths[1];
// Reserved host parameters: 14 named ones, and the MIDI controller helpers of the
// product's own description (16 channels x 130 controller numbers).
constexpr uint32_t kMidiHelperChannels = 16;
constexpr uint32_t kMidiHelperControllers = 130;
// A helper's default, the middle of a controller's range (64): no step for a
// relative controller, and before its controller first sends another value no
// change for an absolute one either.
constexpr float kMidiHelperRest = 64.0f / 127.0f;

// The first six internal parameters of every description, in this order.
constexpr std::array<const char*, 6> kMandatoryInternalParamNames = {"PluginEnabled", "MIDI Assign",
    "CurrentParamIdSelectedForMidiCCAssignment", "MIDI Channel", "ParamIdMidiAssignmentChanged", "CPU"};
constexpr uint32_t kMidiChannelItemCount = 17; // all channels, then 1 to 16
constexpr uint32_t kMidiAssignmentChangeSize = 24;

// Processor parameter names with a meaning of their own in a description.
constexpr const char* kSameAsVstName = "SAME_AS_VST_NAME";
constexpr const char* kDontTransmitToEngine = "DONT_TRANSMIT_TO_ENGINE";

// Files and XML keys.
constexpr const char* kParamMappingFile = "/mapping.pref.xml"; // appended to the resources folder
constexpr std::array<const char*, 3> kPreferencesKeys = {"gui", "value", "data"};
constexpr std::array<const char*, 2> kSamplesManagerKeys = {"samplesmanager", "root-folder"};
constexpr std::array<const char*, 4> kHardwareActionTypes = {"set_value", "set_led", "set_led_color", "lcd"};
// Characters allowed in names typed in the editor.
constexpr const char* kAllowedNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._- (){}[]&'";

} // namespace WrapperLib
} // namespace Norvak
