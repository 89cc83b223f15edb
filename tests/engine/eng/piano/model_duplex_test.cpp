#include <gtest/gtest.h>

#include "eng/piano/model_piano.h"
#include "piano_fixture.h"
#include "string_set_fixture.h"

namespace {

TEST(ModelDuplex, TheModelUpdateBuildsTheStringSetResonatorsFromEveryKey)
{
    auto inst = kelm_test::makePianoInstrument();
    kelm::RParam param = kelm_test::makePianoParam(inst);
    kelm::ModelPiano model;
    model.duplexSettings = kelm_test::duplexSettings();
    ASSERT_TRUE(model.update(param));
    const kelm::DuplexModel& d = model.duplex;
    EXPECT_EQ(d.sampleRate, param.internalRenderRate());
    EXPECT_EQ(d.bankBlockLength, model.shared.bankBlockLength);
    ASSERT_EQ(d.noteResonators.size(), model.notes.size());
    EXPECT_GT(d.partialResonatorCount, 88u);
    EXPECT_GT(d.resonatorCount(), d.partialResonatorCount);
    for (float f : d.frequencies) EXPECT_LT(f, 0.45f * d.sampleRate);
    for (size_t k = 0; k < d.noteResonators.size(); ++k) EXPECT_GT(d.ownCounts[k], 0) << k;

    // An unchanged update gives an equal model; a copy carries it.
    const kelm::DuplexModel first = d;
    ASSERT_TRUE(model.update(param));
    EXPECT_TRUE(model.duplex == first);
    EXPECT_TRUE(model.clone()->duplex == first);
}

} // namespace
