// The manager's own key-job pool, chosen by the multicore setting: the output
// matches the single-threaded render, and switching the setting while the audio
// thread runs neither allocates nor blocks there.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ControlToggle.h"
#include "tests/support/ManagerRig.h"
#include "tests/support/RtGuard.h"

using testsupport::ManagerRig;

namespace {

// Distinct levels per voice so that a row rendered twice, or not at all, shows;
// small enough that the mix stays near 1, where summing in another order moves a
// sample by a few 1e-8 only.
void spreadLevels(ManagerRig& rig)
{
    for (uint32_t i = 0; i < rig.pool.size(); ++i) rig.voice(i)->level = 0.0005f + 0.00005f * float(i % 97);
}

std::vector<float> renderChords(int multicore)
{
    ManagerRig rig;
    rig.config.multicore = multicore;
    rig.config.processors = 8;
    spreadLevels(rig);
    EXPECT_TRUE(rig.apply());
    std::vector<float> all;
    for (int b = 0; b < 6; ++b) {
        for (int n = 0; n < 30; ++n) rig.manager.pushEvent(ManagerRig::noteOn(22 + (n * 7 + b * 3) % 86, 0.5f, n * 11));
        if (b == 3)
            for (int n = 0; n < 20; ++n) rig.manager.pushEvent(ManagerRig::noteOff(22 + n * 4, n * 5));
        rig.render(512);
        all.insert(all.end(), rig.out.begin(), rig.out.end());
    }
    return all;
}

} // namespace

TEST(ManagerMulticore, EverySettingMatchesTheSerialRender)
{
    const std::vector<float> serial = renderChords(0);
    float loudest = 0.0f;
    for (float v : serial) loudest = std::max(loudest, v);
    ASSERT_GT(loudest, 0.3f); // many voices sound at once
    struct Case {
        int setting;
        uint32_t slots; // worker buffers: key-job workers + the audio thread (+ a spare when deferring)
    };
    for (const Case c : {Case{1, 1}, Case{10, 2}, Case{21, 3}, Case{131, 5}}) {
        SCOPED_TRACE(c.setting);
        ManagerRig probe;
        probe.config.multicore = c.setting;
        probe.config.processors = 8;
        ASSERT_TRUE(probe.apply());
        probe.render(64);
        const auto* data = static_cast<const kelm::MidiManager::Data*>(probe.manager.payload(0));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->workerSlots, c.slots);

        const std::vector<float> threaded = renderChords(c.setting);
        ASSERT_EQ(threaded.size(), serial.size());
        for (std::size_t i = 0; i < serial.size(); ++i) ASSERT_NEAR(threaded[i], serial[i], 1e-6f) << i;
    }
}

// The control thread flips the setting between no workers, one and two every 50 ms
// while the audio thread plays; every switch drains the old pool and the control
// side destroys it. Seconds: KELM_MULTICORE_TOGGLE_SECONDS (default 2).
TEST(ManagerMulticore, TogglingTheSettingKeepsTheAudioThreadClean)
{
    const double seconds = testsupport::secondsFromEnv("KELM_MULTICORE_TOGGLE_SECONDS", 2.0);

    ManagerRig rig;
    rig.config.processors = 8;
    spreadLevels(rig);
    ASSERT_TRUE(rig.apply());
    rig.render(64); // first adoption outside the measured span
    const std::vector<kelm::EngineEvent> chord = [] {
        std::vector<kelm::EngineEvent> v;
        for (int n = 0; n < 24; ++n) v.push_back(ManagerRig::noteOn(24 + n * 3, 0.6f, n));
        return v;
    }();
    std::vector<float> out(256 * 2);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0}, silentBlocks{0};
    rtguard::Counts audio;
    std::thread audioThread([&] {
        audio = rtguard::measure([&] {
            kelm::BlockInfo info;
            uint64_t n = 0;
            while (!stop.load(std::memory_order_acquire)) {
                if (n % 40 == 0)
                    for (const kelm::EngineEvent& e : chord) rig.manager.pushEvent(e);
                rig.manager.process(out.data(), 2, 256, info);
                if (out[2 * 255] == 0.0f) silentBlocks.fetch_add(1, std::memory_order_relaxed);
                ++n;
                blocks.store(n, std::memory_order_release);
            }
        });
    });

    const int settings[] = {0, 10, 21, 10, 131, 0, 21};
    const int switches = testsupport::changeEvery(std::chrono::milliseconds(50), seconds, [&](int i) {
        rig.config.multicore = settings[i % 7];
        EXPECT_TRUE(rig.apply());
    });
    stop.store(true, std::memory_order_release);
    audioThread.join();

    EXPECT_GE(switches, 2);
    EXPECT_GT(blocks.load(), 10u);
    EXPECT_EQ(silentBlocks.load(), 0u); // the chord sounds throughout
    EXPECT_EQ(rig.manager.faults(), 0u);
    EXPECT_TRUE(audio.clean()) << audio;
}
