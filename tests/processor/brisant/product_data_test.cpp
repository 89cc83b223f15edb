// The processor's built-in models and microphone setups, read back through the
// engine's own settings reader, and pinned as a whole by a digest.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eng/params/param_path.h"
#include "eng/params/param_ref.h"
#include "eng/presets/presets.h"
#include "eng/storage/bank_collection.h"
#include "eng/storage/ustream_provider.h"
#include "processor/brisant/brisant_data.h"

namespace Data = Norvak::Processor::Data;

namespace {

constexpr int kModels = 20;

bool isUprightModel(int model) { return model > 10; }
int setupCount(int model) { return isUprightModel(model) ? Data::kUprightSetups : Data::kGrandSetups; }

// A chunk is a program file (60-byte header) around a settings stream.
bool decode(const Data::Chunk& c, kelm::Preset& out)
{
    if (!c.data || !kelm::hasFxpChunkHeader(c.data, c.size)) return false;
    std::string error;
    return kelm::readSettingsStream(
        out, c.data + kelm::kFxpHeaderBytes, c.size - kelm::kFxpHeaderBytes, true, error);
}

float value(kelm::Preset& p, const kelm::ParamPath& path)
{
    kelm::EngineSettings settings;
    settings.lock(1u);
    settings.userParams() = p.params;
    float v = -1.0f;
    kelm::ParamPath::getFloat(path, settings, v);
    settings.unlock(1u);
    return v;
}

std::uint64_t fnv1a(std::uint64_t h, const void* data, std::size_t size)
{
    const auto* b = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    return h;
}

} // namespace

// Every model and every setup chunk of every model reads back as a sound of the
// model's own piano; setup chunks carry the four microphones of the table.
TEST(ProductData, ChunksReadBackThroughTheEngine)
{
    for (int m = 0; m < kModels; ++m) {
        kelm::Preset model;
        ASSERT_TRUE(decode(Data::modelChunk(m), model)) << "model " << m;
        const std::string piano = model.params.instrumentKey.name;
        EXPECT_EQ(piano, m <= 8 ? "concert-grand" : m <= 10 ? "medium-grand"
                                                            : "upright")
            << m;
        EXPECT_EQ(model.params.instrumentKey.familyKey, "norvak-" + piano);
        for (int s = 0; s < setupCount(m); ++s) {
            kelm::Preset setup;
            ASSERT_TRUE(decode(Data::setupChunk(m, s), setup)) << m << " " << s;
            // A setup must not swap the model's piano for its family's first one.
            EXPECT_EQ(setup.params.instrumentKey.name, piano) << m << " " << s;
            ASSERT_GE(setup.params.microphones.size(), 4u);
            for (std::size_t k = 4; k < setup.params.microphones.size(); ++k) EXPECT_EQ(setup.params.microphones[k].on, 0);
            for (int k = 0; k < 4; ++k) {
                const kelm::Microphone& mic = setup.params.microphones[std::size_t(k)];
                const bool up = isUprightModel(m);
                EXPECT_EQ(mic.on, 1);
                // The table's normalised positions in metres and degrees.
                EXPECT_FLOAT_EQ(mic.position[0], 5.0f * Data::micPosition(up, s, 5 * k + 0) - 1.0f);
                EXPECT_FLOAT_EQ(mic.position[2], 3.0f * Data::micPosition(up, s, 5 * k + 2));
                EXPECT_FLOAT_EQ(mic.elevation, 360.0f * Data::micPosition(up, s, 5 * k + 4));
            }
        }
        EXPECT_EQ(Data::setupChunk(m, setupCount(m)).data, nullptr);
    }
    EXPECT_EQ(Data::modelChunk(kModels).data, nullptr);
    EXPECT_EQ(Data::modelChunk(-1).data, nullptr);
}

