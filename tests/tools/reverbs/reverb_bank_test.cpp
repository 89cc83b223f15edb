// Our rooms as the build makes them (tools/reverbs, signed by kelm-bank with the
// build's key): the bank verifies and loads with the engine's key, each room is
// a room network with a preset of its own, its decay law gives the room's
// Eyring time (the rooms.t60 file the builder writes beside the description),
// and the impulse response rendered through the engine's network decays at
// that time in every octave from 125 Hz to 4 kHz. Each room's synthesis
// description (kind 1) gives, through the engine's impulse synthesis, an
// impulse response that decays at the room's Eyring time of each octave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bas/error.h"
#include "dsp/samples_chunk.h"
#include "eng/presets/presets.h"
#include "eng/storage/bank_collection.h"
#include "eng/storage/ustream_provider.h"
#include "rev/reverb_impulse_manager.h"
#include "rev/room_reverb.h"
#include "tests/support/Schroeder.h"

using namespace kelm;

namespace {

constexpr float kReverbRate = 48000.0f;
constexpr uint32_t kBlock = 64;
constexpr double kPi = 3.14159265358979323846;
const double kOctaves[] = {125, 250, 500, 1000, 2000, 4000};

struct RoomTarget {
    double length = 0.0, decay = 0.0;
    std::vector<double> t60; // per octave
};

std::map<std::string, RoomTarget> readTargets()
{
    std::map<std::string, RoomTarget> out;
    std::ifstream in(std::string(NORVAK_BANKS_DIR) + "/src/rooms.t60");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        RoomTarget t;
        s >> key >> t.length >> t.decay;
        for (double v; s >> v;) t.t60.push_back(v);
        if (!key.empty()) out[key] = t;
    }
    return out;
}

// One octave band around f (RBJ band-pass, one octave wide), applied twice so
// that the neighbouring octaves are well down.
std::vector<double> octaveBand(const std::vector<float>& x, double f)
{
    const double w0 = 2 * kPi * f / kReverbRate, q = std::sqrt(2.0);
    const double alpha = std::sin(w0) / (2 * q), a0 = 1 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * std::cos(w0) / a0, a2 = (1 - alpha) / a0;
    std::vector<double> y(x.begin(), x.end());
    for (int pass = 0; pass < 2; ++pass) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y) {
            const double in = v;
            v = b0 * in + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = in, y2 = y1, y1 = v;
        }
    }
    return y;
}

struct RoomBank {
    BankCollection banks;
    std::vector<std::unique_ptr<Preset>> presets;
    std::map<std::string, const Preset*> roomPresets; // by name
    std::map<std::string, const ReverbParams*> rooms; // by key

    void load()
    {
        BankHeader header;
        BankLoadError error;
        banks.loadBank(std::make_unique<UStreamProviderForFileData>(std::string(NORVAK_BANKS_DIR) + "/rooms.svl"),
            presets, header, error);
        ASSERT_EQ(error.code, kBankLoaded) << error.text;
        for (const auto& p : presets) roomPresets[p->name] = p.get();
        for (const ReverbParams* r : banks.reverbList()) rooms[r->key] = r;
    }
};

// The third-octave band at f with steep edges: fourth-order Butterworth high-
// and low-passes at f 2^-1/6 and f 2^1/6 (RBJ biquads, Q 0.5412 and 1.3066),
// run forwards and backwards.
std::vector<double> thirdOctaveBand(const std::vector<float>& x, double f)
{
    std::vector<double> y(x.begin(), x.end());
    auto biquad = [&](double corner, double q, bool high) {
        const double w0 = 2 * kPi * corner / kReverbRate, c = std::cos(w0), alpha = std::sin(w0) / (2 * q);
        const double a0 = 1 + alpha, a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
        const double b0 = (high ? (1 + c) : (1 - c)) / 2 / a0, b1 = (high ? -(1 + c) : (1 - c)) / a0, b2 = b0;
        for (int direction = 0; direction < 2; ++direction) {
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (size_t k = 0; k < y.size(); ++k) {
                double& v = y[direction == 0 ? k : y.size() - 1 - k];
                const double in = v;
                v = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1, x1 = in, y2 = y1, y1 = v;
            }
        }
    };
    for (double q : {0.5412, 1.3066}) {
        biquad(f / std::cbrt(std::sqrt(2.0)), q, true);
        biquad(f * std::cbrt(std::sqrt(2.0)), q, false);
    }
    return y;
}

