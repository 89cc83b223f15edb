/*
 * Feeds the manager small 16-bit wave files from a scratch folder and checks the impulses, routes,
 * status and warnings that result. A request goes in through update; computeCount then tells
 * whether it was computed or found in the cache, while currentSet and currentInfo describe the
 * latest request. Unusable files and refused settings still give a current set, but one without
 * impulses, whereas a kind-3 request leaves no set at all.
 */
#include "rev/reverb_impulse_manager.h"

#include "bas/error.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// A file of the scratch folder by its absolute path (impulse files must be given
// absolutely, whatever NORVAK_TEST_TMP holds).
std::string inDir(const TempFolder& dir, const char* name)
{
    return std::filesystem::absolute(dir / name).string();
}

using kelm::ReverbImpulseManager;
using kelm::ReverbImpulseRequest;

// A decaying noise impulse of `frames` frames, every sample times `scale`.
std::vector<int16_t> impulse(size_t frames, uint16_t channels, int scale = 1, uint32_t seed = 5)
{
    std::vector<int16_t> v(frames * channels);
    for (size_t i = 0; i < v.size(); ++i) {
        // Wraps at 2^32 and starts from a fixed seed, so equal arguments give equal files.
        seed = seed * 1664525u + 1013904223u;
        // Falls by a factor of e every frames / 6 + 1 frames: for 4800 frames that is 801, which
        // leaves about 0.0025 at the end. All channels of a frame share the same envelope value.
        const double env = std::exp(-double(i / channels) / double(frames / 6 + 1));
        // The noise lies within -4000 to 4000. It is cut to an integer before scaling, so scale 2
        // gives exactly twice the samples of scale 1 and stays within 16 bits.
        v[i] = int16_t(scale * int(((int32_t(seed >> 16) % 8001) - 4000) * env));
    }
    return v;
}

// A valid request for an impulse file, which the tests then alter one value at a time: index 0 is
// the mix, 2 the resampling, 4 the envelope and 5 the predelay.
ReverbImpulseRequest fileRequest(const std::string& path, uint32_t channels = 2, float engineRate = 48000.0f)
{
    ReverbImpulseRequest r;
    r.params.kind = 4;
    r.params.entries.resize(1);
    r.params.entries[0].values = {0.0f, 20.0f, 1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f}; // resampling 1
    r.engineRate = engineRate;
    r.channelCount = channels;
    r.filePath = path;
    return r;
}

// A missing set gives an empty list, so a comparison fails cleanly instead of reading through
// null.
std::vector<kelm::ImpulseSet::Route> routesOf(const kelm::ImpulseSet* set)
{
    return set ? set->routes : std::vector<kelm::ImpulseSet::Route>{};
}

TEST(ReverbImpulseManager, MixAloneKeepsTheEntryAndTheCacheKeepsThree)
{
    TempFolder dir;
    const std::string file = inDir(dir, "hall.wav");
    testsupport::writeWav16(file, 48000, 1, impulse(4800, 1));
    ReverbImpulseManager m;
    ReverbImpulseRequest r = fileRequest(file);
    m.update(r);
    EXPECT_EQ(m.computeCount(), 1u);
    r.params.entries[0].values[0] = -12.0f; // mix
    // The mix does not take part in the cache lookup, so the count stays at 1.
    m.update(r);
    EXPECT_EQ(m.computeCount(), 1u);
    ASSERT_NE(m.currentSet(), nullptr);
    // The file changed on disk: a new entry.
    testsupport::writeWav16(file, 48000, 1, impulse(4000, 1));
    // The new file is also shorter, 4000 frames after 4800, so the two differ in size even if both
    // were written within the same clock tick.
    m.update(r);
    EXPECT_EQ(m.computeCount(), 2u);

    // Four distinct requests leave the last three; the first is then computed again.
    for (const float predelay : {0.01f, 0.02f, 0.03f}) {
        // Three new predelays bring the count from 2 to 5 and push the entry with predelay 0 out
        // of the cache.
        r.params.entries[0].values[5] = predelay;
        m.update(r);
    }
    EXPECT_EQ(m.computeCount(), 5u);
    EXPECT_EQ(m.entryCount(), 3u);
    r.params.entries[0].values[5] = 0.02f;
    // Predelay 0.02 is still cached, so nothing is computed; predelay 0 below is gone and costs
    // the sixth computation.
    m.update(r);
    EXPECT_EQ(m.computeCount(), 5u);
    r.params.entries[0].values[5] = 0.0f;
    m.update(r);
    EXPECT_EQ(m.computeCount(), 6u);

    // A kind-3 request leaves no current set.
    r.params.kind = 3;
    m.update(r);
    EXPECT_EQ(m.currentSet(), nullptr);
    EXPECT_EQ(m.currentInfo(), kelm::ReverbImpulseInfo{});
}