// What the table does not give is the instrument's own: every model starts from
// its instrument's preset in the built bank (string length, dampers, noises).
TEST(ProductData, ModelsKeepTheirInstrumentsOwnValues)
{
    for (int m = 0; m < kModels; ++m) {
        kelm::Preset model;
        ASSERT_TRUE(decode(Data::modelChunk(m), model)) << m;
        const std::string piano = model.params.instrumentKey.name;
        kelm::BankCollection banks;
        std::vector<std::unique_ptr<kelm::Preset>> presets;
        kelm::BankHeader header;
        kelm::BankLoadError error;
        banks.loadBank(std::make_unique<kelm::UStreamProviderForFileData>(std::string(NORVAK_BANKS_DIR) + "/" +
                           piano + ".svl"),
            presets, header, error);
        ASSERT_EQ(error.code, kelm::kBankLoaded) << piano << ": " << error.text;
        ASSERT_FALSE(presets.empty()) << piano;
        const kelm::AllUserParams& own = presets.front()->params;
        EXPECT_FLOAT_EQ(model.params.stringLength, own.stringLength) << m;
        EXPECT_FLOAT_EQ(model.params.lastDamper, own.lastDamper) << m;
        EXPECT_EQ(model.params.actionNoisesOn, own.actionNoisesOn) << m;
        EXPECT_NE(own.stringLength, 0.0f) << piano; // differs from the engine's default
    }
}

// Engine values of a few models, as the table gives them.
TEST(ProductData, ModelValues)
{
    namespace pid = kelm::pid;
    struct Case {
        int model;
        float diapason, stretch, unison, forte, lid;
    };
    const Case cases[] = {{0, 440.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {6, 415.0f, 1.0f, 0.8f, 0.9f, 1.0f},
        {10, 440.0f, 1.02f, 0.9f, 1.25f, 1.0f}, {15, 440.0f, 1.04f, 0.35f, 1.3f, 1.0f}, {18, 440.0f, 1.0f, 1.0f, 0.4f, 0.0f}};
    for (const Case& c : cases) {
        kelm::Preset p;
        ASSERT_TRUE(decode(Data::modelChunk(c.model), p));
        EXPECT_FLOAT_EQ(value(p, {pid::Diap}), c.diapason) << c.model;
        EXPECT_FLOAT_EQ(value(p, {pid::Stretch}), c.stretch) << c.model;
        EXPECT_FLOAT_EQ(value(p, {pid::Unis}), c.unison) << c.model;
        EXPECT_FLOAT_EQ(value(p, {pid::HardMax}), c.forte) << c.model;
        EXPECT_FLOAT_EQ(value(p, {pid::Lid}), c.lid) << c.model;
    }
}

// Mixer presets and positions as listed; out-of-range indices read 0.
TEST(ProductData, MixerAndPositionTables)
{
    const float firstUpright[] = {0.436545f, 0.822581f, 0.648f, 0.0f, 0.0f};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(Data::micPosition(true, 0, k), firstUpright[k]) << k;
    float mixer[4];
    Data::mixerPreset(false, 3, 2, mixer); // grand hall, third microphone
    EXPECT_EQ(mixer[0], 0.0f);
    EXPECT_EQ(mixer[1], -6.0f);
    EXPECT_EQ(mixer[2], -1.0f);
    EXPECT_EQ(mixer[3], 8.0f);
    struct Bad {
        bool upright;
        int setup, mic, k;
    };
    for (const Bad& b : {Bad{true, 8, 0, 0}, Bad{false, 10, 0, 0}, Bad{false, -1, 0, 0}, Bad{false, 0, 4, 20}}) {
        Data::mixerPreset(b.upright, b.setup, b.mic, mixer);
        for (float v : mixer) EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(Data::micPosition(b.upright, b.setup, b.k), 0.0f);
    }
}

// The generated data as a whole: any change to the table, the tool or the
// engine's settings writer shows here. Update the digest only together with a
// reviewed change of the table.
TEST(ProductData, DigestIsPinned)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int m = 0; m < kModels; ++m) {
        const Data::Chunk c = Data::modelChunk(m);
        h = fnv1a(h, c.data, c.size);
        for (int s = 0; s < setupCount(m); ++s) {
            const Data::Chunk setup = Data::setupChunk(m, s);
            h = fnv1a(h, setup.data, setup.size);
        }
    }
    for (bool up : {true, false}) {
        for (int s = 0; s < (up ? Data::kUprightSetups : Data::kGrandSetups); ++s) {
            for (int k = 0; k < 20; ++k) {
                const float v = Data::micPosition(up, s, k);
                h = fnv1a(h, &v, sizeof v);
            }
            for (int mic = 0; mic < 4; ++mic) {
                float mixer[4];
                Data::mixerPreset(up, s, mic, mixer);
                h = fnv1a(h, mixer, sizeof mixer);
            }
        }
    }
    EXPECT_EQ(h, 0x773ce04c71bf46d4ull) << std::hex << h;
}
