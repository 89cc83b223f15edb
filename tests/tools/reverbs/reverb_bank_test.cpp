// Our rooms as the build makes them (tools/reverbs, signed by kelm-bank with the
// build's key): the bank verifies and loads with the engine's key, each room is
// a room network with a preset of its own, its decay law gives the room's
// Eyring time (the rooms.t60 file the builder writes beside the description),
// and the impulse response rendered through the engine's network decays at
// that time in every octave from 125 Hz to 4 kHz.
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
#include "rev/room_reverb.h"
#include "tests/support/Schroeder.h"

using namespace kelm;

namespace {

constexpr float kRate = 48000.0f;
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
    const double w0 = 2 * kPi * f / kRate, q = std::sqrt(2.0);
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

TEST(ReverbBank, RoomsDecayAtTheirEyringTimeInEveryOctave)
{
    ScopedReportCapture capture;
    BankCollection banks;
    std::vector<std::unique_ptr<Preset>> presets;
    BankHeader header;
    BankLoadError error;
    banks.loadBank(std::make_unique<UStreamProviderForFileData>(std::string(NORVAK_BANKS_DIR) + "/rooms.svl"), presets,
        header, error);
    ASSERT_EQ(error.code, kBankLoaded) << error.text;

    // One preset per room, named as the room, that selects it.
    std::map<std::string, const Preset*> roomPresets;
    for (const auto& p : presets) roomPresets[p->name] = p.get();
    EXPECT_EQ(roomPresets.size(), 4u);

    const std::map<std::string, RoomTarget> targets = readTargets();
    std::map<std::string, const ReverbParams*> rooms;
    for (const ReverbParams* r : banks.reverbList()) rooms[r->key] = r;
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
        auto net = AlgoReverbNetwork::build(room.room, user.dimension(), user.duration(), kRate, kBlock, 2, fault);
        ASSERT_TRUE(net) << fault;
        SamplesChunk in(2, kBlock), wet(2, kBlock);
        std::vector<float> left;
        const size_t blocks = size_t((1.5 * law + 0.3) * kRate / kBlock);
        for (size_t b = 0; b < blocks; ++b) {
            in.clear();
            if (b == 0) in.channel(0)[0] = in.channel(1)[0] = 1.0f;
            net->process(in, wet);
            left.insert(left.end(), wet.channel(0), wet.channel(0) + kBlock);
        }
        std::printf("%-13s law %.2f s, measured", key, law);
        for (double f : kOctaves) {
            const std::vector<double> band = octaveBand(left, f);
            const double t = testsupport::schroederT60(band.data(), band.size(), kRate);
            std::printf(" %g Hz %.2f", f, t);
            EXPECT_NEAR(t, law, 0.15 * law) << f << " Hz";
        }
        std::printf("\n");
    }
    EXPECT_EQ(capture.count(), 0u);
}

} // namespace