TEST(ReverbImpulseManager, TwinFilesMergeIntoFourRoutes)
{
    TempFolder dir;
    // The twins differ in length and seed; the merged result takes the longer length, 3000 frames.
    testsupport::writeWav16(inDir(dir, "room-L.wav"), 48000, 2, impulse(2000, 2, 1, 1));
    testsupport::writeWav16(inDir(dir, "room-R.wav"), 48000, 2, impulse(3000, 2, 1, 2));
    testsupport::writeWav16(inDir(dir, "mono.wav"), 48000, 1, impulse(2000, 1));
    using Route = kelm::ImpulseSet::Route;
    // Either file of the pair may be named, and both lead to the same order of routes.
    for (const char* named : {"room-L.wav", "room-R.wav"}) {
        ReverbImpulseManager m;
        m.update(fileRequest(inDir(dir, named)));
        EXPECT_TRUE(m.currentInfo().pairMerged) << named;
        EXPECT_EQ(m.currentInfo().channels, 4u);
        EXPECT_EQ(m.currentInfo().frames, 3000u);
        EXPECT_EQ(m.currentSet()->impulses.size(), 4u);
        EXPECT_EQ(routesOf(m.currentSet()),
            (std::vector<Route>{{0, 0, 0, 1.0f}, {0, 1, 1, 1.0f}, {1, 0, 2, 1.0f}, {1, 1, 3, 1.0f}}));
    }
    ReverbImpulseManager m;
    m.update(fileRequest(inDir(dir, "mono.wav")));
    EXPECT_FALSE(m.currentInfo().pairMerged);
    // Both routes carry 0 as their third number: the single impulse of the mono file serves both
    // channels.
    EXPECT_EQ(routesOf(m.currentSet()), (std::vector<Route>{{0, 0, 0, 1.0f}, {1, 1, 0, 1.0f}}));
}

