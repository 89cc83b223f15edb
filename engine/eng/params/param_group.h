// Sets of parameter groups: one flag per elementary group of a sound's
// settings (0 to 115) and fixed unions of them (117 to 145), addressed by
// number alike. Used to say which parts of a sound an operation concerns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelm {

class AllUserParams;
class EngineSettings;
struct RenderSettings;
struct LiveControls;
struct PresetHeader;
class MidiMappingSet;
struct ProgramState;
class UserParamList;

// The two bytes of a three-way merge.
struct MergeResult {
    bool aTookChanges = false; // a group B changed ends up flagged on A's side
    bool bTookChanges = false; // a group A changed was copied into B
};

class ParamGroup {
public:
    static constexpr int kElementaryCount = 116;
    static constexpr int kFirstComposite = 117;
    static constexpr int kLastComposite = 145;

    // Group numbers the engine names.
    enum : int {
        kEffectType0 = 71, // 71 + slot
        kLiveControls = 108,
        kProgramInfo = 109,
        kPresetItems = 110,
        kMidiMappings = 111,
        kUserParamList = 112,
        kProgramStateSecondary = 113,
        kProgramStatePrimary = 114,
        kEffectSlot0 = 128, // 128 + slot
        kModel = 138, // what the piano model is built from
        kNoRebuild = 139, // members of kModel that need no rebuild
        kEverything = 144,
        kNothing = 145,
    };

    struct Count {
        int set = 0;
        int unset = 0;
    };

    ParamGroup() { flags_.fill(0); }

    // Whether `group` is an elementary or composite group number.
    static bool valid(int group);

    void clear() { flags_.fill(0); }
    // Sets every member flag of the group; false (and a report) for a number
    // that names no group.
    bool set(int group, bool value);
    // Counts the member flags that are set and unset; {0, 0} for a bad number.
    Count count(int group) const;
    bool anySet(int group) const { return count(group).set != 0; }
    bool allSet(int group) const { return valid(group) && count(group).unset == 0; }

    bool flag(int i) const { return i >= 0 && i < kElementaryCount && flags_[std::size_t(i)] != 0; }
    void setFlag(int i, bool v)
    {
        if (i >= 0 && i < kElementaryCount) flags_[std::size_t(i)] = v ? 1 : 0;
    }

    ParamGroup& intersect(const ParamGroup& o);
    ParamGroup& unite(const ParamGroup& o);
    bool operator==(const ParamGroup& o) const { return flags_ == o.flags_; }
    bool equals(const ParamGroup& o) const { return *this == o; }

    // --- comparing, merging and copying settings by group ----------------
    // Each diff flags in `out` the selected groups that differ (never clears
    // a flag) and gives true when none does. The caller holds the parts'
    // locks, except for copyHolder, which takes them itself.
    static bool diffUserParams(const ParamGroup& mask, const AllUserParams& l, const AllUserParams& r, ParamGroup& out);
    static bool diffRenderSettings(const ParamGroup& mask, const RenderSettings& l, const RenderSettings& r,
        ParamGroup& out);
    static bool diffProgramInfo(const ParamGroup& mask, const PresetHeader& l, const PresetHeader& r, ParamGroup& out);
    static bool diffMidiMappings(const ParamGroup& mask, const MidiMappingSet& l, const MidiMappingSet& r,
        ParamGroup& out);
    static bool diffUserParamList(const ParamGroup& mask, const UserParamList& l, const UserParamList& r,
        ParamGroup& out);
    static bool diffLiveControls(const ParamGroup& mask, const LiveControls& l, const LiveControls& r, ParamGroup& out);
    static bool diffProgramState(const ParamGroup& mask, const ProgramState& l, const ProgramState& r, ParamGroup& out);

    // Three-way merge of A and B, both started from C; a group A changed wins.
    static MergeResult mergeUserParams(const ParamGroup& mask, AllUserParams& a, AllUserParams& b,
        const AllUserParams& c, ParamGroup& outA, ParamGroup& outB);
    static MergeResult mergeRenderSettings(const ParamGroup& mask, RenderSettings& a, RenderSettings& b,
        const RenderSettings& c, ParamGroup& outA, ParamGroup& outB);
    static MergeResult mergeProgramInfo(const ParamGroup& mask, PresetHeader& a, PresetHeader& b, const PresetHeader& c,
        ParamGroup& outA, ParamGroup& outB);
    static MergeResult mergeMidiMappings(const ParamGroup& mask, MidiMappingSet& a, MidiMappingSet& b,
        const MidiMappingSet& c, ParamGroup& outA, ParamGroup& outB);
    static MergeResult mergeUserParamList(const ParamGroup& mask, UserParamList& a, UserParamList& b,
        const UserParamList& c, ParamGroup& outA, ParamGroup& outB);
    static MergeResult mergeLiveControls(const ParamGroup& mask, LiveControls& a, LiveControls& b,
        const LiveControls& c, ParamGroup& outA, ParamGroup& outB);

    static void copySelected(const ParamGroup& mask, const AllUserParams& from, AllUserParams& to);
    static void copyRenderSettings(const ParamGroup& mask, const RenderSettings& from, RenderSettings& to);
    static void copyLiveControls(const ParamGroup& mask, const LiveControls& from, LiveControls& to);
    static void copyProgramInfo(const ParamGroup& mask, const PresetHeader& from, PresetHeader& to);
    static void copyProgramState(const ParamGroup& mask, const ProgramState& from, ProgramState& to);
    // Copies every selected group of every part; one change of `to`.
    static void copyHolder(const ParamGroup& mask, EngineSettings& from, EngineSettings& to);

private:
    template <class F>
    static bool visit(int group, F&& f);

    std::array<uint8_t, kElementaryCount> flags_;
};

} // namespace kelm
