/*
 * Builds one pending preset from disk and keeps it until the manager takes it. Both LoadPreset
 * overloads first drop what was held, prepare the new preset in a local and store it with its path
 * and slot only once every step has worked. Poll offers that stored preset to Preload and finally
 * passes it to Load. The four members change together, so a new request also restarts the poll
 * count.
 */
#include "Preset/PresetLoader.h"

#include "Log.h"
#include "PathTools.h"
#include "Preset/IPresetManager.h"

#include <filesystem>
#include <fstream>

namespace Norvak {
namespace JuceNorvakLib {

bool PresetLoader::LoadPreset(int32_t slot, const std::string& path)
{
    Reset();
    PresetData preset;
    if (!PresetData::ReadPresetFile(path, preset, true, false))
        return false;
    if (slot >= 1) {
        if (!preset.ConvertPresetToVelmoraSlot(static_cast<unsigned>(slot), preset.id.mode))
            return false;
        manager_.SetModifiedOnSlot(slot);
    }
    preset_ = std::move(preset);
    path_ = path;
    slot_ = slot;
    return true;
}

int PresetLoader::LoadPreset(int32_t slot, const std::string& path, int32_t hotSwapSlot)
{
    Reset();
    // Only a regular file is opened: opening a FIFO would block the message thread
    // until a writer came.
    if (!path.empty() && !IsRegularFile(path) && std::filesystem::exists(path)) {
        CLog::Log("preset", CLog::eError, "Load preset refused, not a regular file: ", path);
        return kNotAPreset;
    }
    const bool opens = IsRegularFile(path) && std::ifstream(path, std::ios::binary).is_open();
    if (!opens) {
        if (slot == 0)
            return kNoFile;
        // A copy of the whole current preset is edited; it then waits for Poll like a preset read
        // from a file.
        PresetData emptied = manager_.GetCurrent().preset;
        emptied.RemoveSlot(static_cast<unsigned>(slot));
        manager_.SetModifiedOnSlot(slot);
        preset_ = std::move(emptied);
        path_ = path;
        slot_ = slot;
        return kReady;
    }
    PresetData preset;
    if (!PresetData::ReadPresetFile(path, preset, true, false))
        return kNotAPreset;
    const int32_t requested = slot;
    // Instrument id 1: a multi preset, which always replaces the whole preset.
    if (preset.id.instrumentId != 1 && slot == 0 && hotSwapSlot != 0)
        slot = hotSwapSlot;
    if (slot != 0) {
        if (!preset.ConvertPresetToVelmoraSlot(static_cast<unsigned>(slot), 1))
            return kNotAPreset;
        manager_.SetModifiedOnSlot(requested == 0 ? slot : requested);
    }
    preset_ = std::move(preset);
    path_ = path;
    slot_ = slot;
    return kReady;
}

bool PresetLoader::Poll()
{
    if (!HoldsPreset())
        return false;
    if (!manager_.Preload(preset_, slot_)) {
        // Polls 1 to 599 wait; the 600th, after about 12 seconds, falls through and loads anyway.
        if (++polls_ < kMaxPreloadPolls) {
            CLog::Log("preset", CLog::eInfo, "Waiting for preload to succeed");
            return false;
        }
        CLog::Log("preset", CLog::eError, "Preload takes too much time to succeed");
    }
    // The preset is moved out and the members reset before Load, so the loader already holds
    // nothing while Load runs.
    const PresetData preset = std::move(preset_);
    const int32_t slot = slot_;
    Reset();
    manager_.Load(preset, slot);
    return true;
}

void PresetLoader::Reset()
{
    preset_ = PresetData();
    path_.clear();
    slot_ = 0;
    polls_ = 0;
}

} // namespace JuceNorvakLib
} // namespace Norvak
