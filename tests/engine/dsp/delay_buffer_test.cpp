/*
 * Tests a delay line that stores fixed-size blocks in a ring and reads them back at a delay given
 * in samples. Delay 0 is the newest block, and larger delays may straddle blocks, the end of the
 * ring or the start of the recording. Most tests push numbered samples and compute the expected
 * value from the position alone, so a wrong offset shows at once. The rest cover gains during a
 * read, handing history to another line, fading in missing history, and refusing damaged samples
 * or a damaged object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "dsp/delay_buffer.h"
#include "dsp/samples_chunk.h"
#include "dsp/varying_scalar.h"
#include "report_counting.h"

using namespace kelm;

namespace {

// Pushes `count` blocks whose samples are their running index + 1 (so every
// recorded sample differs from silence), starting at index `from`.
size_t pushCounting(DelayBuffer& d, size_t count, size_t from = 0)
{
    std::vector<float> block(d.blockSize);
    for (size_t b = 0; b < count; ++b) {
        // Floats hold these running numbers exactly, so the reads can be compared for equality.
        for (size_t k = 0; k < d.blockSize; ++k) block[k] = float(from + k + 1);
        d.pushBlock(block.data());
        from += d.blockSize;
    }
    // Gives the total written so far, which a later call can take as its start to continue the
    // count.
    return from;
}

// The sample `delay` samples before the newest block's start, for counting input.
float counted(size_t written, size_t blockSize, size_t delay, size_t k)
{
    // Signed, because a long delay reaches before the first sample, where the line must give
    // silence. With 192 samples written in blocks of 64, delay 65 and k 0 give index 63, so the
    // value 64.
    const long idx = long(written) - long(blockSize) - long(delay) + long(k);
    return idx < 0 ? 0.0f : float(idx + 1);
}

} // namespace

TEST(DelayBuffer, ConfigureSizesTheRing)
{
    DelayBuffer d;
    ASSERT_TRUE(d.configure(64, 1000));
    // A read at delay 1000 covers 1064 samples. Four storage blocks of 256 samples would hold only
    // 1024, so five are needed, and with four slots of 64 in each that makes 20 slots.
    EXPECT_EQ(d.slots, 20u);
    ASSERT_EQ(d.blocks.size(), 5u);
    EXPECT_EQ(d.blocks[0].samples.size, 256u);
    EXPECT_TRUE(d.blocks[4].stale);
    EXPECT_EQ(d.writeSlot, 0u);
    EXPECT_EQ(d.filled, 0u);

    // A block size of 0 or 513 is an internal error, while an excessive delay only gives a warning
    // and a false result.
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/delay_buffer", [&] { d.configure(0, 10); }), 1u);
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/delay_buffer", [&] { d.configure(513, 10); }), 1u);
    const auto counts = dsptest::reportsOf("dsp/", [&] { EXPECT_FALSE(d.configure(64, 3072000)); });
    EXPECT_EQ(counts.warnings, 1u);
    EXPECT_EQ(counts.lastTag, "juhd");
    EXPECT_EQ(d.slots, 20u); // refused requests keep the configuration
}

TEST(DelayBuffer, ReadsAtDelaysAcrossBlocksAndTheRingEnd)
{
    // With 3 blocks in 20 slots most of the history is unwritten; 57 blocks go round the ring more
    // than twice. Sizes 12 and 5 try blocks that are not powers of two.
    struct Case {
        uint32_t blockSize, maxDelay;
        size_t blocksWritten;
    } cases[] = {{64, 1000, 3}, {64, 1000, 57}, {12, 100, 40}, {5, 30, 23}};
    for (const Case& c : cases) {
        DelayBuffer d;
        ASSERT_TRUE(d.configure(c.blockSize, c.maxDelay));
        const size_t written = pushCounting(d, c.blocksWritten);
        std::vector<float> out(c.blockSize);
        for (uint32_t delay : {0u, 1u, c.blockSize / 2, c.blockSize, 2 * c.blockSize + 3, c.maxDelay}) {
            // A delay reaching past the recorded samples is still a successful read, filled with
            // zeros.
            ASSERT_TRUE(d.readCopy(delay, out.data()));
            for (size_t k = 0; k < c.blockSize; ++k)
                ASSERT_EQ(out[k], counted(written, c.blockSize, delay, k))
                    << "bs=" << c.blockSize << " blocks=" << c.blocksWritten << " delay=" << delay << " k=" << k;
            // The adding read, over the segments the ring end splits it into.
            for (size_t k = 0; k < c.blockSize; ++k) out[k] = 0.5f * float(k);
            // The expected samples are never negative, so a value left at -1 shows that the read
            // did not set it.
            float beforeLast = -1.0f, last = -1.0f;
            ASSERT_TRUE(d.addKeepingTail(delay, out.data(), beforeLast, last));
            for (size_t k = 0; k < c.blockSize; ++k)
                ASSERT_EQ(out[k], counted(written, c.blockSize, delay, k) + 0.5f * float(k))
                    << "bs=" << c.blockSize << " delay=" << delay << " k=" << k;
            // The tail values are the delayed samples alone, without what was already in the
            // output.
            EXPECT_EQ(last, counted(written, c.blockSize, delay, c.blockSize - 1));
            EXPECT_EQ(beforeLast, counted(written, c.blockSize, delay, c.blockSize - 2));
        }
    }
}

TEST(DelayBuffer, BlocksOneTwoThree)
{
    DelayBuffer d;
    d.configure(64, 1000);
    std::vector<float> blocks[3];
    for (int b = 0; b < 3; ++b) {
        blocks[b].assign(64, 0.0f);
        // The whole part names the block and the fraction the position, so a mismatch shows where
        // a sample came from.
        for (int k = 0; k < 64; ++k) blocks[b][k] = float(b + 1) + k / 100.0f;
        d.pushBlock(blocks[b].data());
    }
    std::vector<float> out(64);
    d.readCopy(64, out.data());
    EXPECT_EQ(out, blocks[1]);
    d.readCopy(32, out.data());
    // Delay 32 is half a block: the second half of block 1, then the first half of block 2.
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(out[k], blocks[1][32 + k]);
        EXPECT_EQ(out[32 + k], blocks[2][k]);
    }
    d.reset();
    for (uint32_t delay : {0u, 64u, 500u}) {
        d.readCopy(delay, out.data());
        for (float v : out) EXPECT_EQ(v, 0.0f);
    }
}

TEST(DelayBuffer, GainFormsOfTheRead)
{
    DelayBuffer d;
    d.configure(8, 64);
    std::vector<float> in{1, 2, 3, 4, 5, 6, 7, 8};
    d.pushBlock(in.data());
    d.advance(true); // the newest slot is silence; read the previous one at delay 8
    std::vector<float> out(8, 1.0f);

    // The three calls build on one another at index 3, where the delayed sample is 4: 4 * 0.5 = 2,
    // then 2 + 4 * 2 = 10, then 10 * 4 = 40.
    d.readScaled(8, 0.5f, out.data());
    EXPECT_EQ(out[3], 2.0f);
    d.addScaled(8, 2.0f, out.data());
    EXPECT_EQ(out[3], 10.0f);
    d.readMultiply(8, out.data());
    EXPECT_EQ(out[3], 40.0f);

    VaryingScalar ramp(1.0f);
    // The gain goes from 1 to 2 in four equal ratios of 2^(1/4), about 1.189. Sample 0 still has
    // gain 1, sample 4 onwards has 2, and the read itself moves the ramp to its end.
    ramp.setGeometric(2.0f, 4.0f);
    d.readGain(8, ramp, out.data());
    const double f = std::pow(2.0, 0.25);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], in[k] * std::pow(f, k), 1e-5) << k;
    for (int k = 4; k < 8; ++k) EXPECT_NEAR(out[k], in[k] * 2.0f, 1e-5) << k;
    EXPECT_FALSE(ramp.isRamping());

    std::fill(out.begin(), out.end(), 1.0f);
    VaryingScalar zero(0.0f), half(0.5f);
    d.addGain(8, zero, out.data()); // a constant 0 adds nothing
    EXPECT_EQ(out[7], 1.0f);
    d.addGain(8, half, out.data());
    // The untouched 1 plus 8 * 0.5 gives 5.
    EXPECT_EQ(out[7], 5.0f);
    d.readGain(8, zero, out.data());
    EXPECT_EQ(out[7], 0.0f);
    VaryingScalar up(0.5f);
    // From 0.5 to 1 in two steps: sample 1 has gain 0.707 and gives 1.414, while sample 7 has gain
    // 1 and gives 8.
    up.setGeometric(1.0f, 2.0f);
    std::fill(out.begin(), out.end(), 0.0f);
    d.addRamped(8, up, out.data());
    EXPECT_NEAR(out[1], 2.0f * 0.5f * std::sqrt(2.0f), 1e-5);
    EXPECT_EQ(out[7], 8.0f);
}

TEST(DelayBuffer, DamagedDelayedSamplesAreRefused)
{
    // Each read kind meets a sample of 2e5: the read delivers silence (or adds
    // nothing), the line is cleared and only the first event is reported.
    enum Kind { Copy,
        Multiply,
        Ramped,
        AddRamped };
    for (Kind kind : {Copy, Multiply, Ramped, AddRamped}) {
        DelayBuffer d;
        d.configure(8, 64);
        std::vector<float> in(8, 0.5f);
        // Only sample 0 is bad, yet index 5 is checked below, because one bad sample discards the
        // whole read.
        in[0] = 2e5f;
        std::vector<float> out(8, 1.0f);
        auto read = [&] {
            // Built anew for each read, so the second attempt does not start from an already
            // advanced ramp.
            VaryingScalar g(1.0f);
            g.setGeometric(0.5f, 4.0f);
            switch (kind) {
            case Copy: return d.readCopy(0, out.data());
            case Multiply: return d.readMultiply(0, out.data());
            case Ramped: return d.readRamped(0, g, out.data());
            case AddRamped: return d.addRamped(0, g, out.data());
            }
            return true;
        };
        d.pushBlock(in.data());
        bool ok = true;
        auto counts = dsptest::reportsOf("dsp/", [&] { ok = read(); });
        EXPECT_FALSE(ok) << kind;
        EXPECT_EQ(counts.warnings, 1u) << kind;
        EXPECT_EQ(counts.internalErrors + counts.fatalErrors, 0u) << kind;
        EXPECT_EQ(out[5], kind == AddRamped ? 1.0f : 0.0f) << kind;
        // The refused read has emptied the line, so the damage must be pushed again to meet it a
        // second time.
        EXPECT_EQ(d.filled, 0u) << kind;

        d.pushBlock(in.data());
        counts = dsptest::reportsOf("dsp/", [&] { ok = read(); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(counts.warnings, 0u) << kind; // reported once per line
    }
    // Below the limit is signal.
    DelayBuffer d;
    d.configure(8, 64);
    // This passes while 2e5 was refused, so the limit lies between the two.
    std::vector<float> loud(8, 99999.0f), out(8);
    d.pushBlock(loud.data());
    EXPECT_TRUE(d.readCopy(0, out.data()));
    EXPECT_EQ(out[0], 99999.0f);
}

TEST(DelayBuffer, DamagedCookieIsReportedAndTheCallRefused)
{
    DelayBuffer d;
    d.configure(8, 64);
    d.cookie = 0x12345678;
    std::vector<float> out(8, 3.0f);
    bool ok = true;
    const auto counts = dsptest::reportsOf("dsp/", [&] { ok = d.readCopy(0, out.data()); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(counts.fatalErrors, 1u);
    EXPECT_EQ(counts.lastTag, "1322");
    // Here the output is left alone, unlike a read that meets damaged samples and delivers
    // silence.
    EXPECT_EQ(out[0], 3.0f);
    d.cookie = DelayBuffer::kCookieAlive;
}

TEST(DelayBuffer, AdoptKeepsHistoryAcrossRingSizes)
{
    // The rings stay equal, grow or shrink. With 37 blocks of 16 the 592 samples exceed a delay of
    // 300, and with 2 blocks all the history fits in the smaller ring.
    struct Case {
        uint32_t oldMax, newMax;
        size_t blocksWritten;
    } cases[] = {{1000, 1000, 37}, {300, 1000, 37}, {1000, 300, 37}, {1000, 300, 2}, {96, 1000, 9}};
    for (const Case& c : cases) {
        DelayBuffer old, fresh;
        old.configure(16, c.oldMax);
        fresh.configure(16, c.newMax);
        const size_t written = pushCounting(old, c.blocksWritten);
        const size_t oldFilled = old.filled;
        fresh.adopt(old);
        // A smaller ring can take over only as many blocks as it has slots.
        EXPECT_EQ(fresh.filled, std::min(oldFilled, fresh.slots)) << c.oldMax << "->" << c.newMax;
        std::vector<float> out(16);
        // Beyond the smaller maximum one of the two lines need not hold the samples, so only
        // shared delays are compared. The step of 7 moves the reads off the block boundaries.
        const uint32_t common = std::min(c.oldMax, c.newMax);
        for (uint32_t delay = 0; delay <= common; delay += 7) {
            ASSERT_TRUE(fresh.readCopy(delay, out.data()));
            for (size_t k = 0; k < 16; ++k)
                ASSERT_EQ(out[k], counted(written, 16, delay, k))
                    << c.oldMax << "->" << c.newMax << " delay=" << delay << " k=" << k;
        }
        // Writing goes on seamlessly.
        const size_t more = pushCounting(fresh, 3, written);
        // The read begins 8 samples before the handover and ends 8 after it. For 592 adopted
        // samples it covers indexes 584 to 599, so both the old and the new part must line up.
        ASSERT_TRUE(fresh.readCopy(40, out.data()));
        EXPECT_EQ(out[0], counted(more, 16, 40, 0));
    }
}

TEST(DelayBuffer, AdoptNeedsEqualBlockSizesAndAnotherLine)
{
    DelayBuffer a, b;
    a.configure(16, 100);
    b.configure(32, 100);
    pushCounting(b, 3);
    a.adopt(b);
    // Different block sizes leave both lines as they were: nothing is taken over and the source
    // keeps its three blocks.
    EXPECT_EQ(a.filled, 0u);
    EXPECT_EQ(b.filled, 3u);
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/delay_buffer", [&] { a.adopt(a); }), 1u);
}

TEST(DelayBuffer, FadeInHistoryLeadsIntoTheOldestSample)
{
    DelayBuffer d;
    d.configure(16, 1000); // 64 slots
    std::vector<float> flat(16, 0.5f);
    for (int i = 0; i < 3; ++i) d.pushBlock(flat.data());
    ASSERT_EQ(d.filled, 3u);
    d.fadeInHistory(48000);
    // The slots before the three recorded ones now count as written, since they hold the fade.
    EXPECT_EQ(d.filled, d.slots);
    // Just before the oldest recorded sample the signal continues at 0.5 and
    // dies away further back instead of jumping from silence.
    std::vector<float> out(16);
    d.readCopy(3 * 16, out.data()); // the 16 samples before the oldest recorded one
    EXPECT_NEAR(out[15], 0.5f, 1e-3);
    EXPECT_NEAR(out[14], 0.5f, 1e-3);
    // Delay 688 lies 641 to 656 samples before the oldest recorded one, where the fade must have
    // died out.
    d.readCopy(3 * 16 + 16 * 40, out.data());
    for (float v : out) EXPECT_NEAR(v, 0.0f, 1e-3);
    // The recorded part is untouched.
    d.readCopy(0, out.data());
    for (float v : out) EXPECT_EQ(v, 0.5f);

    // A line whose oldest samples are silent is left alone.
    DelayBuffer quiet;
    quiet.configure(16, 1000);
    std::vector<float> zeros(16, 0.0f);
    // The order matters: the silent block has to be the oldest, since the fade starts from the
    // oldest samples and not from the louder block after it.
    quiet.pushBlock(zeros.data());
    quiet.pushBlock(flat.data());
    quiet.fadeInHistory(48000);
    quiet.readCopy(2 * 16, out.data());
    for (float v : out) EXPECT_EQ(v, 0.0f);
}
