// The action noises of the authored pianos: every built bank carries its
// synthesised sample items, and through the entry point alone the sustain
// pedal sounds its press noise at the level the piano physics gives against a
// note, or, when the bank lacks the recording, stays silent after one warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/eng/runtime/authored_sound.h"
#include "tests/engine/eng/storage/bank_test_support.h"
#include "tests/support/RtGuard.h"

#ifdef NORVAK_BANKS_DIR

using namespace kelm;
using namespace kelm::test;

namespace {

// The largest magnitude of either channel over [from, to) seconds.
float peakOf(const std::vector<std::vector<float>>& out, double from, double to)
{
    float peak = 0.0f;
    for (const std::vector<float>& c : out)
        for (std::size_t i = std::size_t(frameAt(from)); i < std::size_t(frameAt(to)) && i < c.size(); ++i)
            peak = std::max(peak, std::fabs(c[i]));
    return peak;
}

double dbOf(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

// The velocity span the concert grand's own sound sets ("dynamics" in its
// bank's description): the pedal noises are weighed by a soft note's level
// under it. 0 when the description cannot be read.
float authoredDynamics()
{
    std::ifstream in(std::string(NORVAK_BANKS_DIR) + "/src/concert-grand.txt");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("dynamics = ", 0) == 0) return std::stof(line.substr(11));
    return 0.0f;
}

// Events at block boundaries: 'p' sets the sustain pedal, '9' / ':' a note.
struct PedalCue {
    double at;
    int op;
    int number;
    float value;
};

class PedalNoise : public AuthoredPiano {
protected:
    // The library with that bank, one instance at 48 kHz in 64-frame blocks
    // playing the concert grand with its own velocity span and its action
    // noises on.
    KEPlugEngine* open(const std::string& bank)
    {
        KEPlugEngine* e = openWith({bank});
        if (!e) return nullptr;
        const float dynamics = authoredDynamics();
        EXPECT_GT(dynamics, 0.0f);
        EXPECT_EQ(restore(e, soundOn(kConcertGrand, [dynamics](AllUserParams& u) {
            u.actionNoisesOn = 1;
            u.dynamics = dynamics;
        })),
            0);
        settle(e);
        return e;
    }

