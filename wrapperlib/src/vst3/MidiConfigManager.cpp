#include "vst3/MidiConfigManager.h"

#include <cmath>

namespace Norvak {
namespace WrapperLib {

MidiConfigManager::MidiConfigManager() : takeover_(kMidiCcCount * kMidiChannelCount)
{
    lists_[0].emplace_back();
    lists_[1].emplace_back();
}

MidiAssignmentConfig& MidiConfigManager::GetCurrentMidiConfig(int32_t list)
{
    const size_t l = list == 1 ? 1 : 0;
    return lists_[l][current_[l]];
}

void MidiConfigManager::SetCurrentMidiConfig(const std::string& name)
{
    for (size_t i = 0; i < lists_[1].size(); ++i) {
        if (lists_[1][i].name == name) {
            current_[1] = i;
            return;
        }
    }
    lists_[1].emplace_back();
    lists_[1].back().name = name;
    current_[1] = lists_[1].size() - 1;
}

bool MidiConfigManager::AssignEntry(int32_t id, int32_t controller, int32_t channel)
{
    MidiAssignmentConfig& config = GetCurrentMidiConfig(0);
    if (controller == -1 && channel == -1) {
        for (MidiAssignment& e : config.entries)
            if (e.assigned && e.paramId == id) e = MidiAssignment{};
        return true;
    }
    if (!InRange(controller, channel)) return false;
    MidiAssignment& e = config.entries[EntryIndex(controller, channel)];
    e = MidiAssignment{};
    e.assigned = 1;
    e.paramId = id;
    e.takeover = takeoverMode_;
    takeover_[EntryIndex(controller, channel)] = TakeoverState{};
    return true;
}

void MidiConfigManager::SetRelativeEntry(bool relative, int32_t controller, int32_t channel)
{
    if (InRange(controller, channel))
        GetCurrentMidiConfig(0).entries[EntryIndex(controller, channel)].relative = relative ? 1 : 0;
}

void MidiConfigManager::SetRangeEntry(uint8_t minimum, uint8_t maximum, int32_t controller, int32_t channel)
{
    if (!InRange(controller, channel)) return;
    MidiAssignment& e = GetCurrentMidiConfig(0).entries[EntryIndex(controller, channel)];
    e.minimum = minimum > 127 ? 127 : minimum;
    e.maximum = maximum > 127 ? 127 : maximum;
}

const MidiAssignment* MidiConfigManager::FindAssignment(int32_t controller, int32_t channel)
{
    if (!InRange(controller, channel)) return nullptr;
    const int32_t index = EntryIndex(controller, channel);
    for (int32_t list : {0, 1}) {
        const MidiAssignment& e = GetCurrentMidiConfig(list).entries[index];
        if (e.assigned) return &e;
    }
    return nullptr;
}

void MidiConfigManager::GetMidiCCAssignedToParam(int32_t id, int32_t& outController, int32_t& outChannel)
{
    outController = outChannel = -1;
    const MidiAssignmentConfig& config = GetCurrentMidiConfig(0);
    for (int32_t i = 0; i < static_cast<int32_t>(config.entries.size()); ++i) {
        if (config.entries[i].assigned && config.entries[i].paramId == id) {
            outController = i % kMidiCcCount;
            outChannel = i / kMidiCcCount;
            return;
        }
    }
}

bool MidiConfigManager::ApplyTakeover(int32_t controller, int32_t channel, int32_t mode, float incoming, float& inOut)
{
    if (mode == 0 || mode == 3 || !InRange(controller, channel)) {
        if (mode != 0 && mode != 3) return false;
        inOut = incoming;
        return true;
    }
    TakeoverState& state = takeover_[EntryIndex(controller, channel)];
    const float current = inOut;
    const float step = 1.0f / 127.0f;
    if (!state.caught) {
        const bool reached = std::fabs(incoming - current) <= step;
        const bool crossed = state.lastIncoming >= 0.0f &&
            ((state.lastIncoming <= current && incoming >= current) || (state.lastIncoming >= current && incoming <= current));
        state.caught = reached || crossed;
    }
    state.lastIncoming = incoming;
    if (!state.caught) return false;
    inOut = incoming;
    return true;
}

} // namespace WrapperLib
} // namespace Norvak
