// Storage of the insert effects' delay lines and level windows.
//
// FrameRing: a multichannel ring of frames whose capacity is a power of two, so
// that the wrap is a mask. Frames are stored frame by frame (channel c of slot f
// at f x channels + c). The writer advances, then writes the newest frame; read(d)
// at delay 0 is that frame. readBeforeWrite(d) serves owners that read a frame
// before writing it: delay 1 is then the previous frame.
//
// RunningSum: the sum of the last n values pushed. The sum is kept
// incrementally and recomputed exactly at least once every 1001 pushes, and
// whenever rounding drives it below zero, so a window of non-negative values
// never reports a negative sum.
//
// Both are sized on the control side (configure / setLength allocate); every
// other operation is constant-time and allocation-free.
#pragma once

#include <cstdint>

#include "dsp/simd_vector.h"

namespace kelm {

struct FrameRing {
    SimdVector samples;
    uint32_t channels = 0;
    uint32_t mask = 0; // capacity - 1
    uint32_t writePos = 0; // slot of the newest frame

    // Control side: capacity must be a power of two (false otherwise, nothing
    // changed). Zeroes the storage.
    bool configure(uint32_t channelCount, uint32_t capacity);
    uint32_t capacity() const { return channels ? mask + 1 : 0; }
    static bool isPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }
    // The smallest power of two >= n (1 for n = 0).
    static uint32_t powerOfTwoAtLeast(uint32_t n);

    void advance() { writePos = (writePos + 1) & mask; }
    void write(uint32_t c, float x) { samples.data[size_t(writePos) * channels + c] = x; }
    // Delay 0 is the frame written last.
    float read(uint32_t d, uint32_t c) const { return samples.data[size_t((writePos - d) & mask) * channels + c]; }
    // For owners that read before advancing: delay 1 is the frame written last.
    float readBeforeWrite(uint32_t d, uint32_t c) const { return read(d - 1, c); }
    // The slot that the next advance makes the newest.
    void writeNext(uint32_t c, float x) { samples.data[size_t((writePos + 1) & mask) * channels + c] = x; }
    void clear();
};

struct RunningSum {
    static constexpr uint32_t kExactEvery = 1000;

    SimdVector items; // at least one
    uint32_t count = 0; // window length in use
    uint32_t pos = 0;
    uint32_t updates = 0;
    float sum = 0.0f;

    // Control side: a window of max(n, 1) zeros.
    void setLength(uint32_t n);
    // Stores x and returns the sum of the window.
    float push(float x)
    {
        const float old = items.data[pos];
        items.data[pos] = x;
        if (++pos == count) pos = 0;
        if (updates <= kExactEvery) {
            ++updates;
            sum = (x - old) + sum;
            if (sum >= 0.0f) return sum;
        }
        return resum();
    }
    void clear();

private:
    float resum();
};

} // namespace kelm
