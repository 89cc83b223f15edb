// The model update builds the cabinet of the grand with a cabinet.
#include "eng/piano/model_piano.h"

#include <gtest/gtest.h>

#include "bas/error.h"
#include "cabinet_fixture.h"
#include "dsp/fft_conv_fftw.h"
#include "eng/soundboard/impulse_cache.h"
#include "eng/soundboard/mt_convolver.h"

namespace {

using Detail = kelm::ModelEntryDetail;

// Members are initialised in this order, and param is made from inst, so inst must come first.
// Tests edit inst afterwards and expect the next update with the same param to see the change.
struct CabinetModel : ::testing::Test {
    std::shared_ptr<kelm::InstrumentData> inst = kelm_test::grandWithCabinet();
    kelm::RParam param = kelm_test::makeCabinetParam(inst);
    kelm::ModelPiano model;
};

} // namespace

TEST_F(CabinetModel, UpdateBuildsSoundboardRoutesAndAnUnchangedUpdateRecomputesNothing)
{
    kelm::SoundboardIRCache& cache = *kelm::SoundboardIRCache::instance();
    // The cache is a single instance that outlives each test, so it is emptied to make the exact
    // compute count below independent of what ran before.
    cache.clear();
    ASSERT_TRUE(model.update(param));
    const kelm::PolyCabinet& cab = model.cabinet;
    ASSERT_EQ(cab.channels, 2u);
    ASSERT_EQ(cab.entries.size(), 2u);
    EXPECT_TRUE(cab.entries[0].convolved);
    EXPECT_FALSE(cab.entries[1].convolved);
    EXPECT_EQ(cab.entries[1].optimizer->searchCount(), 1u);
    // One computation has to serve both microphones, although it yields two routes.
    EXPECT_EQ(cache.computeCount(), 1u);
    // One soundboard impulse per microphone on the first entry's inputs.
    ASSERT_EQ(cab.impulses.routes.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const kelm::ImpulseSet::Route& r = cab.impulses.routes[i];
        EXPECT_EQ(r.input, i);
        EXPECT_EQ(r.output, i);
        const kelm::SharedSamples& h = cab.impulses.impulses.at(r.impulse).samples;
        // The pointer is tested before the size is read, and the assertion stops the test before
        // the loop would use a null impulse.
        ASSERT_TRUE(h && h->size > 100);
        double energy = 0;
        for (size_t k = 0; k < h->size; ++k) energy += double(h->data[k]) * h->data[k];
        EXPECT_GT(energy, 0.0);
        // The soundboard levels bring the mean back to the record's target.
        const kelm::PolyCabinet::Channel& ch = cab.entries[0].channels[i];
        EXPECT_GT(ch.soundboardLevel, 0.0f);
        // Level and soundboard level multiply to the target of 0.5: a soundboard level of 2 would
        // need a level of 0.25.
        EXPECT_FLOAT_EQ(ch.level, 0.5f / ch.soundboardLevel);
    }
    EXPECT_GT(model.shared.cabinetDistance, 0.0f);
    EXPECT_EQ(model.shared.cabinetDistance, cab.referenceDistance());

    kelm::RtUpdateContext context;
    kelm::FFTW_ConvBlockFactory factory;
    kelm::MTConvolver conv(&context, factory);
    // The convolver's update is nested inside that of the context, and the routes are set between
    // the two begins and the two commits.
    auto publish = [&](const kelm::ImpulseSet& set) {
        context.beginUpdate();
        conv.beginUpdate({256, 44100.0f, true});
        conv.setRoutes({0x4341424E, 1}, 64, 2, set);
        conv.commitUpdate();
        context.commitUpdate();
    };
    publish(cab.impulses);
    // A copy is needed because cab refers to the live model, which the second update may rewrite;
    // comparing cab with itself would prove nothing.
    const kelm::ImpulseSet before = cab.impulses;
    const uint64_t recomputed = model.recomputeCount();

    ASSERT_TRUE(model.update(param));
    EXPECT_EQ(model.recomputeCount(), recomputed);
    EXPECT_EQ(cache.computeCount(), 1u);
    EXPECT_EQ(cab.entries[1].optimizer->searchCount(), 1u);
    EXPECT_TRUE(cab.impulses.equals(before));
    publish(cab.impulses);
    // The same set of two routes was published twice under the same id, yet the count is 1:
    // publishing again must not add to it.
    EXPECT_EQ(conv.ownedRouteCount(), 1u);

    // The clone carries the cabinet (its optimizers deep-copied).
    auto copy = model.clone();
    EXPECT_TRUE(copy->cabinet.impulses.equals(before));
    EXPECT_NE(copy->cabinet.entries[1].optimizer.get(), cab.entries[1].optimizer.get());
}

