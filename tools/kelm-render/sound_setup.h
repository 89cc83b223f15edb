// What the render tool changes in the sound the engine plays before it renders:
// the output (four microphones, one channel each) and the room. The engine's
// sound is read as a whole state, changed and given back through the entry
// point, as a host restores a saved sound.
//
// Four microphones: the instrument's first four microphones, each on its own
// channel only, at full level. Heard through the soundboard these are the
// player's ears (channels 1 and 2) and a close pair over the bass and treble
// strings (channels 3 and 4); each hears the board from where it stands.
//
// A room: the reverb settings of one of the reverb bank's room presets, switched
// on (the bank itself must be registered with the engine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eng/params/all_user_params.h"

namespace kelm::render {

constexpr int kFourMicrophones = 4;

struct SoundChanges {
    bool fourMicrophones = false;
    const ReverbSettings* room = nullptr; // null: the sound's own (dry without a reverb bank)
};

// Rewrites a whole engine state (a settings stream) in place; false with one
// sentence in `error` when the state cannot be read or written back.
bool changeSound(std::vector<std::uint8_t>& state, const SoundChanges& changes, std::string& error);

} // namespace kelm::render
