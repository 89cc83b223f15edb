// Voices rendered ahead with the manager's note voices, by render-ahead threads
// or by the key-job workers' background jobs: every multicore setting plays a
// pedalled passage exactly as the audio thread alone does, blocks are computed
// ahead, and switching the setting while the
// audio thread plays neither allocates nor blocks there.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eng/params/engine_event.h"
#include "eng/runtime/note_voice.h"
#include "eng/runtime/rt_manager.h"
#include "tests/support/ControlToggle.h"
#include "tests/support/PlayablePiano.h"
#include "tests/support/RtGuard.h"
#include "tests/support/StrungPiano.h"

namespace {

using kelm::EngineEvent;

constexpr uint32_t kManagerRenderAheadBlock = kelm_test::kPlayableBlock;
constexpr float kManagerRenderAheadRate = kelm_test::kPlayableRate;

struct RenderAheadPiano {
    explicit RenderAheadPiano(int multicore) : voices(64), manager(voices.pool())
    {
        voices.attach(&manager);
        params.sets.push_back(kelm_test::playablePianoParam());
        params.sets.front().render.multicoreRendering = multicore;
        manager.forceLoad(0.0f, 0.0f); // no voice is stolen for load
    }

    bool apply(int multicore, bool reset)
    {
        params.sets.front().render.multicoreRendering = multicore;
        std::vector<kelm::ModelPiano*> models{const_cast<kelm::ModelPiano*>(kelm_test::strungModel())};
        return manager.applyModel(params, models, reset);
    }

    void send(int32_t kind, int32_t number, float value)
    {
        manager.pushEvent(kelm::EventQueue::makeEvent(kind, 0, number, value, 0));
    }

    // Block b of the passage: the sustain pedal down, an eight-note chord every
    // quarter second (held for a tenth of it), the pedal up and down again once
    // in a while, so that dampers fall and rise on sounding notes.
    void events(uint32_t b)
    {
        const uint32_t quarter = uint32_t(kManagerRenderAheadRate) / kManagerRenderAheadBlock / 4;
        if (b == 0) send(EngineEvent::kSustainPedal, 64, 1.0f);
        if (b % quarter == 0)
            for (int i = 0; i < 8; ++i)
                send(EngineEvent::kNoteOn, 26 + int((b / quarter * 11 + uint32_t(i) * 9) % 76), 0.4f + 0.07f * float(i));
        if (b % quarter == quarter / 10)
            for (int i = 0; i < 8; ++i)
                send(EngineEvent::kNoteOff, 26 + int((b / quarter * 11 + uint32_t(i) * 9) % 76), 0.5f);
        if (b % (3 * quarter) == 2 * quarter) send(EngineEvent::kSustainPedal, 64, 0.0f);
        if (b % (3 * quarter) == 2 * quarter + 5) send(EngineEvent::kSustainPedal, 64, 1.0f);
    }