TEST_F(CabinetModel, AFailedSoundboardComputationFailsTheUpdateWithOneReport)
{
    kelm::SoundboardIRCache& cache = *kelm::SoundboardIRCache::instance();
    cache.clear();
    ASSERT_TRUE(model.update(param));
    const size_t cached = cache.size();
    // Kept by value, since the failing update and the one after it work on the same model.
    const kelm::ImpulseSet good = model.cabinet.impulses;

    inst->modelEntries[0].detail.values[Detail::kThickness] = 0.0f; // no board
    {
        kelm::ScopedReportCapture capture;
        EXPECT_FALSE(model.update(param));
        EXPECT_EQ(capture.count(), 1u);
    }
    // A failed computation must not leave an entry behind in the cache.
    EXPECT_EQ(cache.size(), cached);

    // The good record is still cached: going back computes nothing.
    inst->modelEntries[0].detail.values[Detail::kThickness] = 0.009f;
    const uint64_t computed = cache.computeCount();
    ASSERT_TRUE(model.update(param));
    EXPECT_EQ(cache.computeCount(), computed);
    EXPECT_TRUE(model.cabinet.impulses.equals(good));
}

TEST_F(CabinetModel, InstrumentsWithoutCabinetDataHaveNoCabinet)
{
    // Each case strips its own fresh instrument. The update must still succeed, because having no
    // cabinet is a valid state, shown by empty entries and routes and a distance of 0.
    struct Case {
        const char* what;
        void (*strip)(kelm::InstrumentData&);
    } cases[] = {
        {"no note records", [](kelm::InstrumentData& d) { d.modelEntries.clear(); }},
        {"one record without rays or items", [](kelm::InstrumentData& d) { d.cabinets.clear(), d.modelEntries.resize(1); }},
    };
    for (const Case& c : cases) {
        auto stripped = kelm_test::grandWithCabinet();
        c.strip(*stripped);
        kelm::RParam p = kelm_test::makeCabinetParam(stripped);
        kelm::ModelPiano m;
        ASSERT_TRUE(m.update(p)) << c.what;
        EXPECT_TRUE(m.cabinet.entries.empty()) << c.what;
        EXPECT_TRUE(m.cabinet.impulses.routes.empty()) << c.what;
        EXPECT_EQ(m.shared.cabinetDistance, 0.0f) << c.what;
    }
}

TEST_F(CabinetModel, OutsideLayeredModeTheFirstRecordsFixedRaysAreRead)
{
    // Dropping the cabinets leaves the ray lists of the first record as the source, which gives a
    // single entry that is not convolved and has no impulse routes.
    inst->cabinets.clear();
    kelm::ModelEntryRecord& r = inst->modelEntries[0];
    r.lists[0] = {0.001f, 0.002f}; // delays, first microphone
    r.lists[1] = {0.0015f, 0.0025f}; // the others
    r.lists[2] = {0.1f, 0.2f}; // feedbacks
    r.lists[3] = {0.5f, 0.6f}; // gains
    inst->list21 = {0.002f, 0.003f, 0.004f, 0.005f}; // at keys 21, 48, 72, 108
    inst->list22 = {0.001f, 0.001f, 0.001f, 0.001f};
    ASSERT_TRUE(model.update(param));
    const kelm::PolyCabinet& cab = model.cabinet;
    ASSERT_EQ(cab.entries.size(), 1u);
    ASSERT_EQ(cab.channels, 2u);
    const auto& first = cab.entries[0].channels[0];
    const auto& second = cab.entries[0].channels[1];
    EXPECT_FALSE(cab.entries[0].convolved);
    EXPECT_EQ(first.rayDelays, r.lists[0]);
    EXPECT_EQ(second.rayDelays, r.lists[1]);
    // The gains come from 0.5 and 0.6 in the record: the first changes sign, the second does not.
    EXPECT_EQ(first.rayGains, (std::vector<float>{-0.5f, 0.6f}));
    EXPECT_FLOAT_EQ(first.noteDelays[48], 0.003f);
    // Key 60 lies halfway between the table keys 48 and 72, so linear interpolation gives (0.003 +
    // 0.004) / 2 = 0.0035. The second microphone reads the flat list22 and stays at 0.001.
    EXPECT_FLOAT_EQ(first.noteDelays[60], 0.0035f);
    EXPECT_FLOAT_EQ(second.noteDelays[60], 0.001f);
    EXPECT_TRUE(cab.impulses.routes.empty());
}
