/*
 * Checks the resonator bank that ModelPiano::update derives as model.duplex. One test updates the
 * whole keyboard from an instrument that stores no string set values, looks up each key's own
 * partials in its resonator list, then expects a repeated update and a clone to give an equal
 * model. The other builds a base model over keys 40 to 64, rebuilds it with one role changed at a
 * time and compares the two through a predicate per role. It ends with a pair of band edges that
 * update must refuse with one report.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "bas/error.h"
#include "eng/params/instrument_roles.h"
#include "eng/piano/model_piano.h"
#include "piano_fixture.h"

namespace {

TEST(ModelDuplex, TheModelUpdateBuildsTheStringSetResonatorsFromEveryKey)
{
    // The instrument stores none of the string set's values: the defaults
    // (partials 1, 2, 3, 5 and 7 below 5 kHz) give every key its resonators.
    auto inst = kelm_test::makePianoInstrument();
    kelm::RParam param = kelm_test::makePianoParam(inst);
    kelm::ModelPiano model;
    ASSERT_TRUE(model.update(param));
    const kelm::DuplexModel& d = model.duplex;
    EXPECT_EQ(d.sampleRate, param.internalRenderRate());
    EXPECT_EQ(d.bankBlockLength, model.shared.bankBlockLength);
    ASSERT_EQ(d.noteResonators.size(), model.notes.size());
    EXPECT_GT(d.partialResonatorCount, 88u);
    EXPECT_GT(d.resonatorCount(), d.partialResonatorCount);
    // The limit sits below Nyquist, which is 0.5 of the rate: at 48 kHz it is 21600 Hz.
    for (float f : d.frequencies) EXPECT_LT(f, 0.45f * d.sampleRate);
    // The partial resonators occupy the front of the arrays, so an index below
    // partialResonatorCount identifies one; the 5 kHz limit applies to these and not to the
    // resonators stored after them.
    for (size_t r = 0; r < d.partialResonatorCount; ++r) EXPECT_LT(d.frequencies[r], 5000.0f) << r;

    // Each key's list holds a resonator at each of those partials of its own.
    size_t keys = 0;
    for (size_t k = 0; k < model.notes.size(); ++k) {
        const kelm::NoteModel& n = model.notes[k];
        // Slots without a shared block are passed over; the count of 88 checked after the loop
        // keeps the test from passing with keys skipped.
        if (n.shared == nullptr) continue;
        ++keys;
        EXPECT_GT(d.ownCounts[k], 0) << k;
        const kelm::PartialTable& t = n.fdp.table;
        for (uint32_t p : {1u, 2u, 3u, 5u, 7u}) {
            // The partial numbers ascend, so the first one beyond the table ends the search for
            // this key.
            if (p > t.partials()) break;
            const float f = t.frequencies.at(0, p - 1);
            // Partials at or above 5 kHz get no resonator by default: a key at 1 kHz is checked up
            // to partial 3, and also 5 only if it falls below the limit. The negated comparison
            // skips a NaN as well.
            if (!(f < 5000.0f)) continue;
            // The match must be in this key's own list and within 1 percent: a partial at 440 Hz
            // accepts a resonator between about 435.6 and 444.4 Hz.
            const bool found = std::any_of(d.noteResonators[k].begin(), d.noteResonators[k].end(),
                [&](uint32_t r) { return r < d.partialResonatorCount && std::fabs(d.frequencies[r] / f - 1.0f) < 0.01f; });
            EXPECT_TRUE(found) << "key " << n.note << " partial " << p << " at " << f << " Hz";
        }
    }
    EXPECT_EQ(keys, 88u);

    // An unchanged update gives an equal model; a copy carries it.
    const kelm::DuplexModel first = d;
    // d refers to the live model.duplex, so first has to be a copy taken before this update;
    // comparing through d would compare the model with itself.
    ASSERT_TRUE(model.update(param));
    EXPECT_TRUE(model.duplex == first);
    EXPECT_TRUE(model.clone()->duplex == first);
}

// Each value the instrument stores reaches the model: the model built with it
// differs from the one built without, in the way the value says.
TEST(ModelDuplex, TheInstrumentsValuesShapeTheModel)
{
    // Starts from a fresh instrument on each call, so one case's role cannot leak into the next.
    // The result is copied out even when update fails, which is why callers assert the returned
    // flag before they use it.
    auto build = [](const std::string& role, const std::string& text, kelm::DuplexModel& out) {
        auto inst = kelm_test::makePianoInstrument(16);
        std::string error;
        EXPECT_TRUE(kelm::setInstrumentRole(*inst, role, text, error)) << role << ": " << error;
        kelm::RParam param = kelm_test::makePianoParam(inst);
        param.firstKey = 40; // two octaves keep the updates short
        param.lastKey = 64;
        kelm::ModelPiano model;
        const bool ok = model.update(param);
        out = model.duplex;
        return ok;
    };
    // The detune is pinned to 0 here so that the detune case below can expect a plain 1 percent
    // rise in frequency.
    kelm::DuplexModel base;
    ASSERT_TRUE(build("resonatorDetune", "0", base));
    ASSERT_GT(base.partialResonatorCount, 0u);

    const float rate = base.sampleRate;
    size_t key = 0; // a key that sounds
    while (key < base.ownCounts.size() && base.ownCounts[key] == 0) ++key;
    // The search stops at the end of the list if no key owns a resonator, and the predicates below
    // would then index past it.
    ASSERT_LT(key, base.ownCounts.size());
    struct Case {
        const char* role;
        const char* text;
        std::function<bool(const kelm::DuplexModel&)> holds;
    };
    // Dereferencing the maximum needs a non-empty range, hence the earlier assertion that the base
    // has partial resonators.
    auto partialMax = [](const kelm::DuplexModel& m) {
        return *std::max_element(m.frequencies.begin(), m.frequencies.begin() + ptrdiff_t(m.partialResonatorCount));
    };
    // The bounds leave a margin around the expected change: -6 dB is a factor of 0.501 and must
    // come out below 0.6, and a decay scale of 3 must exceed 2.9. The partial count is compared by
    // cross-multiplying, which stays in integers: with 100 in the base, at most 59 may remain.
    const Case cases[] = {
        {"duplexPartials", "1 2", [&](const auto& m) { return m.partialResonatorCount * 5 < base.partialResonatorCount * 3; }},
        {"duplexMaxFrequency", "600", [&](const auto& m) { return partialMax(m) < 600.0f && partialMax(base) > 1000.0f; }},
        {"FDUPLEX", "400", [&](const auto& m) { return m.resonatorCount() > base.resonatorCount(); }},
        {"duplexRatio", "1.5", [&](const auto& m) {
             // Index j is the first resonator after the partial ones, where the ratio takes
             // effect. The bound is tested first so that the read stays inside the array.
             const size_t j = m.partialResonatorCount;
             return j < m.resonatorCount() && m.frequencies[j] != base.frequencies[j];
         }},
        {"resonatorDetune", "0.01", [&](const auto& m) { return m.frequencies[0] > base.frequencies[0] * 1.009f; }},
        {"duplexValue", "2.5", [&](const auto& m) { return m.duplexValue == 2.5f; }},
        {"duplexValuePerSecond", "11", [&](const auto& m) { return std::fabs(m.duplexValuePerSample * rate - 11.0f) < 1e-3f; }},
        {"noteDamperCurve", "0.25", [&](const auto& m) { return m.noteDampers[key] == 0.25f && base.noteDampers[key] == 1.0f; }},
        {"ownResonatorCurve", "20", [&](const auto& m) { return m.ownCounts[key] > base.ownCounts[key]; }},
        {"partialGainCurve", "-6", [&](const auto& m) { return m.gains[0] < 0.6f * base.gains[0]; }},
        {"duplexGainTotal", "2", [&](const auto& m) { return std::fabs(m.gains[0] / base.gains[0] - 2.0f) < 1e-3f; }},
        {"decayScaleCurve", "1,3", [&](const auto& m) { return m.freeDecays[0] > 2.9f * base.freeDecays[0]; }},
    };
    for (const Case& c : cases) {
        kelm::DuplexModel m;
        ASSERT_TRUE(build(c.role, c.text, m)) << c.role;
        // No difference from the base is demanded for duplexValuePerSecond; its predicate checks
        // the value itself, turning the per-sample figure back into 11 per second.
        EXPECT_TRUE(m != base || std::string(c.role) == "duplexValuePerSecond") << c.role;
        EXPECT_TRUE(c.holds(m)) << c.role << " " << c.text;
    }

    // Band edges out of order are refused.
    kelm::DuplexModel m;
    auto inst = kelm_test::makePianoInstrument(16);
    std::string error;
    // Each edge is accepted on its own; the conflict between 2000 and 1000 comes to light when
    // update sees both.
    ASSERT_TRUE(kelm::setInstrumentRole(*inst, "FDUPLEX", "2000", error));
    ASSERT_TRUE(kelm::setInstrumentRole(*inst, "FVRAIDUPLEX", "1000", error));
    kelm::RParam param = kelm_test::makePianoParam(inst);
    param.firstKey = 40;
    param.lastKey = 64;
    kelm::ModelPiano model;
    kelm::ScopedReportCapture capture;
    EXPECT_FALSE(model.update(param));
    EXPECT_EQ(capture.count(), 1u);
}

} // namespace
