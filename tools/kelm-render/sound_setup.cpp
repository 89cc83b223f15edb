/*
 * Edits a serialized engine sound by decoding it into a preset, changing the microphones or the
 * reverb as asked, and encoding it again.
 */
#include "kelm-render/sound_setup.h"

#include "eng/presets/presets.h"

namespace kelm::render {

namespace {

void useFourMicrophones(AllUserParams& u)
{
    u.outputMode = 3;
    constexpr int kSlots = 5;
    u.microphones.assign(kSlots, Microphone());
    for (int k = 0; k < kSlots; ++k) {
        Microphone& m = u.microphones[std::size_t(k)];
        m.setDefault(k);
        // Even slots take position preset 0 and odd slots preset 1, so the slots differ in pairs
        // until the routing below separates them.
        microphonePositionPreset(k % 2, m.position, m.azimuth);
        m.on = k < kFourMicrophones ? 1 : 0;
        m.levels.assign(kSlots, -60.0f); // -60 dB and below: silent
        // Microphone k is heard on channel k alone; the fifth slot is off and silent everywhere.
        if (k < kFourMicrophones) m.levels[std::size_t(k)] = 0.0f;
    }
}

} // namespace

bool changeSound(std::vector<std::uint8_t>& state, const SoundChanges& changes, std::string& error)
{
    Preset preset;
    std::string why;
    if (!readSettingsStream(preset, state.data(), state.size(), true, why)) {
        error = "the engine's sound could not be read: " + why;
        return false;
    }
    AllUserParams& u = preset.params;
    if (changes.fourMicrophones) useFourMicrophones(u);
    if (changes.room != nullptr) {
        u.reverb = *changes.room;
        // Set after the copy, which would otherwise overwrite it with the room's own switch.
        u.reverb.reverbOn = 1;
    }
    // Written to a separate buffer so that a failed write leaves the caller's state as it was.
    std::vector<std::uint8_t> out;
    if (!writeSettingsStream(preset, true, out, why)) {
        error = "the changed sound could not be written: " + why;
        return false;
    }
    state = std::move(out);
    return true;
}

} // namespace kelm::render