    kelm::NoteVoices voices;
    kelm::MidiManager manager;
    kelm::MultiRParam params;
};

struct Played {
    std::vector<float> out;
    rtguard::Counts guard;
    uint64_t renderedAhead = 0;
    int threads = 0;
    uint32_t mostVoices = 0;
};

// `blocks` internal blocks of the passage; every eighth block the audio thread
// pauses a little, as between a host's calls, so that the threads get ahead.
Played play(int multicore, uint32_t blocks)
{
    Played p;
    RenderAheadPiano piano(multicore);
    if (!piano.apply(multicore, true)) return p;
    p.out.assign(std::size_t(blocks) * 2 * kManagerRenderAheadBlock, 0.0f);
    p.guard = rtguard::measure([&] {
        for (uint32_t b = 0; b < blocks; ++b) {
            piano.events(b);
            piano.manager.process(p.out.data() + std::size_t(b) * 2 * kManagerRenderAheadBlock, 2, kManagerRenderAheadBlock, kelm::BlockInfo{});
            p.mostVoices = std::max(p.mostVoices, piano.voices.pool().activeCount());
            if (b % 8 == 7) std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    p.threads = piano.manager.renderAheadThreads().threadCount();
    p.renderedAhead = piano.manager.renderAheadThreads().renderedAhead() + piano.manager.blocksAheadOnWorkers();
    EXPECT_EQ(piano.manager.faults(), 0u);
    return p;
}

} // namespace

TEST(ManagerRenderAhead, EverySettingPlaysTheSingleThreadedPassage)
{
    ASSERT_NE(kelm_test::strungModel(), nullptr);
    const uint32_t blocks = uint32_t(kManagerRenderAheadRate) / kManagerRenderAheadBlock; // one second
    const Played serial = play(0, blocks);
    ASSERT_EQ(serial.out.size(), std::size_t(blocks) * 2 * kManagerRenderAheadBlock);
    EXPECT_TRUE(serial.guard.clean()) << serial.guard;
    EXPECT_GE(serial.mostVoices, 24u);
    const float peak = *std::max_element(serial.out.begin(), serial.out.end());
    EXPECT_GT(peak, 0.01f);

    // Render-ahead threads and key-job workers alike: every row renders into
    // buffers of its own, added up in row order, so the float sums are those of the
    // audio thread alone.
    struct Case {
        int setting;
        int threads; // render-ahead threads
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{4, 4}, Case{10, 0}, Case{21, 1}, Case{131, 1}}) {
        SCOPED_TRACE(c.setting);
        const Played threaded = play(c.setting, blocks);
        EXPECT_TRUE(threaded.guard.clean()) << threaded.guard;
        EXPECT_EQ(threaded.threads, c.threads);
        EXPECT_GT(threaded.renderedAhead, 0u); // by the threads or the workers' background jobs
        ASSERT_EQ(threaded.out.size(), serial.out.size());
        float worst = 0.0f;
        for (std::size_t i = 0; i < serial.out.size(); ++i)
            worst = std::max(worst, std::fabs(threaded.out[i] - serial.out[i]));
        EXPECT_EQ(worst, 0.0f) << "peak " << peak;
    }
}

// The control side flips the setting every 50 ms between none, render-ahead
// threads and key-job workers while the audio thread plays the passage: the
// threads stop and start under it, and it neither allocates nor blocks. Seconds:
// KELM_RENDER_AHEAD_TOGGLE_SECONDS (default 2).
TEST(ManagerRenderAhead, TogglingTheSettingKeepsTheAudioThreadClean)
{
    ASSERT_NE(kelm_test::strungModel(), nullptr);
    const double seconds = testsupport::secondsFromEnv("KELM_RENDER_AHEAD_TOGGLE_SECONDS", 2.0);

    RenderAheadPiano piano(0);
    ASSERT_TRUE(piano.apply(0, true));
    std::vector<float> out(2 * kManagerRenderAheadBlock);
    piano.manager.process(out.data(), 2, kManagerRenderAheadBlock, kelm::BlockInfo{}); // first adoption outside the measured span

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    rtguard::Counts audio;
    std::thread audioThread([&] {
        audio = rtguard::measure([&] {
            uint32_t b = 0;
            while (!stop.load(std::memory_order_acquire)) {
                piano.events(b);
                piano.manager.process(out.data(), 2, kManagerRenderAheadBlock, kelm::BlockInfo{});
                if (++b % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
                blocks.store(b, std::memory_order_release);
            }
        });
    });

    const int settings[] = {1, 0, 2, 21, 4, 10, 131, 1};
    const int switches = testsupport::changeEvery(
        std::chrono::milliseconds(50), seconds, [&](int i) { EXPECT_TRUE(piano.apply(settings[i % 8], false)); });
    stop.store(true, std::memory_order_release);
    audioThread.join();

    EXPECT_GE(switches, 2);
    EXPECT_GT(blocks.load(), 10u);
    EXPECT_GT(piano.manager.renderAheadThreads().renderedAhead(), 0u);
    EXPECT_EQ(piano.manager.faults(), 0u);
    EXPECT_TRUE(audio.clean()) << audio;
}
