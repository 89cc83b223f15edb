// A mono delay line that stores whole blocks in a ring of slots and reads them
// back at any delay in samples: copying, scaling, ramping, multiplying or mixing
// into the caller's buffer. It can take over the recorded history of another
// line and fade the unrecorded part in smoothly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/simd_vector.h"

namespace kelm {

class SamplesChunk;
struct VaryingScalar;

class DelayBuffer {
public:
    static constexpr uint32_t kCookieAlive = 0x4863E131u;
    static constexpr uint32_t kCookieDead = 0xB763E131u;
    static constexpr uint32_t kMaxBlockSize = 512;
    static constexpr uint32_t kMaxDelay = 3071999;
    // Delayed samples of this magnitude or more are taken as damaged signal.
    static constexpr float kSampleLimit = 100000.0f;

    DelayBuffer() = default;
    DelayBuffer(const DelayBuffer& other);
    DelayBuffer(DelayBuffer&& other) noexcept;
    DelayBuffer& operator=(const DelayBuffer& other);
    DelayBuffer& operator=(DelayBuffer&& other) noexcept;
    ~DelayBuffer();

    // Block size 1 to 512 samples; a maximum delay above 3071999 samples is
    // refused (reported, the line keeps its configuration). Empties the line.
    bool configure(uint32_t blockSize, uint32_t maxDelay);
    void reset();

    // Pointer to slot s (s may exceed the slot count once); stale storage is
    // cleared first.
    float* slot(size_t s);
    float* currentBlock() { return slot(writeSlot); }
    // Moves to the next slot and returns it (cleared when asked).
    float* advance(bool clear);
    void pushBlock(const float* samples);
    void pushChannel(const SamplesChunk& chunk, uint32_t channel);

    // Reads of blockSize samples starting `delay` samples before the start of the
    // newest slot. A read that meets a delayed sample of magnitude kSampleLimit
    // or more refuses it: the line is cleared, the read delivers silence, the
    // first such event of the line is reported, and the result is false.
    bool readCopy(uint32_t delay, float* out);
    bool readScaled(uint32_t delay, float gain, float* out);
    bool readRamped(uint32_t delay, VaryingScalar& gain, float* out); // geometric steps
    bool readMultiply(uint32_t delay, float* out);
    bool addScaled(uint32_t delay, float gain, float* out);
    // Adds the read into out and gives its last two samples (blockSize >= 2).
    bool addKeepingTail(uint32_t delay, float* out, float& beforeLast, float& last);
    bool addRamped(uint32_t delay, VaryingScalar& gain, float* out); // geometric steps
    bool addGain(uint32_t delay, VaryingScalar& gain, float* out);
    bool readGain(uint32_t delay, VaryingScalar& gain, float* out);

    // Takes over the recorded history of another line of the same block size
    // (storage is exchanged, not copied).
    void adopt(DelayBuffer& other);
    // Gives the unrecorded part of the ring a smooth lead-in to the oldest
    // recorded sample.
    void fadeInHistory(float sampleRate);

    uint32_t cookie = kCookieAlive;
    uint32_t maxDelay = 0;
    size_t slots = 0;
    size_t writeSlot = 0;
    size_t filled = 0;
    size_t blockSize = 0;
    struct Block {
        SimdVector samples; // four consecutive slots
        bool stale = true;
    };
    std::vector<Block> blocks;
    bool overflowReported = false;

private:
    bool cookieOk() const;
    float* blockData(size_t b);
    // Calls f(source, outOffset, count) for the one or two segments of a read.
    template <class F>
    bool forSegments(uint32_t delay, F&& f);
    bool refuseDamaged(float found, float* out, bool clearOut);
    bool rampedRead(uint32_t delay, VaryingScalar& gain, float* out, bool add);
};

} // namespace kelm