    // Renders `seconds` offline with the cues; the render calls are counted
    // by the real-time guard.
    std::vector<std::vector<float>> play(KEPlugEngine* e, double seconds, std::initializer_list<PedalCue> cues,
        rtguard::Counts& counts)
    {
        const int total = frameAt(seconds);
        std::vector<std::vector<float>> out(2, std::vector<float>(std::size_t(total)));
        std::vector<PedalCue> list(cues);
        std::size_t next = 0;
        KalRequest r = blankRequest();
        float* channels[2];
        r.data.set(channels);
        r.a = kBlock;
        for (int frame = 0; frame < total; frame += kBlock) {
            for (; next < list.size() && frameAt(list[next].at) <= frame; ++next) {
                const PedalCue& c = list[next];
                if (c.op == 'p')
                    EXPECT_EQ(setParam(e, 0, 0, c.value), 1);
                else
                    EXPECT_EQ(note(e, c.op, c.number, c.value), 0);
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

} // namespace

// Each built bank holds an attack layer for every key, the release noise, the
// pedal's press and release noises (two channels), the rattle table and its
// soundboard's impulses at six microphones (one channel each).
TEST(AuthoredBanks, CarryTheirNoises)
{
    for (const char* name : {"concert-grand", "medium-grand", "upright"}) {
        const std::vector<uint8_t> bytes = readBytes(std::string(NORVAK_BANKS_DIR) + "/" + name + ".svl");
        ASSERT_FALSE(bytes.empty()) << name;
        LoadedBank bank = loadBytes(bytes);
        ASSERT_TRUE(bank.loader->ok()) << name << ": " << bank.loader->errorText;
        std::set<int32_t> attackKeys, impulses;
        std::map<int32_t, uint32_t> channels; // the other kinds
        for (const SampleEntry& s : bank.loader->samples) {
            EXPECT_EQ(s.setName, std::string(name) + "-samples");
            EXPECT_GT(s.source.frames, 0u);
            if (s.kind == 1) {
                attackKeys.insert(s.id);
                EXPECT_EQ(s.source.channels, 1u) << name << " key " << s.id;
            } else if (s.kind == 5) {
                impulses.insert(s.id);
                EXPECT_EQ(s.source.channels, 1u) << name << " impulse " << s.id;
            } else {
                EXPECT_EQ(s.id, 0) << name << " kind " << s.kind;
                channels[s.kind] = s.source.channels;
            }
        }
        EXPECT_EQ(attackKeys.size(), 88u) << name;
        EXPECT_EQ(*attackKeys.begin(), 21) << name;
        EXPECT_EQ(*attackKeys.rbegin(), 108) << name;
        EXPECT_EQ(channels, (std::map<int32_t, uint32_t>{{2, 1}, {3, 2}, {4, 2}, {9, 1}})) << name;
        EXPECT_EQ(impulses, (std::set<int32_t>{0, 1, 2, 3, 4, 5})) << name;
    }
}

// A quick full press of the sustain pedal with nothing playing: the damper
// rail's thump and the faint whoosh of the open strings, then the dampers
// landing as it comes up. Against a fortissimo C4 the press peaks 35-50 dB
// lower (the level recorded pedal noise has against a ff note); the release
// is heard too, and both end within a second. Nothing on the render path
// allocates.
TEST_F(PedalNoise, APressSoundsBelowAFortissimoNote)
{
    KEPlugEngine* e = open("concert-grand");
    ASSERT_NE(e, nullptr);
    rtguard::Counts counts;
    const auto out = play(e, 6.0,
        {{0.5, 'p', 0, 1.0f}, {2.0, 'p', 0, 0.0f}, {3.0, '9', 60, 1.0f}, {3.5, ':', 60, 0.0f}, {4.5, '9', 60, 0.5f},
            {5.0, ':', 60, 0.0f}},
        counts);
    EXPECT_TRUE(counts.clean()) << counts;
    const float before = peakOf(out, 0.0, 0.45), press = peakOf(out, 0.5, 1.5), held = peakOf(out, 1.6, 1.95);
    const float release = peakOf(out, 2.0, 2.9);
    const float ff = peakOf(out, 3.0, 3.5), mf = peakOf(out, 4.5, 5.0);
    std::printf("[ pedal ] press %.1f dB re ff (%.1f dB re mf), release %.1f dB re ff; held %.1f dB, ff peak %.1f "
                "dBFS\n",
        dbOf(press / ff), dbOf(press / mf), dbOf(release / ff), dbOf(held / ff), dbOf(ff));
    EXPECT_EQ(before, 0.0f);
    EXPECT_GT(dbOf(press / ff), -50.0);
    EXPECT_LT(dbOf(press / ff), -35.0);
    EXPECT_GT(dbOf(release / ff), -60.0);
    EXPECT_LT(dbOf(release / ff), -35.0);
    EXPECT_LT(held, press * 0.01f) << "the press noise keeps sounding";
    finish(e);
}

// The bank without the press noise: the sound still loads and plays, the
// press is silent, and one warning says why.
TEST_F(PedalNoise, WithoutItsRecordingThePressIsSilentAndSaysSoOnce)
{
    KEPlugEngine* e = open("test/concert-grand-no-pedal");
    ASSERT_NE(e, nullptr);
    rtguard::Counts counts;
    const auto out = play(e, 3.0, {{0.5, 'p', 0, 1.0f}, {1.5, '9', 60, 0.8f}, {2.0, ':', 60, 0.0f}, {2.2, 'p', 0, 0.0f}},
        counts);
    EXPECT_TRUE(counts.clean()) << counts;
    drainDeferredReports();
    EXPECT_EQ(peakOf(out, 0.0, 1.5), 0.0f);
    EXPECT_GT(peakOf(out, 1.5, 2.0), 0.01f) << "the note does not sound";
    EXPECT_EQ(HostLog::instance().withTag("pdNs").size(), 1u);
    finish(e);
}

// The bank whose instrument synthesises its damper noise and lacks the press
// recording: the sound loads without a warning (the recordings are not
// needed), and the sampled pedal noises stay muted, the release recording it
// still holds included. (Our pianos author no sympathetic strings, which the
// synthesised noise sounds through, so the pedal is silent.)
TEST_F(PedalNoise, ASynthesisingInstrumentNeedsNoRecordingsAndMutesThem)
{
    KEPlugEngine* e = open("test/concert-grand-woosh");
    ASSERT_NE(e, nullptr);
    rtguard::Counts counts;
    const auto out = play(e, 3.0, {{0.5, 'p', 0, 1.0f}, {1.2, 'p', 0, 0.0f}, {2.0, '9', 60, 0.8f}, {2.5, ':', 60, 0.0f}},
        counts);
    EXPECT_TRUE(counts.clean()) << counts;
    drainDeferredReports();
    EXPECT_EQ(peakOf(out, 0.0, 2.0), 0.0f);
    EXPECT_GT(peakOf(out, 2.0, 2.5), 0.01f) << "the note does not sound";
    EXPECT_TRUE(HostLog::instance().withTag("pdNs").empty());
    finish(e);
}

#endif // NORVAK_BANKS_DIR
