#include "rev/room_reverb.h"

#include "bas/error.h"
#include "dsp/interleaved_sample_data.h"
#include "eng/params/param.h"
#include "eng/storage/samples_manager.h"
#include "tests/support/HandOverRig.h"
#include "tests/support/RtGuard.h"
#include "tests/support/Schroeder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A file of the scratch folder by its absolute path (impulse files must be given
// absolutely, whatever NORVAK_TEST_TMP holds).
std::string absoluteIn(const TempFolder& dir, const char* name)
{
    return std::filesystem::absolute(dir / name).string();
}

using kelm::AlgoReverbNetwork;
using kelm::RoomParams;
using kelm::RoomReverb;
using kelm::RoomReverbSettings;
using kelm::SamplesChunk;

constexpr float kRoomReverbRate = 48000.0f;
constexpr uint32_t kRoomReverbBlock = 256;
constexpr double kRoomReverbPi = 3.14159265358979323846;

// The mean of |c + a cos t| over [0, pi] by the midpoint rule.
double numericPickup(double a)
{
    const int n = 200000;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += std::fabs(1.0 - a + a * std::cos((i + 0.5) * kRoomReverbPi / n));
    return sum / n;
}

TEST(RoomReverbGains, MeanPickupMatchesNumericIntegration)
{
    EXPECT_DOUBLE_EQ(kelm::meanPickup(0.0), 1.0);
    EXPECT_NEAR(kelm::meanPickup(1.0), 2.0 / kRoomReverbPi, 1e-15);
    for (double a : {0.1, 0.25, 0.5, 0.6, 0.75, 0.9, 1.3, -0.2})
        EXPECT_NEAR(kelm::meanPickup(a), numericPickup(a), 1e-8) << "a = " << a;
}

TEST(RoomReverbGains, DryAndWetFollowTheClosedForm)
{
    kelm::RoomGainInputs in;
    in.sendLevels = {0.5f, 2.0f, 1.0f};
    in.pickupPatterns = {0.0, 1.0, 0.5};
    in.dryCompensation = 0.3f;
    in.mixDb = -6.0f;
    in.reverbOn = true;
    std::vector<float> wet, dry;
    for (const bool normalised : {false, true}) {
        in.normalisedLevels = normalised;
        kelm::roomReverbGains(in, wet, dry);
        const double L = std::pow(10.0, -6.0 / 20.0);
        const double f[3] = {1.0, 2.0 / kRoomReverbPi, 0.5};
        for (size_t i = 0; i < 3; ++i) {
            const double g = in.sendLevels[i], m = g * L * f[i];
            double d = (m * 0.3 + 1.0) / ((m + 1.0) * std::sqrt(m * m + 1.0)), w = d * m;
            if (!normalised) d /= g, w /= g;
            EXPECT_NEAR(dry[i], d, 1e-6 * d) << i;
            EXPECT_NEAR(wet[i], w, 1e-6 * w) << i;
        }
    }
    // With b = 1 the law keeps constant power; uniform levels take the smallest.
    in.dryCompensation = 1.0f;
    in.uniformLevels = true;
    in.normalisedLevels = false;
    kelm::roomReverbGains(in, wet, dry);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(dry[i] * dry[i] + wet[i] * wet[i], 1.0, 1e-6);
    const double m = 0.5 * std::pow(10.0, -6.0 / 20.0) * 0.5; // smallest level, pattern 0.5
    EXPECT_NEAR(wet[2], m / std::sqrt(m * m + 1.0), 1e-6);
}

// A send level that is not a number or not above 1e-6 sends nothing to the room
// and leaves the dry signal at unit gain; the mix at -50 dB or off sends nothing.
TEST(RoomReverbGains, NoSendGivesDryOnly)
{
    kelm::RoomGainInputs in;
    in.sendLevels = {0.0f, std::nanf(""), 1e-7f, INFINITY, 1.0f};
    in.pickupPatterns.assign(5, 0.0);
    in.dryCompensation = 0.5f;
    in.reverbOn = true;
    std::vector<float> wet, dry;
    kelm::roomReverbGains(in, wet, dry);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(wet[i], 0.0f) << i;
        EXPECT_EQ(dry[i], 1.0f) << i;
    }
    EXPECT_GT(wet[4], 0.0f);
    for (const auto& [on, mix] : {std::pair{true, -50.0f}, std::pair{false, 0.0f}}) {
        in.reverbOn = on;
        in.mixDb = mix;
        kelm::roomReverbGains(in, wet, dry);
        EXPECT_EQ(wet[4], 0.0f);
        EXPECT_EQ(dry[4], 1.0f);
    }
}

