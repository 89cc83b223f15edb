// The MIDI controller assignments of one plug-in instance: which parameter each
// controller number (0..129; 128 aftertouch, 129 pitch bend) on each of the 16
// channels drives, with a range, a relative flag and a takeover mode.
//
// Two lists of named configurations are held: the user's (list 0) and the hardware
// controllers' (list 1); each list has a current configuration. A lookup uses the
// user's current configuration and, where its entry is unassigned, the hardware one.
// Configurations are read from and written to MIDI assignment files ("rootnode",
// a "defaultmidiconfig" naming the current one, "midiconfig" elements of
// "assignment" entries).
//
// Everything here runs on the message thread.
#pragma once

#include "NorvakProcessor/MidiTakeover.h"
#include "plugin/MidiAssignments.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

struct MidiAssignmentConfig {
    std::string name;
    std::array<MidiAssignment, kMidiCcCount * kMidiChannelCount> entries{};
};

// The MIDI assignment files: the product's own in the resources folder, the user's
// in the instance's scratch folder.
constexpr const char* kMidiPrefsFileName = "plugin.prefmidi.xml";
// The instance's scratch folder ("tmp", where the user's MIDI assignments are kept),
// in the user's own data folder ($XDG_DATA_HOME/Norvak/<product>/tmp), never in the
// installed bundle, which may be shared or read-only; empty when it is not known.
std::string ScratchFolderFor(const std::string& productName);
// The user's MIDI assignments to read: the file in `userFolder`, else the one an
// earlier version kept inside the bundle (the resources folder's "tmp"), so that
// nothing learned there is lost; the next save writes it into the user's folder.
// Empty when there is neither.
std::string UserMidiPrefsToRead(const std::string& resourcesFolder, const std::string& userFolder);

// What hands the user's current configuration to a processor: the edit controller,
// which the processor finds through the handle the controller sent it
// (ControllerRegistry), on the message thread. False when there is none to give.
class IMidiAssignmentSource {
public:
    virtual ~IMidiAssignmentSource() = default;
    virtual bool FillCurrentUserConfig(MidiAssignmentConfig& out) = 0;
};

class MidiConfigManager {
public:
    MidiConfigManager();
    virtual ~MidiConfigManager() = default;

    // The current configuration of list 0 (user) or 1 (hardware).
    MidiAssignmentConfig& GetCurrentMidiConfig(int32_t list = 0);
    // Makes the configuration of that name current in list 1 (added when unknown).
    void SetCurrentMidiConfig(const std::string& name);
    // The names of the configurations of list 0 (user) or 1 (hardware), in order.
    std::vector<std::string> MidiConfigNames(int32_t list = 0) const;

    // A parameter name to its identifier, -1 when unknown.
    using NameResolver = std::function<int32_t(const std::string& name)>;
    // Reads the configurations of a MIDI assignment file into the user list, or the
    // hardware list: each replaces the configuration of its name or is added, and
    // the file's default configuration becomes current. False, with the reason
    // logged, when the file cannot be read or parsed or holds a bad entry; the
    // configurations read before the bad one stay. "param" names need `resolver`.
    // Entries for a controller or channel out of range are skipped.
    bool LoadMIDIConfigs(const std::string& path, bool toHardwareList = false, const NameResolver& resolver = {});
    // Writes the user list (only the configurations named `name` unless it is
    // empty) and the current configuration's name to `path`, replacing the file
    // whole. False when it cannot be written.
    bool SaveMIDIConfigs(const std::string& path, const std::string& name = {}) const;

    // The user list: the current configuration's name; choosing one (false for an
    // unknown name, which changes nothing); deleting one (the list keeps at least
    // one: deleting the last leaves an "Empty" one; the current one stays current
    // unless deleted, then the one at its place, else the last, becomes current);
    // storing a copy of the current one under another name and choosing it.
    static constexpr size_t kMaxConfigNameLength = 127;
    std::string UserConfigName() const;
    bool SelectUserConfig(const std::string& name);
    bool HasUserConfig(const std::string& name) const;
    void DeleteUserConfig(const std::string& name);
    void SaveUserConfigAs(const std::string& name);
    // Stores `config` in the user list under its name and makes it current.
    void UseUserConfig(MidiAssignmentConfig config);

    // Assigns parameter `id` to (controller, channel) in the user's current
    // configuration: not relative, full range; the slot keeps a takeover mode it
    // already had, else takes GetTakeoverMode(). Controller and channel -1 unassign
    // the first slot of `id` (false when it has none), which keeps its other settings.
    // False for a controller or channel out of range.
    bool AssignEntry(int32_t id, int32_t controller, int32_t channel);
    void SetRelativeEntry(bool relative, int32_t controller, int32_t channel);
    void SetRangeEntry(uint8_t minimum, uint8_t maximum, int32_t controller, int32_t channel);
    void SetTakeoverEntry(int32_t mode, int32_t controller, int32_t channel);
    // The entry that drives (controller, channel): the user's when assigned to a
    // parameter, else the hardware list's; null when neither assigns it to one or
    // out of range.
    const MidiAssignment* FindAssignment(int32_t controller, int32_t channel);
    // -1 and -1 when the parameter is not assigned in the user's configuration.
    void GetMidiCCAssignedToParam(int32_t id, int32_t& outController, int32_t& outChannel);

    // The user list as it stands becomes the product's own assignments (called once
    // the product's file is read, before the user's).
    void KeepProductConfigs() { product_ = lists_[0]; }
    // The product's entry that gives parameter `id` a controller in the configuration
    // of the current user configuration's name (the first, channel by channel), with
    // its controller and channel; null when the product gives it none there.
    const MidiAssignment* ProductAssignment(int32_t id, int32_t& outController, int32_t& outChannel) const;

    int32_t GetTakeoverMode() const { return takeoverMode_; }
    void SetTakeoverMode(int32_t mode) { takeoverMode_ = mode; }
    // Converts an incoming controller value by the takeover mode (see MidiTakeover.h),
    // with the memory of the (controller, channel) slot. `inOut` holds the
    // parameter's value in and the value to use out. True when the parameter may
    // follow; false for a slot out of range.
    bool ApplyTakeover(int32_t controller, int32_t channel, int32_t mode, float incoming, float& inOut);
    void ResetTakeoverState(int32_t controller, int32_t channel);

    static bool InRange(int32_t controller, int32_t channel)
    {
        return controller >= 0 && controller < kMidiCcCount && channel >= 0 && channel < kMidiChannelCount;
    }
    static int32_t EntryIndex(int32_t controller, int32_t channel) { return controller + channel * kMidiCcCount; }

private:
    // Replaces the configuration of the same name in `list`, or adds it.
    void StoreConfig(size_t list, MidiAssignmentConfig config);
    // Makes the configuration of that name current in `list`; when it changes, the
    // pick-up states start again. Unknown names leave the current one.
    void MakeCurrent(size_t list, const std::string& name);

    std::vector<MidiAssignmentConfig> lists_[2];
    std::vector<MidiAssignmentConfig> product_;
    size_t current_[2] = {0, 0};
    std::vector<MidiTakeoverState> takeover_;
    int32_t takeoverMode_ = 0;
};

} // namespace WrapperLib
} // namespace Norvak
