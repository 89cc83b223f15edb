// The concert grand heard through its soundboard: its cabinet note record
// names the impulse items kelm-soundboard computed at the player's two ears,
// and through the entry point alone the strings reach each ear through its
// own impulse, and only through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "tests/engine/eng/runtime/authored_sound.h"
#include "tests/support/RtGuard.h"

#ifdef NORVAK_BANKS_DIR

using namespace kelm;
using namespace kelm::test;

namespace {

class BoardPath : public AuthoredPiano {
protected:
    // C4 struck at velocity 100 at 0.5 s and held; both channels, `seconds` long.
    std::vector<std::vector<float>> playC4(KEPlugEngine* e, double seconds, rtguard::Counts& counts)
    {
        const int total = frameAt(seconds);
        std::vector<std::vector<float>> out(2, std::vector<float>(std::size_t(total)));
        KalRequest r = blankRequest();
        float* channels[2];
        r.data.set(channels);
        r.a = kBlock;
        for (int frame = 0; frame < total; frame += kBlock) {
            if (frame == frameAt(0.5)) {
                EXPECT_EQ(note(e, '9', 60, 100.0f / 127.0f), 0);
            }
            channels[0] = out[0].data() + frame;
            channels[1] = out[1].data() + frame;
            int result = -1;
            const rtguard::Counts c = rtguard::measure([&] { result = call(';', e, r); });
            EXPECT_EQ(result, 0);
            counts.allocations += c.allocations;
            counts.frees += c.frees;
        }
        return out;
    }
};

double rms(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i) sum += double(x[std::size_t(i)]) * x[std::size_t(i)];
    return std::sqrt(sum / std::max(to - from, 1));
}

} // namespace

// The ears lie about 1.5 m from the board's nearest part, so the strings'
// sound arrives over 4 ms after the strike; what sounds before is the
// hammer's knock alone, far below the tone (the strings heard directly as
// well would sound at once). The two ears hear the board's modes through
// different impulses, so the channels are neither equal nor silent, and
// nothing on the render path allocates.
TEST_F(BoardPath, TheStringsReachEachEarThroughItsOwnImpulse)
{
    KEPlugEngine* e = openWith({"test/concert-grand-board"});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(restore(e, soundOn(kConcertGrand)), 0);
    settle(e);
    rtguard::Counts counts;
    const auto out = playC4(e, 1.5, counts);
    EXPECT_TRUE(counts.clean()) << counts;
    const int strike = frameAt(0.5);
    const int early = strike + int(0.003 * kRate), late = strike + int(0.3 * kRate), end = frameAt(1.5);
    for (const std::vector<float>& c : out) {
        const double before = rms(c, strike, early), tone = rms(c, late, end);
        ASSERT_GT(tone, 1e-4);
        EXPECT_LT(20.0 * std::log10(std::max(before, 1e-12) / tone), -15.0);
    }
    const double l = rms(out[0], late, end), r = rms(out[1], late, end);
    double cross = 0.0;
    for (int i = late; i < end; ++i) cross += double(out[0][std::size_t(i)]) * out[1][std::size_t(i)];
    const double correlation = cross / ((end - late) * l * r);
    EXPECT_LT(correlation, 0.95);
    EXPECT_LT(std::fabs(20.0 * std::log10(l / r)), 6.0);
    finish(e);
}

// Four user microphones: the board's impulses give one channel per microphone,
// past the two the pedals' noises sound in, and the mixer spreads the four over
// the host's pair; the tone reaches both outputs, and nothing allocates.
TEST_F(BoardPath, FourUserMicrophonesHearTheStringsThroughTheBoard)
{
    KEPlugEngine* e = openWith({"test/concert-grand-board"});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(restore(e, soundOn(kConcertGrand, [](AllUserParams& u) {
        u.outputMode = 3;
        u.microphones.resize(std::max<std::size_t>(u.microphones.size(), 4));
        for (std::size_t k = 0; k < u.microphones.size(); ++k) {
            u.microphones[k].setDefault(int(k));
            u.microphones[k].on = k < 4 ? 1 : 0;
        }
    })),
        0);
    settle(e);
    rtguard::Counts counts;
    const auto out = playC4(e, 1.5, counts);
    EXPECT_TRUE(counts.clean()) << counts;
    const int late = frameAt(0.8), end = frameAt(1.5);
    for (const std::vector<float>& c : out) EXPECT_GT(rms(c, late, end), 1e-3);
    finish(e);
}

// The board's convolution splits its impulses into a head on the audio thread
// and a tail converted ahead by the workers when there are any, else by the
// audio thread when due. The split is the same for every thread count, so an
// offline render through the board gives the same samples with no worker, one
// or three.
TEST_F(BoardPath, EveryThreadCountPlaysTheSameSamples)
{
    std::vector<std::vector<std::vector<float>>> renders;
    for (const int multicore : {0, 10, 30}) {
        SCOPED_TRACE(multicore);
        KEPlugEngine* e = openWith({"test/concert-grand-board"});
        ASSERT_NE(e, nullptr);
        EXPECT_GE(setParam(e, PlugEngine::kMulticoreIndex, 0, float(multicore)), 0);
        EXPECT_EQ(restore(e, soundOn(kConcertGrand)), 0);
        settle(e);
        std::vector<std::vector<float>> out(2);
        const int total = frameAt(1.2);
        for (int frame = 0; frame < total; frame += kBlock) {
            if (frame == frameAt(0.1)) {
                for (const int key : {36, 48, 55, 60, 64, 67, 72}) EXPECT_EQ(note(e, '9', key, 0.8f), 0);
            }
            ASSERT_EQ(render(e, out, kBlock, false, std::size_t(frame)), 0);
        }
        renders.push_back(out);
        finish(e);
    }
    ASSERT_GT(rms(renders[0][0], frameAt(0.5), frameAt(1.2)), 1e-4);
    for (std::size_t k = 1; k < renders.size(); ++k)
        for (std::size_t c = 0; c < 2; ++c) {
            const auto& a = renders[0][c];
            const auto& b = renders[k][c];
            ASSERT_EQ(a.size(), b.size());
            const auto differ = std::mismatch(a.begin(), a.end(), b.begin());
            EXPECT_TRUE(differ.first == a.end()) << "render " << k << " channel " << c << " differs from frame "
                                                 << (differ.first - a.begin());
        }
}

#endif