// A hand-built room record: three early reflections per channel, four combs, two
// all-passes, no FIR.
RoomParams room()
{
    RoomParams r;
    r.values = {0.8f, 0.4f, 0.0f, 0.5f}; // output scale, spread, unread, decay exponent
    r.lists1 = {{0.1f, 0.9f, 0.45f}, {0.3f, 0.7f, 1.0f}};
    r.lists2 = {{0.0297f, 0.0371f, 0.0411f, 0.0437f}, {0.0301f, 0.0353f, 0.0419f, 0.0449f}};
    r.list1 = {0.005f, 0.0017f};
    r.list2 = {0.7f, 0.7f};
    return r;
}

TEST(AlgoReverbNetwork, EarlyTapsLieAtTheirDistancesWithAlternatingSigns)
{
    const float e = 20.0f;
    std::string fault;
    testing::internal::CaptureStderr();
    auto net = AlgoReverbNetwork::build(room(), e, 1.0f, kRoomReverbRate, kRoomReverbBlock, 2, fault);
    // Every build names its room on the diagnostic stream.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AlgoReverb: room_size=20\n");
    ASSERT_TRUE(net) << fault;
    // Channel 0: distances e (c + (1 - c) v), nearest first.
    const double c = 0.4;
    std::vector<double> dist;
    for (double v : {0.1, 0.45, 0.9}) dist.push_back(e * (c + (1 - c) * v));
    const auto& taps = net->earlyTaps[0];
    ASSERT_EQ(taps.delays.size(), 3u);
    for (size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(taps.delays[j], uint32_t(std::ceil(kRoomReverbRate * dist[j] / 340.0))) << j;
        EXPECT_FLOAT_EQ(taps.gains[j], float((j % 2 ? 1.0 : -1.0) / dist[j])) << j;
    }
    EXPECT_FLOAT_EQ(net->outputGains[0], float(0.8 * dist[0]));

    // An impulse comes out at the tap delays with gain x output gain, before the
    // line's tail begins.
    SamplesChunk in(2, kRoomReverbBlock), wet(2, kRoomReverbBlock);
    std::vector<float> y;
    for (int b = 0; b < 20; ++b) {
        in.clear();
        if (b == 0) in.channel(0)[0] = 1.0f;
        net->process(in, wet);
        y.insert(y.end(), wet.channel(0), wet.channel(0) + kRoomReverbBlock);
    }
    for (size_t j = 0; j < 3; ++j)
        EXPECT_NEAR(y[taps.delays[j]], taps.gains[j] * net->outputGains[0], 1e-6) << j;
    for (size_t n = 0; n < taps.delays[2]; ++n) {
        if (n != taps.delays[0] && n != taps.delays[1]) {
            ASSERT_NEAR(y[n], 0.0f, 1e-9) << n;
        }
    }
}

TEST(AlgoReverbNetwork, MeasuredDecayFollowsTheRoomLaw)
{
    for (const float e : {10.0f, 21.0f, 42.0f}) {
        for (const float d : {1.0f, 2.0f}) {
            const double want = AlgoReverbNetwork::t60(room(), e, d);
            EXPECT_NEAR(want, std::min(d * std::pow(2.0 * e / 42.0, 0.5), 12.0), 1e-6);
            std::string fault;
            auto net = AlgoReverbNetwork::build(room(), e, d, kRoomReverbRate, kRoomReverbBlock, 1, fault);
            ASSERT_TRUE(net) << fault;
            SamplesChunk in(1, kRoomReverbBlock), wet(1, kRoomReverbBlock);
            std::vector<float> y;
            const size_t blocks = size_t(1.6 * want * kRoomReverbRate / kRoomReverbBlock) + 4;
            for (size_t b = 0; b < blocks; ++b) {
                in.clear();
                if (b == 0) in.channel(0)[0] = 1.0f;
                net->process(in, wet);
                y.insert(y.end(), wet.channel(0), wet.channel(0) + kRoomReverbBlock);
            }
            EXPECT_NEAR([&] {
                return testsupport::bandT60(y, kRoomReverbRate);
            }(),
                want, 0.15 * want)
                << "room " << e << " m, decay " << d << " s";
        }
    }
    EXPECT_EQ(AlgoReverbNetwork::t60(room(), 1000.0f, 10.0f), 12.0);
}

RoomReverbSettings settings(float roomSize = 20.0f, float wet = 0.5f)
{
    RoomReverbSettings s;
    s.params.kind = 3;
    s.params.room = room();
    s.params.entries.resize(1);
    s.params.entries[0].values[1] = roomSize;
    s.params.entries[0].values[3] = 1.5f;
    s.enabled = true;
    s.blockSize = kRoomReverbBlock;
    s.channelCount = 2;
    s.wetGains = {wet, wet};
    s.dryGains = {1.0f, 1.0f};
    return s;
}

