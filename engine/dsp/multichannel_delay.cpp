/*
 * Runs a block-wise delay: input is stored in the lines, then the taps read it back at their own
 * delays into the output channels. A block's input calls come first, the one read (process or
 * addQuiet) after them; the inputWritten flag links the two, so the lines move on once per block,
 * with silence when no input came. ringOut is refilled by input and counted down by reads, and its
 * zero tells the next input that click suppression starts afresh.
 */
#include "dsp/multichannel_delay.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "dsp/samples_chunk.h"
#include "dsp/varying_scalar.h"

namespace kelm {

bool MultichannelDelay::setDelays(uint32_t newBlockSize, const std::vector<uint32_t>& tapLines,
    const std::vector<float>& delaysSeconds, float rate)
{
    if (!KELM_CHECK(tapLines.size() == delaysSeconds.size())) return false;
    if (!KELM_CHECK(newBlockSize >= 1 && newBlockSize <= DelayBuffer::kMaxBlockSize)) return false;

    const size_t count = delaysSeconds.size();
    std::vector<Tap> wanted(count);
    for (size_t i = 0; i < count; ++i) {
        // Fractions round up: 0.0001 s at 48000 Hz is 4.8, so 5 samples. The test below is negated
        // so that NaN is refused too, and taps is not touched until the whole list has passed.
        const float samples = std::ceil(rate * delaysSeconds[i]);
        if (!(samples >= 0.0f && samples < float(kMaxTapDelay))) {
            warning("m8d3", "c=%d/%d/%d d=%g Fe=%g", int(i), int(count), int(count), double(samples), double(rate));
            return false;
        }
        wanted[i] = {uint32_t(samples), tapLines[i]};
    }
    sampleRate = rate;
    // An unchanged request stops here, keeping the lines' contents and the ring-out; past this
    // point the history is cleared.
    if (wanted == taps && newBlockSize == blockSize) return true;

    uint32_t lineCount = 0;
    for (const Tap& t : wanted) lineCount = std::max(lineCount, t.line + 1);
    if (lines.size() != lineCount || newBlockSize != blockSize) lines.resize(lineCount);
    taps = wanted;
    blockSize = newBlockSize;

    std::vector<uint32_t> lineMax(lineCount, 0);
    for (const Tap& t : taps) lineMax[t.line] = std::max(lineMax[t.line], t.delay);
    maxLineDelay = 0;
    for (uint32_t l = 0; l < lineCount; ++l) {
        // The line's longest tap is scaled by the factor: 1000 samples at 1.5 gives 1500.
        // maxLineDelay, and with it the ring-out, counts this scaled figure.
        uint32_t maxDelay = uint32_t(float(lineMax[l]) * maxDelayFactor);
        if (maxDelay == 0 && maxDelayFactor > 1.0f) maxDelay = 1;
        lines[l].configure(blockSize, maxDelay);
        maxLineDelay = std::max(maxLineDelay, maxDelay);
    }

    for (DelayBuffer& line : lines) line.reset();
    inputWritten = false;
    ringOut = 0;
    antiClicks.reset();
    if (antiClickEnabled) {
        antiClicks.setup(count, rate);
        antiClicks.arm(-1);
    }
    return true;
}

bool MultichannelDelay::setDelays(uint32_t newBlockSize, const std::vector<float>& delaysSeconds, float rate)
{
    return setDelays(newBlockSize, std::vector<uint32_t>(delaysSeconds.size(), 0), delaysSeconds, rate);
}

void MultichannelDelay::write(const SamplesChunk& chunk, float gain)
{
    if (!KELM_CHECK(chunk.frames == blockSize)) return;
    if (!KELM_CHECK(chunk.channels == lines.size())) return;
    // Has to run before ringOut is refilled below, since it looks for a zero there.
    resumeAfterSilence();
    inputWritten = true;
    for (uint32_t i = 0; i < chunk.channels; ++i) {
        float* dst = lines[i].advance(false);
        if (!dst) continue;
        const float* src = chunk.channel(i);
        for (uint32_t k = 0; k < blockSize; ++k) dst[k] = src[k] * gain;
    }
    ringOut = chunk.frames + maxLineDelay;
}

void MultichannelDelay::addInput(const SamplesChunk& chunk, float gain)
{
    // The first input moves the lines on; adding a second one through write() would move them
    // again and split one block over two slots.
    if (!inputWritten) {
        write(chunk, gain);
        return;
    }
    if (!KELM_CHECK(chunk.frames == blockSize)) return;
    if (!KELM_CHECK(chunk.channels == lines.size())) return;
    for (uint32_t i = 0; i < chunk.channels; ++i) {
        float* dst = lines[i].currentBlock();
        if (!dst) continue;
        const float* src = chunk.channel(i);
        for (uint32_t k = 0; k < blockSize; ++k) dst[k] += src[k] * gain;
    }
    ringOut = chunk.frames + maxLineDelay;
}

void MultichannelDelay::process(SamplesChunk& out, bool accumulate, const float* gains, size_t gainStride)
{
    if (!KELM_CHECK(out.channels == taps.size())) return;
    if (!KELM_CHECK(out.frames == blockSize)) return;
    if (!accumulate) out.clear();
    startRead();
    for (size_t i = 0; i < taps.size(); ++i) {
        float g = 1.0f;
        if (gains) {
            g = gains[i * gainStride];
            if (!KELM_CHECK(g > -1e10f && g < 1e10f)) continue; // the tap stays silent
        }
        VaryingScalar gain(g);
        DelayBuffer& line = lines[taps[i].line];
        float* dst = out.channel(uint32_t(i));
        if (accumulate)
            line.addGain(taps[i].delay, gain, dst);
        else
            line.readGain(taps[i].delay, gain, dst);
    }
    endRead(out.frames);
    // The suppressors work on the finished chunk, so with accumulate they also see what out held
    // before; addQuiet avoids that by passing them the tap's samples alone.
    if (antiClickEnabled && antiClicks.size() == out.channels && out.frames >= 2) antiClicks.process(out, false);
}

float* MultichannelDelay::writeInPlace()
{
    if (!KELM_CHECK(lines.size() == 1)) return nullptr;
    // Comes first so that a null return leaves the flag, the ring-out and the suppressors as they
    // were.
    float* dst = lines[0].advance(true);
    if (!dst) return nullptr;
    resumeAfterSilence();
    inputWritten = true;
    ringOut = blockSize + maxLineDelay;
    return dst;
}

bool MultichannelDelay::addQuiet(SamplesChunk& out)
{
    if (!KELM_CHECK(out.channels == taps.size())) return false;
    if (!KELM_CHECK(out.frames == blockSize)) return false;
    const bool suppressed = antiClickEnabled && antiClicks.size() == out.channels && out.frames >= 2;
    // Tested for all taps before startRead, so a false return has not moved the lines and
    // process() can still serve the block.
    if (suppressed)
        for (const AntiClick& s : antiClicks.states)
            if (s.armed || s.remaining > 0) return false;
    startRead();
    for (size_t i = 0; i < taps.size(); ++i) {
        float beforeLast = 0.0f, last = 0.0f;
        lines[taps[i].line].addKeepingTail(taps[i].delay, out.channel(uint32_t(i)), beforeLast, last);
        if (suppressed) { // as the suppressor would see the tap alone (added to zero)
            antiClicks[i].prev2 = 0.0f + beforeLast;
            antiClicks[i].prev1 = 0.0f + last;
        }
    }
    endRead(out.frames);
    return true;
}

void MultichannelDelay::resumeAfterSilence()
{
    // Rung out, the taps read silence and a delay that changed since cannot make
    // them jump: a correction armed or left running while nothing was read (its
    // last samples long past) would be heard with the next input, whenever that
    // comes. The suppressors go on from the silence the taps played.
    if (ringOut == 0) antiClicks.reset();
}

void MultichannelDelay::startRead()
{
    if (!inputWritten)
        for (DelayBuffer& line : lines) line.advance(true);
}

void MultichannelDelay::endRead(uint32_t frames)
{
    inputWritten = false;
    // ringOut counts at most one block plus the longest line.
    KELM_CHECK(ringOut <= blockSize + maxLineDelay);
    // 1756 less a block of 256 leaves 1500; the count stops at 0 rather than wrapping.
    ringOut = ringOut > frames ? ringOut - frames : 0;
}

void MultichannelDelay::processInPlace(SamplesChunk& chunk)
{
    if (!KELM_CHECK(taps.size() <= chunk.channelCapacity)) return;
    // The input has to be in the lines before the chunk is resized and overwritten with tap
    // outputs.
    write(chunk, 1.0f);
    chunk.resize(uint32_t(taps.size()), false);
    process(chunk, false);
}

void MultichannelDelay::reset()
{
    for (DelayBuffer& line : lines) line.reset();
    inputWritten = false;
    ringOut = 0;
    antiClicks.reset();
}

void MultichannelDelay::adoptFrom(MultichannelDelay& old)
{
    ringOut = old.ringOut;
    if (antiClickEnabled) {
        antiClicks.copyState(old.antiClicks);
        // With equal taps no delay jumps, so the copied suppressors have nothing to smooth.
        if (taps == old.taps) antiClicks.disarm();
    }
    for (size_t i = 0; i < lines.size() && i < old.lines.size(); ++i) {
        lines[i].adopt(old.lines[i]);
        if (antiClickEnabled) lines[i].fadeInHistory(sampleRate);
    }
}

} // namespace kelm
