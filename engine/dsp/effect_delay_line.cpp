/*
 * Sizes and clears the storage behind the ring and the running sum; the per-sample operations in
 * the header rely on the mask, count and positions set here.
 */
#include "dsp/effect_delay_line.h"

namespace kelm {

bool FrameRing::configure(uint32_t channelCount, uint32_t capacity)
{
    if (!isPowerOfTwo(capacity)) return false;
    samples.resize(size_t(channelCount) * capacity);
    channels = channelCount;
    mask = capacity - 1;
    writePos = 0;
    clear();
    return true;
}

uint32_t FrameRing::powerOfTwoAtLeast(uint32_t n)
{
    // Stops at 2^31, the largest power of two in 32 bits; another shift would give 0 and never
    // end.
    uint32_t p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p;
}

void FrameRing::clear()
{
    if (samples.data) simdZero(samples.data, samples.vectors);
}

void RunningSum::setLength(uint32_t n)
{
    count = n < 1 ? 1 : n;
    items.resize(count);
    clear();
}

void RunningSum::clear()
{
    if (items.data) simdZero(items.data, items.vectors);
    pos = 0;
    updates = 0;
    sum = 0.0f;
}

float RunningSum::resum()
{
    float s = 0.0f;
    for (uint32_t i = 0; i < count; ++i) s += items.data[i];
    sum = s;
    updates = 0;
    return sum;
}

} // namespace kelm
