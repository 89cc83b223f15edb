// The wah's low-frequency waveform: a rounded square wave over one cycle. Each
// cycle holds -1 for `start`, rises along a half sine for `width`, holds +1 for
// `start` and falls back along a half sine for `width`; the owner keeps
// start + width = 0.5. With start 0 and width 0.5 it is -cos(2 pi phase).
#pragma once

namespace kelm {

struct Lfo {
    float start = 0.0f;
    float width = 0.5f;
    float phaseOffset = 0.0f; // added to every phase; a negative offset counts as 0

    // Value in [-1, 1] at `phase` cycles.
    float value(float phase) const;
};

} // namespace kelm