// Renders `blocks` blocks of an impulse (block 0) through the room reverb; the
// callback may change settings before a block.
template <class Before>
std::vector<float> render(testsupport::HandOverRig& rig, RoomReverb& r, size_t blocks, Before&& before)
{
    SamplesChunk block(2, kRoomReverbBlock);
    std::vector<float> y;
    for (size_t b = 0; b < blocks; ++b) {
        before(b);
        block.clear();
        if (b == 0) block.channel(0)[0] = block.channel(1)[0] = 1.0f;
        rig.block([&] { r.beginBlock(); }, [&] { r.process(block); });
        y.insert(y.end(), block.channel(0), block.channel(0) + kRoomReverbBlock);
    }
    return y;
}

// A change of send levels alone keeps the running network: the tail goes on,
// scaled, where a rebuilt network would start from silence.
TEST(RoomReverb, SendLevelChangeKeepsTheTail)
{
    testsupport::HandOverRig rigA, rigB;
    RoomReverb a(&rigA.context, nullptr), b(&rigB.context, nullptr);
    ASSERT_TRUE(rigA.publish([&] { EXPECT_TRUE(a.update(settings(), kRoomReverbRate)); }));
    ASSERT_TRUE(rigB.publish([&] { EXPECT_TRUE(b.update(settings(), kRoomReverbRate)); }));
    const std::vector<float> changed = render(rigA, a, 40, [&](size_t n) {
        if (n == 20) {
            ASSERT_TRUE(rigA.publish([&] { EXPECT_TRUE(a.update(settings(20.0f, 0.25f), kRoomReverbRate)); }));
        }
    });
    const std::vector<float> plain = render(rigB, b, 40, [](size_t) {});
    double tail = 0.0, error = 0.0;
    for (size_t n = 22 * kRoomReverbBlock; n < 40 * kRoomReverbBlock; ++n) {
        tail += plain[n] * plain[n];
        error += std::pow(changed[n] - 0.5 * plain[n], 2);
    }
    EXPECT_GT(tail, 1e-6);
    EXPECT_LT(error, 1e-10 * tail);
}

TEST(RoomReverb, UnchangedSettingsPlaceNoPayloadAndOthersRebuild)
{
    testsupport::HandOverRig rig;
    RoomReverb r(&rig.context, nullptr);
    ASSERT_TRUE(rig.publish([&] { EXPECT_TRUE(r.update(settings(), kRoomReverbRate)); }));
    ASSERT_TRUE(rig.publish([&] { EXPECT_FALSE(r.update(settings(), kRoomReverbRate)); }));
    // A new room size rebuilds: the tail restarts from silence.
    const std::vector<float> y = render(rig, r, 12, [&](size_t n) {
        if (n == 10) {
            ASSERT_TRUE(rig.publish([&] { EXPECT_TRUE(r.update(settings(30.0f), kRoomReverbRate)); }));
        }
    });
    float late = 0.0f;
    for (size_t n = 11 * kRoomReverbBlock; n < 12 * kRoomReverbBlock; ++n) late = std::max(late, std::fabs(y[n]));
    EXPECT_LT(late, 1e-12f); // only the denormal guard
}

