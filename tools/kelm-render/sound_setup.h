// What the render tool changes in the sound the engine plays before it renders:
// the output (four microphones, one channel each) and the room. The engine's
// sound is read as a whole state, changed and given back through the entry
// point, as a host restores a saved sound.
//
// Four microphones: the close pair stands over the strings where the engine's
// first two user microphones stand (channels 1 and 2). The room pair (channels
// 3 and 4) picks up the instrument at the same places and is heard kRoomDelay
// seconds later, as from kRoomDistance metres further out: the engine's mixer
// delays it. Each microphone sounds on its own channel only, at full level.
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
constexpr float kSpeedOfSound = 343.0f; // m/s, air at 20 degrees C
constexpr float kRoomDistance = 3.43f; // m
constexpr float kRoomDelay = kRoomDistance / kSpeedOfSound; // s

struct SoundChanges {
    bool fourMicrophones = false;
    const ReverbSettings* room = nullptr; // null: the sound's own (dry without a reverb bank)
};

// Rewrites a whole engine state (a settings stream) in place; false with one
// sentence in `error` when the state cannot be read or written back.
bool changeSound(std::vector<std::uint8_t>& state, const SoundChanges& changes, std::string& error);

} // namespace kelm::render
