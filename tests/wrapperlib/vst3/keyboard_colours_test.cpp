// Key colours and the keyboard split, against tables worked out by hand.
#include "vst3/KeyboardColours.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace Norvak::test {
namespace {

using namespace Norvak::WrapperLib;

// Records what the colouring functions paint and turns the 128 keys into a short text of runs, so
// that a whole keyboard compares with one string in a table. Each row paints a new recorder, and
// Runs() is read once the painting is done. The split zones, item index and rounding are plain
// functions, checked directly against numbers.
class KeyRecorder : public IKeyboardNotifier {
public:
    // Colour 0 appears in none of the expected strings, so a key left unpainted shows up as a run
    // ending in ":0" and fails its row.
    KeyRecorder() { colours.fill(0); }
    void SetKeyPressed(uint8_t key, bool pressed) override { presses.push_back({key, pressed}); }
    void SetKeyColour(uint8_t key, uint8_t colour) override
    {
        // Returns before the write when the key is out of range, so a bad key fails the test
        // without writing past the array.
        ASSERT_LT(key, 128);
        colours[key] = colour;
        ++calls;
    }
    // The colours as runs "first-last:colour", rising.
    std::string Runs() const
    {
        std::string out;
        size_t start = 0;
        // Goes one step past the last key so that the final run is written too; the k < 128 test
        // comes first to keep that step from reading colours[128]. For a split at 64, k = 64
        // writes "0-63:1" and k = 128 writes "64-127:6".
        for (size_t k = 1; k <= 128; ++k) {
            if (k < 128 && colours[k] == colours[start]) continue;
            out += (out.empty() ? "" : " ") + std::to_string(start) + "-" + std::to_string(k - 1) + ":" +
                std::to_string(colours[start]);
            start = k;
        }
        return out;
    }
    std::array<uint8_t, 128> colours;
    std::vector<std::pair<uint8_t, bool>> presses;
    size_t calls = 0;
};

TEST(KeyboardColours, SplitTable)
{
    // The split key itself belongs to the upper colour: 0.5 x 128 = 64, so 64 opens the second
    // run. 0.999 x 128 = 127.87 cuts to 127, the same key that 1.0 is held to.
    const struct {
        bool on;
        float point;
        const char* runs;
    } cases[] = {
        {true, 0.5f, "0-63:1 64-127:6"},
        {true, 0.0f, "0-127:6"},
        {true, 1.0f, "0-126:1 127-127:6"}, // int(1.0 x 128) = 128 is held to the last key
        {true, 0.999f, "0-126:1 127-127:6"},
        {false, 0.5f, "0-127:16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        KeyRecorder keys;
        ColourSplit(keys, c.on, c.point);
        EXPECT_EQ(keys.Runs(), c.runs);
    }
}

TEST(KeyboardColours, BassAndMidiModeTables)
{
    // In mode 1 the two points give separate keys: 0.35 x 128 = 44.8 and 0.6 x 128 = 76.8 put the
    // changes at 44 and 76, with colour 1 between them. At 0.5 for both, colour 10 still stops at
    // 48 and keys 49 to 63 take 17.
    const struct {
        const char* name;
        void (*paint)(IKeyboardNotifier&);
        const char* runs;
    } cases[] = {
        {"bass on", [](IKeyboardNotifier& k) { ColourBass(k, true, false); }, "0-20:17 21-47:1 48-108:6 109-127:17"},
        {"bass on grey", [](IKeyboardNotifier& k) { ColourBass(k, true, true); }, "0-20:17 21-59:1 60-108:6 109-127:17"},
        {"bass off", [](IKeyboardNotifier& k) { ColourBass(k, false, true); }, "0-20:17 21-108:16 109-127:17"},
        {"mode 0", [](IKeyboardNotifier& k) { ColourMidiMode(k, 0, 0, 0); }, "0-35:17 36-84:6 85-127:17"},
        {"mode 1 at 0.5", [](IKeyboardNotifier& k) { ColourMidiMode(k, 1, 0.5f, 0.5f); },
            "0-35:17 36-48:10 49-63:17 64-84:6 85-127:17"},
        {"mode 1 apart", [](IKeyboardNotifier& k) { ColourMidiMode(k, 1, 0.35f, 0.6f); },
            "0-35:17 36-43:10 44-75:1 76-84:6 85-127:17"},
        {"mode 2", [](IKeyboardNotifier& k) { ColourMidiMode(k, 2, 0, 0); }, "0-35:17 36-48:10 49-127:17"},
        {"mode 3", [](IKeyboardNotifier& k) { ColourMidiMode(k, 3, 0, 0); }, "0-35:17 36-84:1 85-127:17"},
        {"mode 5", [](IKeyboardNotifier& k) { ColourMidiMode(k, 5, 0, 0); }, "0-127:16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyRecorder keys;
        c.paint(keys);
        EXPECT_EQ(keys.Runs(), c.runs);
    }
}

// The zones of a split at a key; key 0 ends zone 1 at 0, not below it.
TEST(KeyboardColours, SplitZones)
{
    // Zone edges are key / 127, unlike the split point's 128 steps, so key 127 gives exactly 1.0
    // and a second zone of that one key.
    const struct {
        uint8_t key;
        std::array<float, 4> zones;
    } cases[] = {
        {60, {0.0f, 59.0f / 127.0f, 60.0f / 127.0f, 1.0f}},
        {0, {0.0f, 0.0f, 0.0f, 1.0f}},
        {127, {0.0f, 126.0f / 127.0f, 1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.key));
        const std::array<float, 4> zones = SplitZonesAt(c.key);
        for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(zones[i], c.zones[i]);
    }
}

TEST(KeyboardColours, ItemIndexAndRounding)
{
    // The top value is held to the last item, since 1.0 x 17 would give 17; a negative value or a
    // count of zero gives 0.
    EXPECT_EQ(ItemIndexOf(0.0f, 17), 0);
    EXPECT_EQ(ItemIndexOf(1.0f, 17), 16);
    EXPECT_EQ(ItemIndexOf(2.5f / 17.0f, 17), 2);
    EXPECT_EQ(ItemIndexOf(-0.5f, 17), 0);
    EXPECT_EQ(ItemIndexOf(0.5f, 0), 0);
    // Halves go away from zero; rounding to even would give 64 and 0 here.
    EXPECT_EQ(RoundHalfAway(64.5), 65);
    EXPECT_EQ(RoundHalfAway(-0.5), -1);
}

} // namespace
} // namespace Norvak::test
