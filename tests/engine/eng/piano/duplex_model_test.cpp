#include "eng/piano/duplex_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "bas/error.h"
#include "string_set_fixture.h"

namespace {

using kelm::DuplexModel;
using kelm::DuplexSettings;
using kelm_test::Keys;

// The first resonator of `m` at f (the fixtures have no detune), or -1.
int resonatorAt(const DuplexModel& m, double f, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, m.resonatorCount());
    for (size_t r = from; r < to; ++r)
        if (std::fabs(m.frequencies[r] - f) < 1e-6 * f) return int(r);
    return -1;
}

TEST(DuplexModel, PartialResonatorsFollowTheStringCounts)
{
    DuplexSettings s = kelm_test::duplexSettings();
    s.FDUPLEX = s.FVRAIDUPLEX = 20000.0f; // no copies
    Keys k;
    k.add(55.0, 1, 10, 0.0f);
    k.add(110.0, 2, 10, 10.0f);
    k.add(220.0, 3, 10, 20.0f, /*damper*/ false);
    DuplexModel m;
    ASSERT_TRUE(kelm::computeDuplex(s, k.keys, m));
    // Per duplex partial: one, two and two (the pair means) resonators.
    EXPECT_EQ(m.partialResonatorCount, 5u + 10u + 10u);
    EXPECT_EQ(m.resonatorCount(), 25u);
    const kelm::PartialTable& three = k.tables[2];
    for (uint32_t h : {0u, 1u, 2u, 4u, 6u}) {
        const float pairA = (three.frequencies.at(0, h) + three.frequencies.at(1, h)) / 2;
        const float pairB = (three.frequencies.at(1, h) + three.frequencies.at(2, h)) / 2;
        const int a = resonatorAt(m, pairA, 15), b = resonatorAt(m, pairB, 15);
        ASSERT_GE(a, 0) << h;
        ASSERT_GE(b, 0) << h;
        EXPECT_EQ(m.kinds[size_t(a)], 1); // no damper
        EXPECT_EQ(m.dampedDecays[size_t(a)], m.freeDecays[size_t(a)]); // c = 1
        EXPECT_EQ(resonatorAt(m, three.frequencies.at(0, h), 15), -1) << "single string of a three-string key";
    }
    // A damped key: its slowest partial falls by 90 dB within its damping time.
    const float slowest = k.tables[0].decays.at(0, 0);
    const double c = 90 * std::log(10.0) / (20 * 0.2 * slowest);
    EXPECT_NEAR(m.dampedDecays[0], slowest * c, 1e-3 * slowest * c);
    EXPECT_EQ(m.kinds[0], 0);
}

TEST(DuplexModel, FrequencyLimitsAndBandEdges)
{
    DuplexSettings s = kelm_test::duplexSettings(48000.0f);
    s.duplexPartials = {1, 2};
    s.duplexMaxFrequency = 4000.0f;
    s.duplexRatio = 2.0f;
    // Single-string keys with chosen first two partials.
    auto table = [](float f1, float f2) {
        kelm::PartialTable t;
        t.frequencies.resize(1, 2);
        t.decays.resize(1, 2);
        t.frequencies.at(0, 0) = f1, t.frequencies.at(0, 1) = f2;
        t.decays.at(0, 0) = t.decays.at(0, 1) = 1.0f;
        return t;
    };
    std::vector<kelm::PartialTable> tables = {table(10.0f, 4000.0f), table(1500.0f, 3000.0f), table(9.99f, 3500.0f)};
    std::vector<kelm::DuplexKey> keys;
    for (size_t i = 0; i < tables.size(); ++i) keys.push_back({1, float(i), true, 0.0f, &tables[i]});
    DuplexModel m;
    ASSERT_TRUE(kelm::computeDuplex(s, keys, m));
    const size_t p = m.partialResonatorCount;
    EXPECT_GE(resonatorAt(m, 10.0, 0, p), 0); // exactly 10 Hz is taken
    EXPECT_EQ(resonatorAt(m, 4000.0, 0, p), -1); // exactly fmax is not
    EXPECT_EQ(resonatorAt(m, 9.99, 0, p), -1); // key 3's first partial is below 10 Hz...
    EXPECT_GE(resonatorAt(m, 3500.0, 0, p), 0); // ...its second is taken
    // 1500 = FDUPLEX is not copied; 3000 = FVRAIDUPLEX is copied in the first band only.
    EXPECT_EQ(resonatorAt(m, 3000.0, p), -1);
    EXPECT_GE(resonatorAt(m, 6000.0, p, m.firstBandEnd), 0);
    EXPECT_GE(resonatorAt(m, 7000.0, m.firstBandEnd), 0); // 3500 in the second band
    EXPECT_EQ(m.resonatorCount() - m.firstBandEnd, 1u);
    EXPECT_EQ(m.kinds[m.firstBandEnd], 2);
}

TEST(DuplexModel, CopiesThatWouldAliasAreDropped)
{
    // 0.45 fs = 19845 Hz at 44.1 kHz; a 7 kHz partial copied x 2.835 lands above
    // it, x 6.3 on 44100 Hz exactly (a multiple of the rate).
    for (float ratio : {2.835f, 6.3f}) {
        DuplexSettings s = kelm_test::duplexSettings(44100.0f);
        s.duplexPartials = {1};
        s.duplexMaxFrequency = 10000.0f;
        s.duplexRatio = ratio;
        kelm::PartialTable t;
        t.frequencies.resize(1, 1);
        t.decays.resize(1, 1);
        t.frequencies.at(0, 0) = 7000.0f;
        t.decays.at(0, 0) = 2.0f;
        const kelm::DuplexKey key{1, 0.0f, true, 0.1f, &t};
        DuplexModel m;
        kelm::ScopedReportCapture capture;
        ASSERT_TRUE(kelm::computeDuplex(s, std::span<const kelm::DuplexKey>(&key, 1), m)) << ratio;
        EXPECT_EQ(capture.count(), 0u);
        EXPECT_EQ(m.resonatorCount(), 1u) << ratio;
        for (float f : m.frequencies) EXPECT_LT(f, 0.45f * s.sampleRate);
    }
}

