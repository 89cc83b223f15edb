// The MIDI controller assignments as the editor's widgets and the plug-in shell both
// see them: controller numbers 0..129 (128 aftertouch, 129 pitch bend) on 16
// channels, one assignment entry per (controller, channel), the value that announces
// a changed assignment, and the manager interface the widgets assign through. The
// plug-in's MidiConfigManager keeps the configurations and their files.
//
// Everything here runs on the message thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

constexpr int32_t kMidiCcCount = 130;
constexpr int32_t kMidiChannelCount = 16;

struct MidiAssignment {
    uint8_t assigned = 0;
    int32_t paramId = 0;
    int32_t relative = 0;
    uint8_t minimum = 0;
    uint8_t maximum = 127;
    int32_t takeover = 0;
    // Unassigned by the user (a learned controller forgotten): it drives nothing,
    // not the hardware controller's default for it either.
    uint8_t released = 0;
};

// The value of "ParamIdMidiAssignmentChanged": one assignment that changed, -1 in
// paramId standing for all of them. `takeover` is the slot's takeover mode + 1
// (0: not told, the receiver keeps its own).
struct MidiAssignmentChange {
    int32_t paramId = -1;
    int32_t controller = -1;
    int32_t channel = -1;
    float minimum = 0.0f;
    float maximum = 1.0f;
    uint8_t relative = 0;
    uint8_t takeover = 0;
    uint8_t reserved[2] = {0, 0};
};
static_assert(sizeof(MidiAssignmentChange) == 24);

// What widgets and the processor side use of the assignments.
class IMidiAssignmentManager {
public:
    virtual ~IMidiAssignmentManager() = default;
    virtual void SetMIDICCRelative(bool relative, int32_t controller, int32_t channel) = 0;
    virtual void SetMIDICCRange(uint8_t minimum, uint8_t maximum, int32_t controller, int32_t channel) = 0;
    // Controller and channel -1: unassign. False for a controller or channel out of range.
    virtual bool SetMIDICCAssigned(int32_t id, int32_t controller, int32_t channel) = 0;
    // Forget (a widget's learn menu): every controller of parameter `id` lets it go.
    // A manager that knows the product's own assignments gives the parameter its
    // product controller back when it had another one.
    virtual void ForgetMidiCCs(int32_t id)
    {
        for (int32_t n = 0; n < kMidiCcCount * kMidiChannelCount; ++n)
            if (!SetMIDICCAssigned(id, -1, -1)) break;
    }
    virtual bool IsAfterTouchController(int32_t n) const { return n == 128; }
    virtual bool IsPitchBendController(int32_t n) const { return n == 129; }
    virtual bool CheckConfigDimensions(int32_t channels, int32_t controllers) const
    {
        return channels == kMidiChannelCount && controllers == kMidiCcCount;
    }
    virtual bool IsMidiAssignModeOn() = 0;
    virtual uint32_t GetMidiAssignParamId() const = 0;
    virtual uint32_t GetMidiAssignmentChangedParamId() const = 0;
    virtual std::string GetParamName(uint32_t id) = 0;
    // The first (controller, channel) of the user's current configuration assigned
    // to `id`, channel by channel; -1 and -1 when none.
    virtual void GetMidiCCAssignedToParam(int32_t id, int32_t& outController, int32_t& outChannel)
    {
        outController = outChannel = -1;
    }
    // The user's current entry for (controller, channel); null when out of range.
    virtual const MidiAssignment* GetUserAssignment(int32_t controller, int32_t channel) { return nullptr; }

    // The user's configurations, as the configuration toolbar manages them.
    virtual std::vector<std::string> GetMidiConfigNames() { return {}; }
    virtual std::string GetCurrentMidiConfigName() { return {}; }
    virtual void SetCurrentUserMidiConfig(const std::string& name) {}
    virtual bool HasUserMidiConfig(const std::string& name) { return false; }
    virtual void DeleteUserMidiConfig(const std::string& name) {}
    // Stores a copy of the current configuration under `name` (cut to 127
    // characters), replacing one of that name, and makes it current.
    virtual void SaveCurrentMidiConfigAs(const std::string& name) {}
    virtual bool ImportMidiConfigs(const std::string& path) { return false; }
    // Writes the current configuration alone to `path`, replacing the file whole.
    virtual bool ExportCurrentMidiConfig(const std::string& path) { return false; }
};

} // namespace WrapperLib
} // namespace Norvak
