#include "eng/runtime/key_rows.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bas/error.h"
#include "tests/support/HandOverRig.h"
#include "tests/support/ManagerRig.h"

using kelm::ChannelValueMap;
using kelm::KeyStateArray;
using kelm::RowVoice;
using kelm::VoiceAllocator;
using kelm::VoicePool;

namespace {

struct Rows {
    explicit Rows(uint32_t keys, uint32_t voices)
        : pool([](uint32_t) { return std::make_unique<testsupport::TestVoice>(); }, voices)
    {
        std::vector<kelm::KeySettings> settings(keys);
        for (uint32_t k = 0; k < keys; ++k) settings[k].note = 21 + k;
        rig.publish([&] { array.applyModel(settings); });
        rig.block([&] { array.switchRows(pool); }, [] {});
    }

    RowVoice* start(uint32_t key, uint32_t channel, uint32_t age, uint32_t layer = 0)
    {
        RowVoice* v = alloc.acquire();
        v->row = key;
        v->note = 21 + key;
        v->channel = channel;
        v->layer = layer;
        v->age = age;
        EXPECT_TRUE(array.rows()[key].addVoice(array, v));
        return v;
    }

    testsupport::HandOverRig rig;
    KeyStateArray array{&rig.context};
    VoicePool pool;
    VoiceAllocator alloc{array, pool, 48000.0f};
};

} // namespace

TEST(KeyRows, ChannelsAreComparedWhole)
{
    Rows r(4, 8);
    // 3 and 35 are equal modulo 32: two records all the same.
    r.start(1, 3, 0);
    r.start(1, 35, 0);
    r.start(1, 3, 0);
    const kelm::KeyState& row = r.array.rows()[1];
    EXPECT_TRUE(row.check());
    EXPECT_EQ(row.voiceCount, 3);
    int records = 0;
    for (const kelm::ChannelRecord* c = row.records; c != nullptr; c = c->next) ++records;
    EXPECT_EQ(records, 3); // the row's first record (channel 7) and the two new ones
    EXPECT_EQ(row.records->channel, 3u); // the latest channel moves to the front
}

TEST(KeyRows, ExhaustedPoolReusesTheOldestOfTheRowsOldestVoices)
{
    kelm::ScopedReportCapture capture;
    const uint64_t before = kelm::voicePoolExhaustions();
    Rows r(8, 4);
    // Rows list their voices newest first; each row's oldest is its last.
    RowVoice* aFirst = r.start(0, 0, 900);
    r.start(0, 0, 100);
    RowVoice* b = r.start(2, 0, 5000);
    r.start(5, 0, 10);
    // All four in use: the next takes b, the oldest of the rows' oldest...
    EXPECT_EQ(r.alloc.acquire(), b);
    EXPECT_EQ(r.array.rows()[2].voiceCount, 0);
    b->row = 3;
    r.array.rows()[3].addVoice(r.array, b);
    // ...then row 0's first voice.
    EXPECT_EQ(r.alloc.acquire(), aFirst);
    EXPECT_EQ(r.array.rows()[0].voiceCount, 1);
    kelm::drainDeferredReports();
    std::size_t warnings = 0;
    for (const auto& rep : capture.reports()) warnings += rep.tag == "ofiz" && rep.text == "Not enough voices!";
    EXPECT_EQ(warnings, before == 0 ? 1u : 0u); // once per process
    EXPECT_EQ(kelm::voicePoolExhaustions(), before + 2);
}

TEST(KeyRows, StealingSkipsYoungAndFadingVoicesAndTakesTheLowestScore)
{
    Rows r(88, 16);
    const uint32_t young = 4799; // under 100 ms at 48 kHz
    RowVoice* y = r.start(80, 0, young);
    y->startWeight = 0.0f;
    EXPECT_FALSE(r.alloc.stealOne());
    // Score: ((113 - note) / 127 + start weight + envelope) / voices on the key.
    RowVoice* low = r.start(10, 0, 10000); // note 31: high score
    RowVoice* high = r.start(70, 0, 10000); // note 91: lower score
    RowVoice* shared = r.start(20, 0, 10000); // note 41, but one of two on the key
    r.start(20, 0, 1); // young: never chosen, still counts on the key
    low->startWeight = high->startWeight = shared->startWeight = 0.5f;
    const float sHigh = ((113.0f - 91.0f) / 127.0f + 1.5f) / 1.0f;
    const float sShared = ((113.0f - 41.0f) / 127.0f + 1.5f) / 2.0f;
    ASSERT_LT(sShared, sHigh);
    EXPECT_TRUE(r.alloc.stealOne());
    EXPECT_TRUE(shared->fading);
    EXPECT_TRUE(r.alloc.stealOne());
    EXPECT_TRUE(high->fading);
    EXPECT_TRUE(r.alloc.stealOne());
    EXPECT_TRUE(low->fading);
    EXPECT_FALSE(r.alloc.stealOne());
}

TEST(KeyRows, ReleaseVelocitySetsTheDampingTime)
{
    Rows r(4, 4);
    kelm::KeyState& row = r.array.rows()[0];
    row.settings.shortestDamping = 0.1f;
    row.settings.longestDamping = 2.0f;
    struct Case {
        float velocity;
        float seconds;
    };
    // d = shortest / v^(ln(longest/shortest)/ln 127), within [shortest, longest].
    const Case cases[] = {{1.0f, 0.1f}, {0.0f, 0.1f}, {1.0f / 127.0f, 2.0f}, {0.001f, 2.0f},
        {0.5f, 0.1f / std::pow(0.5f, std::log(20.0f) / std::log(127.0f))}};
    for (const Case& c : cases) {
        row.releaseChannel(0xfffe, c.velocity);
        EXPECT_NEAR(1.0f / row.records->dampingRate, c.seconds, 1e-5f) << c.velocity;
    }
}

TEST(ChannelValueMap, LaterSettingWinsPerChannel)
{
    ChannelValueMap m;
    m.reset(0.0f);
    m.set(3, 0.3f);
    EXPECT_FLOAT_EQ(m.lookup(3), 0.3f);
    EXPECT_FLOAT_EQ(m.lookup(4), 0.0f);
    m.set(ChannelValueMap::kAll, 0.7f); // overrides every channel
    EXPECT_FLOAT_EQ(m.lookup(3), 0.7f);
    EXPECT_FLOAT_EQ(m.lookup(900), 0.7f);
    m.set(4, 0.1f); // this channel only
    EXPECT_FLOAT_EQ(m.lookup(4), 0.1f);
    EXPECT_FLOAT_EQ(m.lookup(3), 0.7f);
    EXPECT_FLOAT_EQ(m.lookup(ChannelValueMap::kAll), 0.1f); // the last value set
}