// Files that cannot be used give no impulses and say why, without waiting on
// anything (a FIFO is refused at once).
TEST(ReverbImpulseManager, UnusableFilesGiveAStatusAndNoImpulses)
{
    TempFolder dir;
    testsupport::writeWav16(inDir(dir, "long.wav"), 1000, 1, std::vector<int16_t>(60500, 100));
    // 800 frames at 800 Hz last one second, so it is not the length that gets this file refused.
    testsupport::writeWav16(inDir(dir, "slow.wav"), 800, 1, std::vector<int16_t>(800, 100));
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does.
    ASSERT_EQ(::mkfifo((inDir(dir, "pipe.wav")).c_str(), 0600), 0);
    std::ofstream(inDir(dir, "text.wav")) << "not a sound file";
    struct Case {
        std::string path;
        int32_t status;
    };
    // Status 4 is for sound files that can be read but are not accepted, 3 for whatever cannot be
    // opened or read as one. The empty name stands for the folder itself.
    const Case cases[] = {{inDir(dir, "long.wav"), 4}, {inDir(dir, "slow.wav"), 4}, {inDir(dir, "pipe.wav"), 3}, {inDir(dir, "missing.wav"), 3},
        {inDir(dir, "text.wav"), 3}, {inDir(dir, ""), 3}, {"relative/hall.wav", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ReverbImpulseManager m;
        const auto start = std::chrono::steady_clock::now();
        m.update(fileRequest(c.path));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(m.currentInfo().status, c.status);
        ASSERT_NE(m.currentSet(), nullptr);
        EXPECT_TRUE(m.currentSet()->impulses.empty());
        EXPECT_TRUE(m.currentSet()->routes.empty());
    }
}

// Impulses are normalised by their loudness: a file at twice the level gives the
// same impulses; a file at 48 kHz for a 44.1 kHz engine is 0.91875 times as long.
TEST(ReverbImpulseManager, NormalisesLevelAndResamplesToTheEngineRate)
{
    TempFolder dir;
    testsupport::writeWav16(inDir(dir, "a.wav"), 48000, 1, impulse(9600, 1));
    testsupport::writeWav16(inDir(dir, "b.wav"), 48000, 1, impulse(9600, 1, 2));
    // One manager per file, so that both current sets can be held by reference at the same time.
    ReverbImpulseManager ma, mb;
    ma.update(fileRequest(inDir(dir, "a.wav"), 1));
    mb.update(fileRequest(inDir(dir, "b.wav"), 1));
    ASSERT_EQ(ma.currentSet()->impulses.size(), 1u);
    ASSERT_EQ(mb.currentSet()->impulses.size(), 1u);
    const kelm::SimdVector& a = *ma.currentSet()->impulses[0].samples;
    const kelm::SimdVector& b = *mb.currentSet()->impulses[0].samples;
    ASSERT_EQ(a.size, b.size);
    // The files hold the same noise at two levels, so only rounding may separate the normalised
    // results.
    EXPECT_LT(a.maxAbsDifference(b), 1e-6f);
    EXPECT_GT(a.peak(), 0.0f);

    ReverbImpulseManager slow;
    slow.update(fileRequest(inDir(dir, "a.wav"), 1, 44100.0f));
    ASSERT_EQ(slow.currentSet()->impulses.size(), 1u);
    const size_t frames = slow.currentSet()->impulses[0].samples->size;
    // The resampler pads its output to a multiple of 64 frames.
    EXPECT_GE(double(frames), a.size * 0.91875 - 64);
    EXPECT_LE(double(frames), a.size * 0.91875 + 64);
}

TEST(ReverbImpulseManager, RefusedRequestsGiveAnEntryWithoutImpulsesAndOneWarning)
{
    TempFolder dir;
    testsupport::writeWav16(inDir(dir, "a.wav"), 48000, 1, impulse(4800, 1));
    struct Case {
        const char* name;
        void (*change)(ReverbImpulseRequest&);
    };
    const Case cases[] = {
        {"kind 2 without a sample", [](ReverbImpulseRequest& r) { r.params.kind = 2; }},
        {"resampling 10", [](ReverbImpulseRequest& r) { r.params.entries[0].values[2] = 10.0f; }},
        {"rising envelope", [](ReverbImpulseRequest& r) { r.params.entries[0].values[4] = 3.0f; }},
        {"a synthesis description without spectra", [](ReverbImpulseRequest& r) { r.params.kind = 1; }},
        {"kind 7", [](ReverbImpulseRequest& r) { r.params.kind = 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelm::ScopedReportCapture capture;
        // Starts from a request that is valid in itself, so the warning can only stem from the one
        // value the case changes.
        ReverbImpulseRequest r = fileRequest(inDir(dir, "a.wav"));
        c.change(r);
        ReverbImpulseManager m;
        m.update(r);
        ASSERT_NE(m.currentSet(), nullptr);
        EXPECT_TRUE(m.currentSet()->impulses.empty());
        // The capture is new for each case, so exactly one report must come from this update.
        EXPECT_EQ(capture.count(), 1u);
    }
}

} // namespace
