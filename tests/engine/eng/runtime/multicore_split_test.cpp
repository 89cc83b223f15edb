// The multicore setting as a configuration splits it on a given machine: the
// render-ahead threads, the key-job workers and the key-job buffers.
#include <gtest/gtest.h>

#include "eng/runtime/rt_manager.h"
#include "tests/support/ManagerRig.h"

using testsupport::ManagerRig;

TEST(MidiManager, MulticoreSettingSplitsOverTheProcessors)
{
    struct Case {
        int setting;
        unsigned processors;
        int threads, workers;
        bool deferred;
        uint32_t buffers;
    } cases[] = {
        {123, 4, 3, 2, true, 4}, // two workers, the audio thread and a spare buffer
        {123, 1, 0, 0, false, 1}, // one processor: no threads at all
        {59, 4, 9, 3, false, 4}, // five workers limited to processors - 1
        {0, 8, 0, 0, false, 1},
    };
    for (const Case& c : cases) {
        ManagerRig rig(8);
        rig.config.multicore = c.setting;
        rig.config.processors = c.processors;
        ASSERT_TRUE(rig.apply()) << c.setting;
        rig.render(64);
        const auto* d = static_cast<const kelm::MidiManager::Data*>(rig.manager.payload(0));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->split.renderAheadThreads, c.threads) << c.setting << " on " << c.processors;
        EXPECT_EQ(d->split.keyJobWorkers, c.workers) << c.setting << " on " << c.processors;
        EXPECT_EQ(d->split.deferredPrecompute, c.deferred) << c.setting << " on " << c.processors;
        EXPECT_EQ(d->workerSlots, c.buffers) << c.setting << " on " << c.processors;
        EXPECT_EQ(d->workers.size(), size_t(c.buffers) * d->config.blockSize);
    }
}