TEST(ReverbBank, RoomsDecayAtTheirEyringTimeInEveryOctave)
{
    ScopedReportCapture capture;
    RoomBank bank;
    ASSERT_NO_FATAL_FAILURE(bank.load());
    // One preset per room and per synthesised room, named as the room, that
    // selects it.
    std::map<std::string, const Preset*>& roomPresets = bank.roomPresets;
    EXPECT_EQ(roomPresets.size(), 8u);

    const std::map<std::string, RoomTarget> targets = readTargets();
    std::map<std::string, const ReverbParams*>& rooms = bank.rooms;
    for (const char* key : {"small-room", "studio", "concert-hall", "large-church"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(rooms.count(key));
        ASSERT_TRUE(targets.count(key));
        const ReverbParams& room = *rooms[key];
        const RoomTarget& target = targets.at(key);
        ASSERT_EQ(room.kind, 3);
        ASSERT_EQ(room.entries.size(), 1u);
        const ReverbEntry& user = room.entries[0];
        ASSERT_TRUE(roomPresets.count(room.name));
        EXPECT_EQ(roomPresets[room.name]->partType, 4u);
        EXPECT_EQ(roomPresets[room.name]->params.reverb.reverbKey.longName, room.key);
        EXPECT_NEAR(user.dimension(), target.length, 1e-3 * target.length);

        // The network's decay law gives the room's mean of the 500 Hz and 1 kHz octaves.
        const double law = AlgoReverbNetwork::t60(room.room, user.dimension(), user.duration());
        ASSERT_EQ(target.t60.size(), std::size(kOctaves));
        EXPECT_NEAR(law, 0.5 * (target.t60[2] + target.t60[3]), 0.01 * law);

        std::string fault;
        auto net = AlgoReverbNetwork::build(room.room, user.dimension(), user.duration(), kReverbRate, kBlock, 2, fault);
        ASSERT_TRUE(net) << fault;
        SamplesChunk in(2, kBlock), wet(2, kBlock);
        std::vector<float> left;
        const size_t blocks = size_t((1.5 * law + 0.3) * kReverbRate / kBlock);
        for (size_t b = 0; b < blocks; ++b) {
            in.clear();
            if (b == 0) in.channel(0)[0] = in.channel(1)[0] = 1.0f;
            net->process(in, wet);
            left.insert(left.end(), wet.channel(0), wet.channel(0) + kBlock);
        }
        std::printf("%-13s law %.2f s, measured", key, law);
        for (double f : kOctaves) {
            const std::vector<double> band = octaveBand(left, f);
            const double t = testsupport::schroederT60(band.data(), band.size(), kReverbRate);
            std::printf(" %g Hz %.2f", f, t);
            EXPECT_NEAR(t, law, 0.15 * law) << f << " Hz";
        }
        std::printf("\n");
    }
    EXPECT_EQ(capture.count(), 0u);
}

// The synthesised rooms, through the engine's impulse cache as the room reverb
// asks it (48 kHz, two channels): the left impulse decays at the room's Eyring
// time in every octave, measured in the third-octave band at the octave's
// centre (through a whole octave band, the slower octave below leaks in at the
// band edge and takes over the late decay).
TEST(ReverbBank, SynthesisedRoomsDecayAtTheirEyringTimeInEveryOctave)
{
    ScopedReportCapture capture;
    RoomBank bank;
    ASSERT_NO_FATAL_FAILURE(bank.load());
    const std::map<std::string, RoomTarget> targets = readTargets();
    for (const char* key : {"small-room", "studio", "concert-hall", "large-church"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(bank.rooms.count(std::string(key) + "-impulse"));
        const ReverbParams& room = *bank.rooms[std::string(key) + "-impulse"];
        const RoomTarget& target = targets.at(key);
        ASSERT_EQ(room.kind, 1);
        ASSERT_EQ(room.entries.size(), 1u);
        ASSERT_TRUE(bank.roomPresets.count(room.name));
        EXPECT_EQ(bank.roomPresets[room.name]->params.reverb.reverbKey.longName, room.key);

        ReverbImpulseManager impulses;
        ReverbImpulseRequest request;
        request.params = room;
        request.engineRate = kReverbRate;
        request.channelCount = 2;
        impulses.update(request);
        const ImpulseSet* set = impulses.currentSet();
        ASSERT_TRUE(set != nullptr);
        ASSERT_EQ(set->impulses.size(), 2u);
        const ImpulseSet::Impulse& left = set->impulses[0];
        const std::vector<float> h(left.samples->data + left.offset, left.samples->data + left.offset + left.length);
        std::printf("%-13s synthesised, measured", key);
        for (size_t i = 0; i < std::size(kOctaves); ++i) {
            const std::vector<double> band = thirdOctaveBand(h, kOctaves[i]);
            const double t = testsupport::schroederT60(band.data(), band.size(), kReverbRate);
            std::printf(" %g Hz %.2f (%.2f)", kOctaves[i], t, target.t60[i]);
            EXPECT_NEAR(t, target.t60[i], 0.15 * target.t60[i]) << kOctaves[i] << " Hz";
        }
        std::printf("\n");
    }
    EXPECT_EQ(capture.count(), 0u);
}

} // namespace
