// Click suppression at block boundaries: when a signal jumps between two blocks
// (a parameter, a delay or an effect changed), an armed suppressor adds to the
// next samples a correction that continues the previous block's slope and dies
// away as a damped 200 Hz oscillation within about 2.7 ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelm {

class SamplesChunk;

// The state of one channel.
struct AntiClick {
    float prev2 = 0.0f, prev1 = 0.0f; // last two samples of the previous block
    float y0 = 0.0f, y1 = 0.0f; // correction for the next two samples
    bool armed = false;
    float a2 = 2e22f, a1 = 2e22f; // recursion -r^2 and 2 r cos w (set by setRate)
    uint32_t length = 0; // samples a correction runs over
    uint32_t remaining = 0; // samples of the running correction to go

    // A maximum length of 0 means no limit.
    void setRate(float sampleRate, uint32_t maxLength);
    // Runs over p[0..n), n >= 2; direction 1 walks forward in time, any other
    // value backward (from p[n-1] down to p[0]).
    void processChannel(float* p, size_t n, int direction);
    void resetOne();
};

// One state per channel.
class AntiClicks {
public:
    void setup(size_t count, float sampleRate);
    // Runs every channel of the chunk through its state; the chunk needs at least
    // two frames and exactly one channel per state.
    void process(SamplesChunk& chunk, bool backward = false);
    // Arms one state, or every state for index -1.
    void arm(int index);
    void disarm();
    void reset();
    // Takes over the running corrections of another set; states the other set
    // lacks start from silence, armed.
    void copyState(const AntiClicks& other);

    size_t size() const { return states.size(); }
    AntiClick& operator[](size_t i) { return states[i]; }
    const AntiClick& operator[](size_t i) const { return states[i]; }

    std::vector<AntiClick> states;
};

} // namespace kelm
