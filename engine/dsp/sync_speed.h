// Tempo-sync codes of the modulation effects and the mallet bounce: a note value
// that turns a tempo in beats per minute into a modulation rate in hertz.
//
// Code 0 means no sync; codes 1 to 24 name the note values "16d" to "1/8t" (the
// number is the cycle length in beats; "d" runs 1.5 times as fast as the plain
// value, "t" at 2/3 of its rate). Any other code is invalid and behaves like 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelm {

struct SyncSpeed {
    static constexpr int32_t kCount = 24;

    int32_t code = 0;

    SyncSpeed() = default;
    explicit SyncSpeed(int32_t c) : code(c) {}

    bool isValid() const { return code >= 1 && code <= kCount; }
    // tempo / 60 x the cycles per beat of the code; 0 for an invalid code. The
    // tempo is used as given: callers clamp it where they need to.
    float rate(double tempo) const;
    // The name of a valid code, else null.
    static const char* name(int32_t code);
    // The code whose name equals `text` (letters compared case-insensitively),
    // else code 0.
    static SyncSpeed parse(std::string_view text);
};

} // namespace kelm