TEST(DuplexModel, EachKeyListsItsOwnResonatorsFirst)
{
    // Key B's fourth partial (not a duplex partial of A) lies next to A's
    // resonators, and A's fourth partial next to B's: each list holds a foreign
    // resonator below some of its own.
    DuplexSettings s = kelm_test::duplexSettings();
    s.FDUPLEX = s.FVRAIDUPLEX = 20000.0f;
    Keys k;
    k.add(100.0, 1, 8, 0.0f);
    k.add(134.0, 1, 8, 5.0f);
    k.add(201.0, 2, 8, 12.0f);
    DuplexModel m;
    ASSERT_TRUE(kelm::computeDuplex(s, k.keys, m));
    for (size_t key = 0; key < 3; ++key) {
        const kelm::PartialTable& t = k.tables[key];
        std::set<float> own;
        for (uint32_t p : s.duplexPartials)
            for (uint32_t row = 0; row < t.strings(); ++row) own.insert(t.frequencies.at(row, p - 1));
        const auto& list = m.noteResonators[key];
        const size_t count = size_t(m.ownCounts[key]);
        ASSERT_EQ(count, own.size()) << key;
        ASSERT_GT(list.size(), count) << key << ": the fixture needs a foreign resonator";
        for (size_t i = 0; i < list.size(); ++i) {
            const bool isOwn = own.count(m.frequencies[list[i]]) > 0;
            EXPECT_EQ(isOwn, i < count) << "key " << key << " entry " << i;
            if (i > 0 && i != count) {
                EXPECT_LE(m.frequencies[list[i - 1]], m.frequencies[list[i]]);
            }
        }
        // Each listed resonator names the key with its weight min(f1 / f, 1).
        for (uint32_t r : list) {
            const auto& notes = m.resonatorNotes[r];
            auto it = std::find_if(notes.begin(), notes.end(), [&](auto& e) { return e.first == key; });
            ASSERT_NE(it, notes.end());
            EXPECT_FLOAT_EQ(it->second, std::min(t.frequencies.at(0, 0) / m.frequencies[r], 1.0f));
        }
    }
}

TEST(DuplexModel, EqualGainsStayAtTheMean)
{
    DuplexSettings s = kelm_test::duplexSettings();
    s.FDUPLEX = s.FVRAIDUPLEX = 20000.0f;
    s.duplexGainContrast = 3.0f;
    s.duplexGainTotal = 2.0f;
    Keys k;
    k.add(100.0, 1, 8, 0.0f); // one key: every resonator is listed once
    DuplexModel m;
    ASSERT_TRUE(kelm::computeDuplex(s, k.keys, m));
    ASSERT_EQ(m.resonatorCount(), 5u);
    for (float g : m.gains) EXPECT_FLOAT_EQ(g, 2.0f / std::sqrt(5.0f));
}

TEST(DuplexModel, EqualInputsGiveEqualModels)
{
    DuplexSettings s = kelm_test::duplexSettings();
    s.resonatorDetune = 1e-4f;
    Keys k;
    for (int m = 36; m <= 84; m += 5) k.add(kelm_test::midiHz(m), m < 40 ? 2 : 3, 12, float(m - 21));
    DuplexModel a, b;
    ASSERT_TRUE(kelm::computeDuplex(s, k.keys, a));
    ASSERT_TRUE(kelm::computeDuplex(s, k.keys, b));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.rotations, b.rotations);
    ASSERT_GT(a.resonatorCount(), a.partialResonatorCount); // copies present
    for (size_t r = 0; r < a.resonatorCount(); ++r) {
        const double w = 2 * M_PI * a.frequencies[r] / s.sampleRate;
        EXPECT_NEAR(a.rotations[2 * r], std::sin(w), 1e-5);
        EXPECT_NEAR(a.rotations[2 * r + 1], std::cos(w), 1e-5);
    }
    b.gains[3] *= 1.001f;
    EXPECT_FALSE(a == b);

    // Band edges out of order refuse the model and keep the old one.
    const DuplexModel kept = a;
    s.FVRAIDUPLEX = s.FDUPLEX - 1;
    kelm::ScopedReportCapture capture;
    EXPECT_FALSE(kelm::computeDuplex(s, k.keys, a));
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_TRUE(a == kept);
    EXPECT_EQ(a.rotations, kept.rotations);
}

TEST(DuplexModel, KeysCloserThanHalfASemitoneShareTheirResonators)
{
    DuplexSettings s = kelm_test::duplexSettings();
    Keys k;
    for (int i = 0; i < 130; ++i) k.add(100.0 * std::pow(2.0, i * 0.4 / 12), 1, 4, float(i) * 0.4f);
    DuplexModel m;
    ASSERT_TRUE(kelm::computeDuplex(s, k.keys, m));
    // Key 1 (0.4 above key 0) adds no partial resonators but keeps its list.
    EXPECT_EQ(resonatorAt(m, k.tables[1].frequencies.at(0, 0), 0, m.partialResonatorCount), -1);
    EXPECT_FALSE(m.noteResonators[1].empty());
    EXPECT_EQ(m.ownCounts[1], 0);
    EXPECT_EQ(m.noteDampers.size(), 130u);
}

} // namespace
