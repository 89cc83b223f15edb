// Loads a preset chosen in the editor in two steps: the file is read at once, then
// a poll that the editor runs every 20 ms asks the manager's Preload until the
// engine is ready (giving up waiting after 600 polls) and then Loads the preset.
// It belongs to one preset manager and runs on the message thread.
#pragma once

#include <cstdint>
#include <string>

#include "Preset/PresetData.h"

namespace Norvak {
namespace JuceNorvakLib {

class IPresetManager;

class PresetLoader {
public:
    static constexpr int kMaxPreloadPolls = 600;
    static constexpr int kPollPeriodMs = 20;
    // Answers of a load request.
    enum : int { kReady = 0,
        kNoFile = 1,
        kNotAPreset = 2 };

    explicit PresetLoader(IPresetManager& manager) : manager_(manager) {}
    PresetLoader(const PresetLoader&) = delete;
    PresetLoader& operator=(const PresetLoader&) = delete;

    // Reads the preset file for `slot` (a slot n >= 1 gets it as part n of a multi
    // and marks that slot modified). False, holding nothing, when it cannot be read.
    bool LoadPreset(int32_t slot, const std::string& path);
    // A load request of the editor: kReady (the preset waits for Poll), kNoFile (slot
    // 0 only) or kNotAPreset. On a slot n >= 1 a path that cannot be opened empties
    // child n of the current preset. With a hot-swap slot, a single preset asked for
    // slot 0 goes to the hot-swap slot instead.
    int LoadPreset(int32_t slot, const std::string& path, int32_t hotSwapSlot);
    // One poll: true once the held preset was handed to the manager's Load (the
    // loader then holds nothing); false while it waits or when it holds nothing.
    bool Poll();
    // Forgets the preset, its path and its slot.
    void Reset();
    // True while a preset with a name and a pack waits to be loaded.
    bool HoldsPreset() const { return !preset_.id.name.empty() && !preset_.id.pack.empty(); }
    const PresetData& GetPreset() const { return preset_; }
    const std::string& GetPath() const { return path_; }
    int32_t GetSlot() const { return slot_; }

private:
    IPresetManager& manager_;
    PresetData preset_;
    std::string path_;
    int32_t slot_ = 0;
    int polls_ = 0;
};

} // namespace JuceNorvakLib
} // namespace Norvak