// Records and settings that cannot make a network: the payload has none, the
// block keeps only its dry part, and one warning is given.
TEST(RoomReverb, UnbuildableNetworkRunsDryWithOneWarning)
{
    struct Case {
        const char* name;
        void (*change)(RoomReverbSettings&);
    };
    const Case cases[] = {
        {"no early tables", [](RoomReverbSettings& s) { s.params.room.lists1.clear(); }},
        {"no comb tables", [](RoomReverbSettings& s) { s.params.room.lists2.clear(); }},
        {"an empty comb table", [](RoomReverbSettings& s) { s.params.room.lists2[1].clear(); }},
        {"room size 0 at a reflection of distance 0",
            [](RoomReverbSettings& s) {
                s.params.entries[0].values[1] = 0.0f;
                s.params.room.values[1] = 0.0f;
                s.params.room.lists1 = {{0.0f}};
            }},
        {"room size NaN", [](RoomReverbSettings& s) { s.params.entries[0].values[1] = std::nanf(""); }},
        {"all-pass lists of two lengths", [](RoomReverbSettings& s) { s.params.room.list2.pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelm::ScopedReportCapture capture;
        testsupport::HandOverRig rig;
        RoomReverb r(&rig.context, nullptr);
        RoomReverbSettings s = settings();
        s.dryGains = {0.5f, 0.5f};
        c.change(s);
        ASSERT_TRUE(rig.publish([&] { EXPECT_TRUE(r.update(s, kRoomReverbRate)); }));
        const std::vector<float> y = render(rig, r, 4, [](size_t) {});
        EXPECT_FLOAT_EQ(y[0], 0.5f);
        for (size_t n = 1; n < y.size(); ++n) ASSERT_EQ(y[n], 0.0f) << n;
        EXPECT_EQ(capture.count(), 1u);
    }
}

// Settings the reverb cannot run keep the last payload, with a warning.
TEST(RoomReverb, RefusedSettingsKeepTheLastPayload)
{
    testsupport::HandOverRig rig;
    RoomReverb r(&rig.context, nullptr);
    ASSERT_TRUE(rig.publish([&] { EXPECT_TRUE(r.update(settings(), kRoomReverbRate)); }));
    const kelm::RtUpdatable::Payload* last = r.lastPayload();
    struct Case {
        const char* name;
        void (*change)(RoomReverbSettings&);
    };
    const Case cases[] = {
        {"block 12", [](RoomReverbSettings& s) { s.blockSize = 12; }},
        {"block 1024", [](RoomReverbSettings& s) { s.blockSize = 1024; }},
        {"block 0", [](RoomReverbSettings& s) { s.blockSize = 0; }},
        {"three gains for two channels", [](RoomReverbSettings& s) { s.wetGains.push_back(1.0f); }},
        {"a gain that is not a number", [](RoomReverbSettings& s) { s.dryGains[1] = std::nanf(""); }},
        {"nine channels", [](RoomReverbSettings& s) {
             s.channelCount = 9;
             s.wetGains.assign(9, 0.5f);
             s.dryGains.assign(9, 1.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelm::ScopedReportCapture capture;
        RoomReverbSettings s = settings(25.0f);
        c.change(s);
        ASSERT_TRUE(rig.publish([&] { EXPECT_FALSE(r.update(s, kRoomReverbRate)); }));
        EXPECT_EQ(r.lastPayload(), last);
        EXPECT_TRUE(capture.has(kelm::kReportWarning, "rvRm"));
    }
}

// The convolved kinds run through the convolver route: a one-tap impulse per
// channel delays the wet signal by its tap.
TEST(RoomReverb, ConvolverRouteRendersTheImpulseSet)
{
    auto convolver = kelm::makeFftRoomConvolver();
    testsupport::HandOverRig rig;
    RoomReverb r(&rig.context, convolver.get());
    kelm::ImpulseSet set;
    for (uint64_t ch = 0; ch < 2; ++ch) {
        auto ir = std::make_shared<kelm::SimdVector>(4096);
        ir->fill(0.0f);
        ir->data[ch == 0 ? 300 : 1000] = 1.0f;
        set.addImpulse(ir);
        set.addRoute(ch, ch, ch, 1.0f);
    }
    RoomReverbSettings s = settings();
    s.params.kind = 4;
    s.dryGains = {0.25f, 0.25f};
    ASSERT_TRUE(rig.publish([&] { EXPECT_TRUE(r.update(s, kRoomReverbRate, &set)); }));
    const std::vector<float> y = render(rig, r, 4, [](size_t) {});
    for (size_t n = 0; n < y.size(); ++n) ASSERT_NEAR(y[n], n == 0 ? 0.25f : n == 300 ? 0.5f
                                                                                      : 0.0f,
                                              1e-5)
        << n;
}

// A user's impulse file reaches the convolver through the reverb's own impulse
// cache: a file holding one spike delays the wet signal by the spike's position.
TEST(RoomReverb, UserFileReachesTheConvolverThroughTheImpulseCache)
{
    TempFolder dir;
    std::vector<int16_t> spike(1000, 0);
    spike[200] = 12000;
    testsupport::writeWav16(absoluteIn(dir, "spike.wav"), 48000, 1, spike);
    auto convolver = kelm::makeFftRoomConvolver();
    testsupport::HandOverRig rig;
    RoomReverb r(&rig.context, convolver.get());
    RoomReverbSettings s = settings();
    s.params.kind = 4;
    s.params.entries[0].values[2] = 1.0f; // no resampling
    s.filePath = absoluteIn(dir, "spike.wav");
    s.dryGains = {0.0f, 0.0f};
    ASSERT_TRUE(rig.publish([&] { EXPECT_TRUE(r.update(s, kRoomReverbRate)); }));
    EXPECT_EQ(r.impulses.currentInfo().status, 2);
    const std::vector<float> y = render(rig, r, 4, [](size_t) {});
    size_t peak = 0;
    for (size_t n = 0; n < y.size(); ++n)
        if (std::fabs(y[n]) > std::fabs(y[peak])) peak = n;
    EXPECT_EQ(peak, 200u);
    EXPECT_GT(y[200], 0.0f);
}

TEST(RoomReverb, AudioSideAllocatesNothingAndTakesNoLock)
{
    auto convolver = kelm::makeFftRoomConvolver();
    for (const int kind : {3, 4}) {
        SCOPED_TRACE(kind);
        testsupport::HandOverRig rig;
        RoomReverb r(&rig.context, convolver.get());
        kelm::ImpulseSet set;
        auto ir = std::make_shared<kelm::SimdVector>(8192);
        ir->fill(0.001f);
        set.addImpulse(ir);
        set.addRoute(0, 0, 0, 1.0f);
        set.addRoute(1, 1, 0, 1.0f);
        RoomReverbSettings s = settings();
        s.params.kind = kind;
        ASSERT_TRUE(rig.publish([&] { r.update(s, kRoomReverbRate, &set); }));
        SamplesChunk block(2, kRoomReverbBlock);
        block.clear();
        RoomReverbSettings quieter = s;
        quieter.wetGains = {0.3f, 0.3f};
        rtguard::Counts audio;
        for (int b = 0; b < 40; ++b) {
            if (b == 10) {
                ASSERT_TRUE(rig.publish([&] { EXPECT_TRUE(r.update(quieter, kRoomReverbRate, &set)); }));
            }
            if (b == 20) r.resetPending = true;
            block.channel(0)[0] = 1.0f;
            const rtguard::Counts c = rtguard::measure([&] { rig.block([&] { r.beginBlock(); }, [&] { r.process(block); }); });
            audio.allocations += c.allocations;
            audio.frees += c.frees;
            audio.blockingWaits += c.blockingWaits;
        }
        EXPECT_TRUE(audio.clean()) << audio;
    }
}

// ---- The room of a sound: the user's reverb values reach the room -----------------

// The room a sound's settings build, at the user's values (as `turn` leaves
// them), two channels sent at level 1: the wet response to an impulse on
// both channels, channel 0, `seconds` long.
std::vector<float> wetResponse(const kelm::ReverbParams& record, const std::function<void(kelm::ReverbSettings&)>& turn,
    double seconds, const kelm::SampleSet* samples = nullptr)
{
    kelm::InstrumentData inst;
    kelm::RParam p;
    p.instrument = &inst;
    p.reverb = &record;
    turn(p.user.reverb);
    const std::vector<float> levels{1.0f, 1.0f};
    RoomReverbSettings s = kelm::makeRoomReverbSettings(p, levels, samples, 2);
    s.blockSize = kRoomReverbBlock;
    auto convolver = kelm::makeFftRoomConvolver();
    testsupport::HandOverRig rig;
    RoomReverb r(&rig.context, convolver.get());
    EXPECT_TRUE(rig.publish([&] { EXPECT_TRUE(r.update(s, kRoomReverbRate)); }));
    std::vector<float> y = render(rig, r, size_t(seconds * kRoomReverbRate / kRoomReverbBlock) + 1, [](size_t) {});
    y[0] -= s.dryGains[0];
    for (float& v : y) v /= s.wetGains[0];
    return y;
}

// The first sample above a thousandth of the peak, in seconds.
double onsetSeconds(const std::vector<float>& y)
{
    float peak = 0.0f;
    for (float v : y) peak = std::max(peak, std::fabs(v));
    for (size_t n = 0; n < y.size(); ++n)
        if (std::fabs(y[n]) > 1e-3f * peak) return double(n) / kRoomReverbRate;
    return -1.0;
}

double t60Seconds(const std::vector<float>& y) { return testsupport::schroederT60(y.data(), y.size(), kRoomReverbRate); }

double bandT60Seconds(const std::vector<float>& y) { return testsupport::bandT60(y, kRoomReverbRate); }

// A synthesised room (kind 1): a flat spectrum falling 60 dB in 1 s at the
// reference duration 1 s and dimension 34 m, its tail one room crossing late
// (0.1 s), the tone lengthening every band alike, and one late reflection at
// 0.5 s well above the tail.
kelm::ReverbParams synthRoom()
{
    auto flat = [](float v) { return kelm::InterpolatedData(0.0f, v, 10000.0f, v, 24000.0f, v); };
    kelm::ReverbParams r;
    r.kind = 1;
    r.factor = 0.5f;
    kelm::ImpulseSynthParams& p = r.synth;
    p.value3 = kRoomReverbRate;
    p.value1 = 1.0f; // reference duration, s
    p.value2 = 34.0f; // reference dimension
    p.value4 = 1.0f; // tail onset, room crossings
    p.profileSets.resize(1);
    p.profileSets[0].push_back({0.0f, flat(0.0f)});
    p.profileSets[0].push_back({1.0f, flat(-60.0f)});
    p.shape.curve = flat(1.0f); // tone decay weight
    kelm::SynthCurveSet tap;
    tap.list1 = {0.5f}; // time, s
    tap.list2 = {0.0722f * 0.3f}; // gain: 0.3 at 0 dB early level
    tap.list3 = {0.0f};
    tap.list4 = {0.0f};
    tap.list5 = {0.0f};
    tap.list6 = {1.0f}; // late: after the tail's filtering
    tap.curves = {flat(0.0f)};
    p.curveSets = {tap};
    return r;
}

// The late reflection's sample against the tail's RMS around it.
double tapToTail(const std::vector<float>& y)
{
    const size_t tap = 23999; // round(0.5 s x rate) - 1
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = tap - 2400; i < tap + 2400; ++i)
        if (i != tap) sum += double(y[i]) * y[i], ++n;
    return std::fabs(y[tap]) / std::sqrt(sum / double(n));
}

kelm::ReverbParams algoRoom()
{
    kelm::ReverbParams r;
    r.kind = 3;
    r.factor = 0.5f;
    r.room = room();
    return r;
}

// A room convolving with the user's impulse file (kind 4) or the instrument's
// impulse item (kind 2).
kelm::ReverbParams sampledRoom(int kind)
{
    kelm::ReverbParams r;
    r.kind = kind;
    r.factor = 0.5f;
    return r;
}

// Each user reverb value moves what the law ties it to, measured on the room's
// wet response against the same room at the default values (room 10 m,
// duration 1 s, the rest neutral; the synthesis at its reference dimension):
// the decay time, the onset of the tail or a reflection's level.
TEST(RoomOfASound, EveryUserReverbValueActsOnTheRoom)
{
    // A user file: noise decaying 60 dB in 1 s, from 20 ms on.
    TempFolder dir;
    const std::string file = absoluteIn(dir, "hall.wav");
    {
        std::vector<int16_t> v(72000, 0);
        uint32_t seed = 7;
        for (size_t i = 960; i < v.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double env = std::pow(10.0, -3.0 * double(i - 960) / kRoomReverbRate);
            v[i] = int16_t(((int32_t(seed >> 16) % 8001) - 4000) * 7 * env);
        }
        testsupport::writeWav16(file, 48000, 1, v);
    }
    enum Measure { kT60,
        kBandT60,
        kOnset,
        kTap };
    struct Case {
        const char* name;
        kelm::ReverbParams record;
        std::function<void(kelm::ReverbSettings&)> turn;
        Measure measure;
        double ratio; // turned / default
        double seconds;
    };
    // T60 = d (2e/42)^0.5 for the network; the synthesis stretches its decay
    // by duration / reference and by 1 + tone, starts its tail dimension / 340 s
    // late and after the pre-delay, and raises its reflections by the early
    // level; a file's decay steepens by the envelope and lengthens with the
    // resampling factor.
    const Case cases[] = {
        {"network duration 1 -> 2.5 s", algoRoom(), [](auto& r) { r.duration = 2.5f; }, kBandT60, 2.5, 3.0},
        {"network room 10 -> 20 m: decay", algoRoom(), [](auto& r) { r.roomDimensions = 20.0f; }, kBandT60,
            std::sqrt(2.0), 3.0},
        {"network room 10 -> 40 m: first reflection", algoRoom(), [](auto& r) { r.roomDimensions = 40.0f; }, kOnset,
            4.0, 0.3},
        {"synthesis duration 1 -> 2 s", synthRoom(), [](auto& r) { r.duration = 2.0f; }, kT60, 2.0, 2.5},
        {"synthesis tone 0 -> 1", synthRoom(), [](auto& r) { r.tone = 1.0f; }, kT60, 2.0, 2.5},
        {"synthesis dimension 34 -> 68", synthRoom(), [](auto& r) { r.roomDimensions = 68.0f; }, kOnset, 2.0, 0.5},
        {"synthesis pre-delay 0 -> 50 ms", synthRoom(), [](auto& r) { r.preDelay = 0.05f; }, kOnset, 1.5, 0.5},
        {"synthesis early reflections 0 -> +12 dB", synthRoom(), [](auto& r) { r.earlyReflections = 12.0f; }, kTap,
            std::pow(10.0, 12.0 / 20.0), 0.6},
        {"file pre-delay 0 -> 50 ms", sampledRoom(4), [](auto& r) { r.preDelay = 0.05f; }, kOnset, 3.5, 0.3},
        {"file envelope 0 -> -30 dB/s", sampledRoom(4), [](auto& r) { r.envelope = -30.0f; }, kT60, 60.0 / 90.0, 1.6},
        {"file resampling 1 -> 2", sampledRoom(4), [](auto& r) { r.resampling = 2.0f; }, kT60, 2.0, 3.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file room reads the user's file; the synthesis starts from its
        // reference dimension.
        const auto base = [&](kelm::ReverbSettings& r) {
            if (c.record.kind == 4) r.reverbComment = file;
            if (c.record.kind == 1) r.roomDimensions = 34.0f;
        };
        const std::vector<float> before = wetResponse(c.record, base, c.seconds);
        const std::vector<float> after = wetResponse(
            c.record,
            [&](kelm::ReverbSettings& r) {
                base(r);
                c.turn(r);
            },
            c.seconds);
        auto measure = [&](const std::vector<float>& y) {
            switch (c.measure) {
            case kT60: return t60Seconds(y);
            case kBandT60: return bandT60Seconds(y);
            case kOnset: return onsetSeconds(y);
            case kTap: return tapToTail(y);
            }
            return 0.0;
        };
        const double a = measure(before), b = measure(after);
        ASSERT_GT(a, 0.0);
        const double tolerance = c.measure == kOnset ? 0.02 : 0.12;
        EXPECT_NEAR(b / a, c.ratio, tolerance * c.ratio) << "default " << a << ", turned " << b;
    }
}

// The instrument's impulse item (kind 2) is the room: a spike at 300 frames in
// channel 0 (and 700 in channel 1) is heard there.
TEST(RoomOfASound, BankItemIsConvolved)
{
    kelm::InterleavedSampleData item;
    item.sampleRate = kRoomReverbRate;
    item.channelCount = 2;
    item.samples.resize(2 * 2000);
    item.samples.fill(0.0f);
    item.samples.data[2 * 300] = 1.0f;
    item.samples.data[2 * 700 + 1] = 1.0f;
    kelm::SampleSet set;
    set.rate = kRoomReverbRate;
    set.items.push_back({6, 0, false, {}, &item});
    const std::vector<float> y = wetResponse(
        sampledRoom(2), [](auto&) {}, 0.05, &set);
    size_t peak = 0;
    for (size_t n = 0; n < y.size(); ++n)
        if (std::fabs(y[n]) > std::fabs(y[peak])) peak = n;
    EXPECT_EQ(peak, 300u);
    EXPECT_GT(y[300], 0.0f);
    // Without the item the room has nothing to convolve.
    const std::vector<float> none = wetResponse(
        sampledRoom(2), [](auto&) {}, 0.05);
    for (size_t n = 0; n < none.size(); ++n) ASSERT_EQ(none[n], 0.0f) << n;
}

// A turn of the mix alone (with new send levels) keeps the room's tail and its
// impulses: after it the tail goes on at the new wet gain, where a rebuilt room
// would start from silence.
TEST(RoomOfASound, MixTurnKeepsTheTail)
{
    TempFolder dir;
    const std::string file = absoluteIn(dir, "spike.wav");
    {
        std::vector<int16_t> v(24000, 0);
        for (size_t i = 100; i < v.size(); i += 997) v[i] = int16_t(12000 - int(i / 2));
        testsupport::writeWav16(file, 48000, 1, v);
    }
    for (const int kind : {3, 4}) {
        SCOPED_TRACE(kind);
        const kelm::ReverbParams record = kind == 3 ? algoRoom() : sampledRoom(4);
        kelm::InstrumentData inst;
        kelm::RParam p;
        p.instrument = &inst;
        p.reverb = &record;
        p.user.reverb.reverbComment = file;
        p.user.reverb.mix = -6.0f;
        const std::vector<float> levels{1.0f, 1.0f}, louder{2.0f, 2.0f};
        RoomReverbSettings s = kelm::makeRoomReverbSettings(p, levels, nullptr, 2);
        s.blockSize = kRoomReverbBlock;
        p.user.reverb.mix = -12.0f;
        RoomReverbSettings turned = kelm::makeRoomReverbSettings(p, louder, nullptr, 2);
        turned.blockSize = kRoomReverbBlock;
        ASSERT_NE(turned.wetGains, s.wetGains);

        auto convolver = kelm::makeFftRoomConvolver();
        testsupport::HandOverRig rigA, rigB;
        RoomReverb a(&rigA.context, convolver.get()), b(&rigB.context, convolver.get());
        ASSERT_TRUE(rigA.publish([&] { EXPECT_TRUE(a.update(s, kRoomReverbRate)); }));
        ASSERT_TRUE(rigB.publish([&] { EXPECT_TRUE(b.update(s, kRoomReverbRate)); }));
        const size_t computed = a.impulses.computeCount();
        const std::vector<float> changed = render(rigA, a, 40, [&](size_t n) {
            if (n == 20) {
                ASSERT_TRUE(rigA.publish([&] { EXPECT_TRUE(a.update(turned, kRoomReverbRate)); }));
            }
        });
        EXPECT_EQ(a.impulses.computeCount(), computed);
        const std::vector<float> plain = render(rigB, b, 40, [](size_t) {});
        const double ratio = turned.wetGains[0] / s.wetGains[0];
        double tail = 0.0, error = 0.0;
        for (size_t n = 22 * kRoomReverbBlock; n < 40 * kRoomReverbBlock; ++n) {
            tail += plain[n] * plain[n];
            error += std::pow(changed[n] - ratio * plain[n], 2);
        }
        EXPECT_GT(tail, 1e-6);
        EXPECT_LT(error, 1e-8 * tail * ratio * ratio);
    }
}

// The gains follow the law from the cabinet's send levels and each channel's
// microphone pattern: a figure-of-eight picks up 2/pi of an omni; the
// instrument's uniform levels take the smallest level and normalise; the user
// microphones with level compensation normalise.
TEST(RoomOfASound, GainsFollowSendLevelsAndPickups)
{
    const kelm::ReverbParams record = algoRoom();
    struct Case {
        const char* name;
        int32_t micModel;
        bool uniform;
        std::vector<float> levels; // send levels given
        double pickup; // mean pickup of the pattern
        std::vector<double> g; // levels the law takes
        bool normalised;
        int32_t outputMode = 1;
    };
    const Case cases[] = {
        {"omni, levels as given", 0, false, {0.5f, 2.0f}, 1.0, {0.5, 2.0}, false},
        {"figure-of-eight", 1, false, {0.5f, 2.0f}, 2.0 / kRoomReverbPi, {0.5, 2.0}, false},
        {"a model the table lacks counts as omni", 15, false, {0.5f, 2.0f}, 1.0, {0.5, 2.0}, false},
        {"uniform levels", 0, true, {0.5f, 2.0f}, 1.0, {0.5, 0.5}, true},
        {"a missing level counts 1", 0, false, {0.5f}, 1.0, {0.5, 1.0}, false},
        {"user figure-of-eight microphones with level compensation", 1, false, {0.5f, 2.0f}, 2.0 / kRoomReverbPi, {0.5, 2.0},
            true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelm::InstrumentData inst;
        inst.stereoMicModel = c.micModel;
        inst.setting8 = c.uniform ? 1 : 0;
        kelm::RParam p;
        p.instrument = &inst;
        p.reverb = &record;
        p.user.reverb.mix = -6.0f;
        p.user.outputMode = c.outputMode;
        p.user.micLevelCompensation = 1;
        kelm::setDefaultMicrophones(p.user);
        for (kelm::Microphone& m : p.user.microphones) m.model = c.micModel;
        p.channelMap = {0, 1};
        p.channelMapReady = 1;
        const RoomReverbSettings s = kelm::makeRoomReverbSettings(p, c.levels, nullptr, 2);
        ASSERT_EQ(s.wetGains.size(), 2u);
        const double L = std::pow(10.0, -6.0 / 20.0), b = 0.5;
        for (size_t i = 0; i < 2; ++i) {
            const double g = c.g[i], m = g * L * c.pickup;
            double d = (m * b + 1.0) / ((m + 1.0) * std::sqrt(m * m + 1.0)), w = d * m;
            if (!c.normalised) d /= g, w /= g;
            EXPECT_NEAR(s.dryGains[i], d, 1e-6 * d) << i;
            EXPECT_NEAR(s.wetGains[i], w, 1e-6 * w) << i;
        }
    }
    // The user's values travel as the room's one record; the switch is the user's.
    kelm::InstrumentData inst;
    kelm::RParam p;
    p.instrument = &inst;
    p.reverb = &record;
    p.user.reverb.reverbOn = 0;
    p.user.reverb.roomDimensions = 33.0f;
    p.user.reverb.duration = 4.0f;
    const RoomReverbSettings s = kelm::makeRoomReverbSettings(p, std::vector<float>{1.0f, 1.0f}, nullptr, 2);
    EXPECT_FALSE(s.enabled);
    ASSERT_EQ(s.params.entries.size(), 1u);
    EXPECT_EQ(s.params.entries[0].name, "noname");
    EXPECT_EQ(s.params.entries[0].dimension(), 33.0f);
    EXPECT_EQ(s.params.entries[0].duration(), 4.0f);
    EXPECT_EQ(s.wetGains, std::vector<float>(2, 0.0f));
}

} // namespace
