/*
 * Keeps the recent past of one channel in a ring of slots, one audio block each, with four slots
 * sharing a storage block. configure sizes the ring, advance or a push opens the next slot, and
 * the reads go through forSegments, which turns a delay into one or two contiguous pieces.
 * Clearing is lazy: reset only marks storage stale, and blockData zeroes it on first use.
 * writeSlot and filled tell which slots hold recorded history, and adopt and fadeInHistory depend
 * on both.
 */
#include "dsp/delay_buffer.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "bas/error.h"
#include "dsp/anti_click.h"
#include "dsp/samples_chunk.h"
#include "dsp/varying_scalar.h"

namespace kelm {

// The cookie is not copied; the new object gets its own live one from the member initializer.
DelayBuffer::DelayBuffer(const DelayBuffer& other)
    : maxDelay(other.maxDelay), slots(other.slots), writeSlot(other.writeSlot), filled(other.filled),
      blockSize(other.blockSize), blocks(other.blocks), overflowReported(other.overflowReported) {}

DelayBuffer::DelayBuffer(DelayBuffer&& other) noexcept
    : maxDelay(other.maxDelay), slots(other.slots), writeSlot(other.writeSlot), filled(other.filled),
      blockSize(other.blockSize), blocks(std::move(other.blocks)), overflowReported(other.overflowReported)
{
    // With slots at 0, advance and forSegments refuse the emptied line until it is configured
    // again.
    other.maxDelay = 0;
    other.slots = other.writeSlot = other.filled = other.blockSize = 0;
    other.blocks.clear();
}

DelayBuffer& DelayBuffer::operator=(const DelayBuffer& other)
{
    if (this != &other) {
        // Copying first leaves this line unchanged if an allocation throws.
        DelayBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

DelayBuffer& DelayBuffer::operator=(DelayBuffer&& other) noexcept
{
    if (this != &other) {
        maxDelay = other.maxDelay;
        slots = other.slots;
        writeSlot = other.writeSlot;
        filled = other.filled;
        blockSize = other.blockSize;
        blocks = std::move(other.blocks);
        overflowReported = other.overflowReported;
        other.maxDelay = 0;
        other.slots = other.writeSlot = other.filled = other.blockSize = 0;
        other.blocks.clear();
    }
    return *this;
}

// The dead cookie is written through a volatile pointer because a plain store at the end of an
// object's life may be optimized away.
DelayBuffer::~DelayBuffer()
{
    blocks.clear();
    cookieOk();
    *const_cast<volatile uint32_t*>(&cookie) = kCookieDead;
}

bool DelayBuffer::cookieOk() const { return cookie == kCookieAlive || checkGuardWord(kCookieAlive, cookie); }

bool DelayBuffer::configure(uint32_t newBlockSize, uint32_t newMaxDelay)
{
    if (!cookieOk()) return false;
    if (!KELM_CHECK(newBlockSize >= 1 && newBlockSize <= kMaxBlockSize)) return false;
    if (newMaxDelay > kMaxDelay) {
        warning("juhd", "wrong delay requested : %u %u\n", newBlockSize, newMaxDelay);
        return false;
    }
    blockSize = newBlockSize;
    maxDelay = newMaxDelay;
    writeSlot = 0;
    filled = 0;
    // Rounds the delay up to whole slots, adds one for the newest block and rounds up to a
    // multiple of four. Block size 64 and delay 1000 need 16 + 1 slots and get 20, in 5 storage
    // blocks.
    slots = ((newMaxDelay + newBlockSize - 1) / newBlockSize + 4) / 4 * 4;
    blocks.resize(slots / 4);
    for (Block& b : blocks) {
        b.samples.resize(4 * blockSize);
        b.stale = true;
    }
    return true;
}

void DelayBuffer::reset()
{
    for (Block& b : blocks) b.stale = true;
    filled = 0;
    writeSlot = 0;
}

float* DelayBuffer::blockData(size_t b)
{
    Block& block = blocks[b];
    if (block.stale) {
        simdZero(block.samples.data, block.samples.vectors);
        block.stale = false;
    }
    return block.samples.data;
}

float* DelayBuffer::slot(size_t s)
{
    if (!KELM_CHECK(slots != 0)) return nullptr;
    if (s >= slots) s -= slots;
    if (!KELM_CHECK(s < slots)) return nullptr;
    return blockData(s / 4) + (s % 4) * blockSize;
}

float* DelayBuffer::advance(bool clear)
{
    if (!cookieOk() || !KELM_CHECK(slots != 0)) return nullptr;
    // The first block after a reset therefore lands in slot 1, and filled stops growing once the
    // ring is full.
    writeSlot = writeSlot + 1 == slots ? 0 : writeSlot + 1;
    filled = std::min(filled + 1, slots);
    float* p = slot(writeSlot);
    // Without clearing, the slot may still hold the block recorded a full turn ago, so the caller
    // has to overwrite all of it.
    if (clear) std::memset(p, 0, blockSize * sizeof(float));
    return p;
}

void DelayBuffer::pushBlock(const float* samples)
{
    if (float* p = advance(false)) std::memcpy(p, samples, blockSize * sizeof(float));
}

void DelayBuffer::pushChannel(const SamplesChunk& chunk, uint32_t channel)
{
    if (!KELM_CHECK(chunk.frames == blockSize)) return;
    if (!KELM_CHECK(channel < chunk.channels)) return;
    pushBlock(chunk.channel(channel));
}

template <class F>
bool DelayBuffer::forSegments(uint32_t delay, F&& f)
{
    if (!cookieOk() || !KELM_CHECK(slots != 0)) return false;
    const size_t ring = slots * blockSize;
    // The longest delay starts at the oldest slot; one sample more would reach back into the
    // newest one.
    if (!KELM_CHECK(delay <= ring - blockSize)) return false;
    // Adding a full turn keeps the unsigned difference positive, and one subtraction brings it
    // back into the ring. With 20 slots of 64, writeSlot 2 and delay 150, start is 1408 - 150 =
    // 1258: offset 234 in block 4, so 22 samples come from there and 42 from block 0.
    size_t start = blockSize * (writeSlot + slots) - delay;
    if (start >= ring) start -= ring;
    const size_t blockLen = 4 * blockSize;
    const size_t b = start / blockLen, offset = start % blockLen;
    const size_t first = std::min(blockSize, blockLen - offset);
    f(blockData(b) + offset, size_t(0), first);
    if (first < blockSize) f(blockData(b + 1 == blocks.size() ? 0 : b + 1), first, blockSize - first);
    return true;
}

bool DelayBuffer::refuseDamaged(float found, float* out, bool clearOut)
{
    // Adding reads pass false and keep what the caller already has in out.
    if (clearOut) std::memset(out, 0, blockSize * sizeof(float));
    if (!overflowReported) {
        overflowReported = true;
        warning("dlyS", "delayed sample %g out of range; delay line cleared", double(found));
    }
    reset();
    return false;
}

namespace {

// Negating the comparison makes NaN count as damaged too.
bool damaged(float x) { return !(std::fabs(x) < DelayBuffer::kSampleLimit); }

// Takes blockSize geometric steps of a ramp whose read was refused.
void skipRamp(VaryingScalar& gain, size_t n)
{
    for (size_t i = 0; i < n && gain.remaining; ++i) gain.advanceGeometric();
}

} // namespace

bool DelayBuffer::readCopy(uint32_t delay, float* out)
{
    float bad = 0.0f;
    const bool ok = forSegments(delay, [&](const float* src, size_t at, size_t n) {
        // A damaged value is NaN or at least kSampleLimit in magnitude, so bad can use 0 for
        // nothing found. The test looks at the first sample of each segment.
        if (damaged(src[0])) bad = src[0];
        std::memcpy(out + at, src, n * sizeof(float));
    });
    if (!ok) return false;
    return bad == 0.0f ? true : refuseDamaged(bad, out, true);
}

bool DelayBuffer::readScaled(uint32_t delay, float gain, float* out)
{
    return forSegments(delay, [&](const float* src, size_t at, size_t n) {
        for (size_t i = 0; i < n; ++i) out[at + i] = gain * src[i];
    });
}

bool DelayBuffer::readMultiply(uint32_t delay, float* out)
{
    float bad = 0.0f;
    const bool ok = forSegments(delay, [&](const float* src, size_t at, size_t n) {
        if (damaged(src[0])) bad = src[0];
        for (size_t i = 0; i < n; ++i) out[at + i] *= src[i];
    });
    if (!ok) return false;
    // The products are already in out at this point, so a refusal overwrites them with silence.
    return bad == 0.0f ? true : refuseDamaged(bad, out, true);
}

bool DelayBuffer::addScaled(uint32_t delay, float gain, float* out)
{
    // Returns before forSegments, so a zero gain succeeds even on a line that is not configured.
    if (gain == 0.0f) return true;
    return forSegments(delay, [&](const float* src, size_t at, size_t n) {
        for (size_t i = 0; i < n; ++i) out[at + i] += gain * src[i];
    });
}

bool DelayBuffer::addKeepingTail(uint32_t delay, float* out, float& beforeLast, float& last)
{
    if (!KELM_CHECK(blockSize >= 2)) return false;
    return forSegments(delay, [&](const float* src, size_t at, size_t n) {
        // Four at a time at any alignment (a delay puts src anywhere in the ring);
        // each sum is the single rounding of the plain loop.
        float* o = out + at;
        size_t i = 0;
        for (; i + 4 <= n; i += 4) _mm_storeu_ps(o + i, _mm_add_ps(_mm_loadu_ps(o + i), _mm_loadu_ps(src + i)));
        for (; i < n; ++i) o[i] += src[i];
        // The tail is taken from the delayed samples, not from the sums, and may be split: with 64
        // samples cut into 63 and 1, beforeLast comes from the first segment and last from the
        // second.
        if (at + n == blockSize) last = src[n - 1];
        if (at + n >= blockSize - 1 && at + 1 < blockSize) beforeLast = src[blockSize - 2 - at];
    });
}

bool DelayBuffer::rampedRead(uint32_t delay, VaryingScalar& gain, float* out, bool add)
{
    // Every sample is checked before the output is touched.
    float bad = 0.0f;
    if (!forSegments(delay, [&](const float* src, size_t, size_t n) {
            for (size_t i = 0; i < n && bad == 0.0f; ++i)
                if (damaged(src[i])) bad = src[i];
        }))
        return false;
    if (bad != 0.0f) {
        // Uses up the steps this block would have taken, so the gain ends where a successful read
        // would have left it.
        skipRamp(gain, blockSize);
        return refuseDamaged(bad, out, !add);
    }
    // The segments arrive in time order, so the ramp runs on across the border between them.
    return forSegments(delay, [&](const float* src, size_t at, size_t n) {
        if (add)
            for (size_t i = 0; i < n; ++i) out[at + i] += src[i] * gain.nextGeometric();
        else
            for (size_t i = 0; i < n; ++i) out[at + i] = src[i] * gain.nextGeometric();
    });
}

bool DelayBuffer::readRamped(uint32_t delay, VaryingScalar& gain, float* out)
{
    return rampedRead(delay, gain, out, false);
}

bool DelayBuffer::addRamped(uint32_t delay, VaryingScalar& gain, float* out)
{
    return rampedRead(delay, gain, out, true);
}

bool DelayBuffer::addGain(uint32_t delay, VaryingScalar& gain, float* out)
{
    // A ramp is followed even while its value is 0, because it may be moving away from there; only
    // a resting zero skips the read.
    if (gain.isRamping()) return addRamped(delay, gain, out);
    return gain.value != 0.0f ? addScaled(delay, gain.value, out) : true;
}

bool DelayBuffer::readGain(uint32_t delay, VaryingScalar& gain, float* out)
{
    if (gain.isRamping()) return readRamped(delay, gain, out);
    return readScaled(delay, gain.value, out);
}

void DelayBuffer::adopt(DelayBuffer& other)
{
    if (!cookieOk() || !other.cookieOk()) return;
    if (!KELM_CHECK(&other != this)) return;
    if (other.blockSize != blockSize) return;

    // Equal rings trade their storage whole. The other line receives this one's old blocks but
    // keeps its own writeSlot and filled.
    if (blocks.size() == other.blocks.size()) {
        blocks.swap(other.blocks);
        writeSlot = other.writeSlot;
        filled = other.filled;
    } else if (!blocks.empty() && !other.blocks.empty()) {
        // The newest slot keeps its place within a storage block, because whole blocks are
        // exchanged and the other's current one becomes block 0 here.
        writeSlot = other.writeSlot % 4;
        // The slots after the other's newest one inside its current block hold its
        // oldest data: put them where that age lies in this ring first.
        const size_t otherCurrent = other.writeSlot / 4;
        for (size_t s = other.writeSlot % 4 + 1; s < 4; ++s) {
            // With 8 slots there, 12 here and other.writeSlot 5, slots 6 and 7 have ages 7 and 6
            // and go to slots 6 and 7 of this ring, whose block 1 is not exchanged.
            const size_t age = other.slots - (s - other.writeSlot % 4);
            float* src = other.slot(otherCurrent * 4 + s);
            if (age < slots) std::memcpy(slot(writeSlot + slots - age), src, blockSize * sizeof(float));
            // In a ring at least as large, these places stand for greater ages after the exchange,
            // so the copied audio must not appear there a second time.
            if (slots >= other.slots) std::memset(src, 0, blockSize * sizeof(float));
        }
        const size_t count = std::min(blocks.size(), other.blocks.size());
        size_t mine = 0, theirs = otherCurrent;
        // Walks both rings back in time from the current block, so each exchanged pair has the
        // same age.
        for (size_t k = 0; k < count; ++k) {
            if (!KELM_CHECK(mine < blocks.size() && theirs < other.blocks.size())) break;
            blocks[mine].samples.swap(other.blocks[theirs].samples);
            std::swap(blocks[mine].stale, other.blocks[theirs].stale);
            mine = mine == 0 ? blocks.size() - 1 : mine - 1;
            theirs = theirs == 0 ? other.blocks.size() - 1 : theirs - 1;
        }
        // A smaller ring: its current block came with the other's oldest data
        // after the newest slot; give those slots the history of their own age,
        // which is still in the other's blocks that were not exchanged.
        if (slots < other.slots)
            for (size_t s = writeSlot + 1; s < 4; ++s) {
                // With 4 slots here, 8 there and other.writeSlot 5, slot 2 has age 3 and is filled
                // from the other's slot 5 + 8 - 3 = 10, which wraps to 2.
                const size_t age = slots - (s - writeSlot);
                std::memcpy(slot(s), other.slot(other.writeSlot + other.slots - age), blockSize * sizeof(float));
            }
        filled = std::min(other.filled, slots);
    }
    // Probes one sample per block in use; NaN fails the comparison as well, and a failure empties
    // the line.
    for (const Block& b : blocks)
        if (!b.stale && !KELM_CHECK(std::fabs(b.samples.data[0]) < 1e10f)) {
            reset();
            break;
        }
}

// Runs an AntiClick backward in time from the oldest recorded slot, so its decaying correction
// becomes the lead-in. With 8 slots, writeSlot 2 and filled 3, the walk visits slot 0 and then 7
// down to 3 at most.
void DelayBuffer::fadeInHistory(float sampleRate)
{
    if (!KELM_CHECK(slots != 0)) return;
    if (filled == 0 || filled == slots) return;
    if (blockSize < 2) { // too short to carry a slope
        filled = slots;
        return;
    }
    AntiClick state;
    // Limits the run to the unrecorded samples, so the lead-in has decayed before it would meet
    // the newest slot.
    state.setRate(sampleRate, uint32_t((slots - filled) * blockSize));
    const size_t oldest = (writeSlot + slots - (filled - 1)) % slots;
    const size_t afterNewest = writeSlot + 1 == slots ? 0 : writeSlot + 1;
    size_t s = oldest;
    for (;;) {
        float* p = slot(s);
        // The first pass, over the oldest slot, changes nothing: the state is neither armed nor
        // running and only picks up p[1] and p[0] as its last two samples.
        state.processChannel(p, blockSize, -1);
        if (s == oldest) {
            // Recorded audio that begins with two zeros has no level or slope to lead into.
            if (p[0] == 0.0f && p[1] == 0.0f) break;
            state.armed = true;
        } else if ((!state.armed && state.remaining == 0) || s == afterNewest) {
            break;
        }
        s = s == 0 ? slots - 1 : s - 1;
    }
    filled = slots;
}

} // namespace kelm
