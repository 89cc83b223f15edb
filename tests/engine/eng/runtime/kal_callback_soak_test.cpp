// An engine instance driven from three threads at once, as a host does: the
// render thread renders and plays notes and reads and writes public values, the
// control thread saves and restores states, changes the temperament, values and
// the channel count, and the piano's worker rebuilds the model meanwhile. Run
// under ThreadSanitizer; NORVAK_SOAK_SECONDS sets the duration (2 s by default).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/engine/eng/runtime/entry_fixture.h"

namespace kelm::test {
namespace {

using EntrySoak = EntryFixture;

double soakSeconds()
{
    const char* text = std::getenv("NORVAK_SOAK_SECONDS");
    const double seconds = text ? std::atof(text) : 0.0;
    return seconds > 0.0 ? seconds : 2.0;
}

TEST_F(EntrySoak, RenderControlAndWorkerThreadsTogether)
{
    KEPlugEngine* e = startWithInstance();
    ASSERT_NE(e, nullptr);
    StandInPiano::last()->rebuildTime = std::chrono::microseconds(500);
    const std::vector<uint8_t> saved = state(e);
    ASSERT_FALSE(saved.empty());
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<unsigned> blocks{0};

    std::thread renderer([&] {
        float buffers[5][64];
        float* channels[5] = {buffers[0], buffers[1], buffers[2], buffers[3], buffers[4]};
        unsigned n = 0;
        while (!stop.load()) {
            KalRequest r = blankRequest();
            r.a = 36 + int(n % 48);
            r.value = 0.6f;
            if (kal_callback(n % 2 ? ':' : '9', e, &r) != 0) failures.fetch_add(1);
            KalRequest p = blankRequest();
            p.a = int(n % 3) == 0 ? 0 : 8;
            if (kal_callback('1', e, &p) < 0) failures.fetch_add(1);
            p.value = p.a == 0 ? float(n % 2) : -10.0f - float(n % 5);
            if (kal_callback('2', e, &p) < 0) failures.fetch_add(1);
            KalRequest q = blankRequest();
            q.data.set(channels);
            q.a = 64;
            q.b = 1;
            if (kal_callback(';', e, &q) != 0) failures.fetch_add(1);
            blocks.fetch_add(1);
            ++n;
        }
    });
    std::thread control([&] {
        unsigned n = 0;
        while (!stop.load()) {
            switch (n % 5) {
            case 0:
                if (restore(e, saved) != 0) failures.fetch_add(1);
                break;
            case 1:
                if (state(e).empty()) failures.fetch_add(1);
                break;
            case 2: {
                KalRequest r = blankRequest();
                r.data.set(const_cast<char*>(n % 2 ? "zarlino" : "equal"));
                if (kal_callback('3', e, &r) != 0) failures.fetch_add(1);
                break;
            }
            case 3:
                if (setParam(e, 9, 1, float(n % 7) / 7.0f) != 1) failures.fetch_add(1);
                break;
            default:
                if (n % 20 == 4 && prepare(e, 48000, 1 + int(n % 5)) != 0) failures.fetch_add(1);
                break;
            }
            ++n;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(soakSeconds()));
    stop.store(true);
    renderer.join();
    control.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(blocks.load(), 0u);
    EXPECT_GT(StandInPiano::last()->adoptions(), 1u);
    finish(e);
}

} // namespace
} // namespace kelm::test
