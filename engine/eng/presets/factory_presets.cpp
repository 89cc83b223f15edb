/*
 * Turns five sources of built-in settings into single-part presets: four constant tables here and
 * the tuning list that TuningPresets supplies. buildFactorySubPresets walks them in a fixed order
 * and hands each row to a Builder method, which opens a preset with start, fills the parameters of
 * its part and closes it with finish. The Builder's running index is shared by these methods, so a
 * preset's bank index follows from the order of the calls. Effects and parametric equalisers both
 * go through addEffectPreset and differ only in how the value list is filled.
 */
#include "eng/presets/factory_presets.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "bas/error.h"
#include "dsp/sync_speed.h"
#include "eng/params/tuning_presets.h"

namespace kelm {
namespace {

// Effect slot numbering of the effect types used here.
constexpr int32_t kNone = 0, kTremolo = 1, kWah = 2, kChorus = 3, kFlanger = 4, kFuzz = 6, kDelay = 7, kAmp = 8,
                  kCompressor = 9, kEqualizer3 = 10, kPhaser = 11;

// The tempo-sync note length "1", one whole note: the synchronised presets'
// length, and what a slot without sync keeps.
constexpr const char* kSyncWholeNote = "1";
constexpr size_t kEffectValueCount = 16;

struct CurvePoint {
    float x;
    float y;
};

// As an aggregate, it lets each brace list in the table below initialise points directly, so the
// backing array lives as long as the table. A constructor taking the list would leave points
// referring to an array that is gone after initialisation.
struct EqualizerCurveSpec {
    const char* name;
    std::initializer_list<CurvePoint> points; // ascending frequency (Hz) : gain (dB)
};

const EqualizerCurveSpec kEqualizerCurves[] = {
    {"Brilliant", {{50, -6}, {300, -3}, {2000, 0}, {15000, 3}}},
    {"Medium", {{50, 3}, {1200, 0}, {4000, -3}, {9000, -8}, {15000, -12}}},
    {"Pop", {{60, 0}, {150, -1}, {250, -3}, {440, -5}, {880, -5}, {1800, -2}, {4000, 0}, {8000, 0}, {16000, -3}}},
    {"Presence", {{60, -2}, {130, 2}, {250, 3}, {500, 3}, {1000, 2}, {2000, 1}, {5000, 0}}},
    {"Punchy", {{100, 2}, {200, 0}, {270, -3}, {380, -5}, {550, -5}, {800, -2}, {1200, 0}}},
    {"Radio", {{60, -25}, {100, -25}, {170, -13}, {370, -3}, {700, 0}}},
    {"Fat bass", {{60, 5}, {100, 5}, {190, 3}, {400, 1}, {1400, 0}}},
    {"Rock",
        {{60, -1}, {90, 0}, {140, 0}, {230, -2}, {400, -4}, {690, -6}, {1130, -6}, {1890, -4}, {3200, -2}, {5100, -1},
            {8000, 0}, {16000, 0}}},
    {"Sit in the mix",
        {{60, -12}, {90, -11}, {120, -8}, {150, -3}, {200, -1}, {300, 0}, {3000, 0}, {6000, -1}, {12000, -6}}},
    {"Soft", {{60, 4}, {500, 0}, {3000, -8}, {9000, -16}, {15000, -24}}},
    {"Submarine", {{100, 25}, {500, 23}, {1000, 21}, {2000, 18}, {5000, 4}, {16000, -25}}},
    {"Uppermid", {{60, -4}, {250, -3}, {560, -1}, {2000, 0}, {3500, 2.5f}, {14000, 0}}},
    {"Treble", {{60, -3}, {300, 0}, {3000, 0}, {9000, -3}, {15000, -6}}},
    {"Tube",
        {{100, 0}, {200, -5}, {400, 5}, {600, -5}, {800, 5}, {1000, -5}, {1200, 5},
            {1400, -5}, {1600, 5}, {2000, -5}, {2200, 5}, {2400, -4}, {2600, 4}, {2800, -3},
            {3000, 3}, {3200, -2}, {3400, 2}, {3600, -1}, {3800, 1}, {4000, 0}}},
    {"Vintage", {{60, -25}, {100, 0}, {5000, 0}, {6000, -25}}},
    {"Whistle", {{1000, 0}, {2000, 2}, {3000, 8}, {5000, 11}, {9000, 7}, {13000, 0}}},
};

// pointCount must be at least 2, because addVelocityCurve divides by pointCount - 1. An exponent
// below 1 lifts the response and one above 1 lowers it: an input of 0.25 gives 0.5 with exponent
// 0.5, but 0.0625 with exponent 2.
struct VelocitySpec {
    const char* name;
    int pointCount;
    float exponent;
};

const VelocitySpec kVelocityCurves[] = {
    {"Slow keyboard", 8, 0.5f},
    {"Moderately slow keyboard", 8, 0.7f},
    {"Normal keyboard", 2, 1.0f},
    {"Moderately fast keyboard", 8, 1.5f},
    {"Fast keyboard", 8, 2.0f},
};

// One effect setting: the values at their positions in the slot's list.
struct EffectSpec {
    const char* name;
    int32_t type;
    const char* sync; // the tempo-sync note length by its name; null: no sync
    // Position and value pairs, in any order. Positions must lie in 0 to 15, positions left out
    // stay 0, and a position given twice keeps the last value.
    std::initializer_list<std::pair<int, float>> values;
};

// Positions in the value list: tremolo rate 1, depth 2, mono 3; chorus mix 1,
// rate 2, depth 3, stereo 4; phaser pedal 0, mix 1, rate 2, intensity 3,
// spread 4, stages 5, feedback 6; flanger mix 1, rate 2, depth 3, stereo 4,
// delay 5, feedback 6; wah pedal 0, mix 1, rate 2, depth 3, threshold 4; fuzz
// mix 1, level 2, distortion 3; delay mix 1, polarity 2, tone 4, time 5,
// feedback 6; amp mix 1, drive 3, bass 4, midrange 5, treble 6; compressor mix
// 1, ratio 2, make-up gain 3, threshold 4, attack 5, release 6, knee 7.
const EffectSpec kEffects[] = {
    {"None", kNone, 0, {}},
    {"Gentle tremolo", kTremolo, nullptr, {{1, 2}, {2, 6}, {3, 0}}},
    {"Fast tremolo", kTremolo, nullptr, {{1, 5.7f}, {2, 6}, {3, 0}}},
    {"Deep mono tremolo", kTremolo, nullptr, {{1, 5}, {2, 20}, {3, 1}}},
    {"Vintage chorus", kChorus, nullptr, {{1, 0.5f}, {2, 0.95f}, {3, 0.3f}, {4, 0.3f}}},
    {"Slow chorus", kChorus, nullptr, {{1, 0.5f}, {2, 0.15f}, {3, 1}, {4, 1}}},
    {"Sweet dreams", kChorus, nullptr, {{1, 1}, {2, 2.04f}, {3, 0.11f}, {4, 1}}},
    {"Alien serenade", kChorus, nullptr, {{1, 0.94f}, {2, 4.4f}, {3, 0.17f}, {4, 0.5f}}},
    {"Obvious chorus", kChorus, nullptr, {{1, 1}, {2, 0.2f}, {3, 1}, {4, 0.5f}}},
    {"Seventies phaser", kPhaser, nullptr, {{0, 0}, {1, 1}, {2, 10.0f / 11.0f}, {3, 1}, {4, 0}, {5, 4}, {6, 0}}},
    {"Left and right", kPhaser, nullptr, {{0, 0}, {1, 1}, {2, 0.1f}, {3, 1}, {4, 1}, {5, 4}, {6, 0.6f}}},
    {"Slow phase", kPhaser, nullptr, {{0, 0.5f}, {1, 1}, {2, 0.06f}, {3, 0.5f}, {4, 1}, {5, 12}, {6, 0.26f}}},
    {"Slow flange", kFlanger, nullptr, {{1, 0.5f}, {2, 0.1f}, {3, 0.75f}, {4, 0}, {5, 5}, {6, 0}}},
    {"Captain flanger", kFlanger, nullptr, {{1, 0.5f}, {2, 0.12f}, {3, 0.8f}, {4, 0.2f}, {5, 2.5f}, {6, 0.9f}}},
    {"Plain flanger", kFlanger, nullptr, {{1, 0.5f}, {2, 0.15f}, {3, 0.84f}, {4, 0}, {5, 1.25f}, {6, 0}}},
    {"Starving cat", kFlanger, nullptr, {{1, 0.5f}, {2, 1}, {3, 0.06f}, {4, 1}, {5, 3}, {6, 0.99f}}},
    {"Subtle vibrato", kFlanger, nullptr, {{1, 1}, {2, 5.1f}, {3, 1}, {4, 1}, {5, 0.32f}, {6, 0}}},
    {"Vinyl flutter", kFlanger, nullptr, {{1, 1}, {2, 0.55f}, {3, 1}, {4, 0}, {5, 3}, {6, 0}}},
    {"Auto-wah", kWah, nullptr, {{0, 0}, {1, 1}, {2, 2}, {3, 0.8f}, {4, -15}}},
    {"Pedal wah-wah", kWah, nullptr, {{0, 0.7f}, {1, 1}, {2, 0}, {3, 0.8f}, {4, 0}}},
    {"Light Fuzz", kFuzz, nullptr, {{1, 1}, {2, 0}, {3, 3}}},
    {"Heavy Fuzz", kFuzz, nullptr, {{1, 1}, {2, 3}, {3, 9}}},
    {"Parallel walls", kDelay, nullptr, {{1, 0.225f}, {2, 0}, {4, -0.58f}, {5, 104}, {6, 0.5f}}},
    {"Doubling echo", kDelay, nullptr, {{1, 0.315f}, {2, 0}, {4, -0.42f}, {5, 35}, {6, 0}}},
    {"Slapback", kDelay, nullptr, {{1, 0.19f}, {2, 0}, {4, -0.2f}, {5, 160}, {6, 0.14f}}},
    {"Digital delay", kDelay, kSyncWholeNote, {{1, 0.05f}, {2, 0}, {4, 0}, {5, 500}, {6, 0.9f}}},
    {"Acoustic echo", kDelay, kSyncWholeNote, {{1, 0.215f}, {2, 0}, {4, -0.3f}, {5, 500}, {6, 0.39f}}},
    {"Combo warm", kAmp, nullptr, {{1, 1}, {3, -5}, {4, 0}, {5, 0}, {6, 0}}},
    {"Combo bright", kAmp, nullptr, {{1, 1}, {3, -5}, {4, 0}, {5, 0}, {6, 1}}},
    {"Overdriven amp", kAmp, nullptr, {{1, 1}, {3, 20}, {4, 1}, {5, 1}, {6, -0.5f}}},
    {"Punch", kCompressor, nullptr, {{1, 1}, {2, 3}, {3, 6}, {4, -20}, {5, 10}, {6, 400}, {7, 5}}},
    {"Bang", kCompressor, nullptr, {{1, 0.75f}, {2, 2.3f}, {3, 7}, {4, -36}, {5, 20}, {6, 20}, {7, 5}}},
    {"Squashed", kCompressor, nullptr, {{1, 1}, {2, 10}, {3, 20}, {4, -33}, {5, 0.5f}, {6, 80}, {7, 5}}},
};

// Band kinds of the three-band equaliser.
constexpr float kPeaking = 1, kLowShelf = 2, kHighShelf = 3;

struct Band {
    float frequency;
    float gain;
    float q;
};

// The member decides the filter kind and the place in the value list, not the order of the
// frequencies: in "Next door" the high shelf sits at 650, below the peak at 1650.
struct ParametricSpec {
    const char* name;
    Band low, middle, high; // low shelf, peaking, high shelf
};

const ParametricSpec kParametricEqualizers[] = {
    {"Flat", {100, 0, 1}, {1000, 0, 1}, {10000, 0, 1}},
    {"Brilliant", {70, -12, 0.33f}, {650, 0, 0.01f}, {4000, 12, 0.33f}},
    {"Bass boost", {60, 18, 0.33f}, {650, 0, 0.01f}, {6000, -1, 0.33f}},
    {"Bass cut", {116, -25, 0.85f}, {40, -7, 1}, {10000, 0, 1}},
    {"Presence", {40, -5, 1}, {400, 3, 0.22f}, {4000, 0, 1}},
    {"Vintage", {60, -17, 2}, {95, -10, 1}, {5000, -25, 1}},
    {"Air", {464.247f, -0.584795f, 1}, {1000, 0, 1}, {8168.06f, 15.2273f, 0.82296f}},
    {"Next door", {460, 6.5f, 1}, {1650, -25, 1}, {650, -25, 0.84f}},
};

// Collects presets in call order. Each add method has to go through start and then finish, since
// finish is what numbers the preset and stores it; a preset that is started but not finished is
// simply dropped.
class Builder {
public:
    explicit Builder(uint32_t firstIndex) : next_(firstIndex) {}

    void addEqualizerCurve(const EqualizerCurveSpec& spec)
    {
        auto p = start(kPartEqualizer);
        std::vector<float> xs, ys;
        for (const CurvePoint& point : spec.points) {
            xs.push_back(point.x);
            ys.push_back(point.y);
        }
        p->params.equalizer.setPoints(xs, ys, false);
        p->params.equalizerOn = 1;
        finish(std::move(p), spec.name);
    }

    void addVelocityCurve(const VelocitySpec& spec)
    {
        auto p = start(kPartVelocity);
        AllUserParams& v = p->params;
        const float step = 1.0f / float(spec.pointCount - 1);
        // Samples are evenly spaced in i, but the power 1.7 crowds them towards x = 0. With eight
        // points, i = 1 gives x = (1/7)^1.7, about 0.037, and exponent 0.5 then gives a y of about
        // 0.19; the ends stay at 0 and about 1.
        for (int i = 0; i < spec.pointCount; ++i) {
            const float x = std::pow(float(i) * step, 1.7f);
            const float y = std::pow(x, spec.exponent);
            v.velocityCurve.insertPoint(x, &y, 1);
        }
        // From here on nothing depends on the spec but the name: the velocity presets share their
        // note-off, sustain and aftertouch settings.
        v.noteOffVelocityCurve.setLine(0.0f, 1.0f, 1.0f, 1.0f);
        // The inner breakpoints are 25 and 95 on a 0 to 127 scale, about 0.197 and 0.748: the
        // output is still 0 at the first and has reached 1 at the second.
        v.sustainVelocityCurve.setPoints({0.0f, 25.0f / 127.0f, 95.0f / 127.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f},
            false);
        v.aftertouchVelocityCurve.setLine(0.0f, 0.0f, 1.0f, 0.0f);
        v.aftertouchKeyLimit = 128;
        finish(std::move(p), spec.name);
    }

    void addEffectPreset(int32_t type, const char* name, const char* sync, const std::vector<float>& values)
    {
        // A list of another length adds no preset and uses up no index, so later presets keep
        // consecutive numbers.
        if (!KELM_CHECK(values.size() == kEffectValueCount)) return;
        auto p = start(kPartEffectSlot);
        EffectSlot& slot = p->params.effectSlots[0];
        const SyncSpeed speed = SyncSpeed::parse(sync != nullptr ? sync : "");
        const bool synced = speed.isValid();
        // Catches a misspelt note length in the table, where a text is given but does not parse.
        // The preset is still added, then as unsynchronised.
        KELM_CHECK(synced == (sync != nullptr));
        slot.type = type;
        slot.on = type != kNone ? 1 : 0;
        slot.sync = synced ? 1 : 0;
        slot.syncSpeed = (synced ? speed : SyncSpeed::parse(kSyncWholeNote)).code;
        slot.params = values;
        finish(std::move(p), name);
    }

    void addEffect(const EffectSpec& spec)
    {
        std::vector<float> values(kEffectValueCount, 0.0f);
        // at() throws std::out_of_range for a position past the list, and a negative one becomes a
        // huge size_t and throws too. For "Slapback", positions 1, 2, 4, 5 and 6 are written and 3
        // keeps its 0.
        for (const auto& [position, value] : spec.values) values.at(size_t(position)) = value;
        addEffectPreset(spec.type, spec.name, spec.sync, values);
    }

    // Twelve values: frequency, gain, Q and band kind of each of the three
    // bands, at positions 1 to 12.
    void addParametricEqualizer(const float (&bands)[12], const char* name)
    {
        std::vector<float> values(kEffectValueCount, 0.0f);
        // The copy starts at position 1, so 0 and 13 to 15 stay 0. For "Brilliant" the low shelf
        // fills 1 to 4 with 70, -12, 0.33 and 2, the peak fills 5 to 8 and the high shelf 9 to 12.
        std::copy(bands, bands + 12, values.begin() + 1);
        addEffectPreset(kEqualizer3, name, nullptr, values);
    }

    void addParametric(const ParametricSpec& spec)
    {
        const float bands[12] = {spec.low.frequency, spec.low.gain, spec.low.q, kLowShelf,
            spec.middle.frequency, spec.middle.gain, spec.middle.q, kPeaking,
            spec.high.frequency, spec.high.gain, spec.high.q, kHighShelf};
        addParametricEqualizer(bands, spec.name);
    }

    void addTuningPreset(const MicrotonalTuning& tuning, const std::string& name)
    {
        auto p = start(kPartTuning);
        p->params.tuning = tuning;
        finish(std::move(p), name);
    }

    // Moves the list out and leaves next_ as it is, so call it once, after the last add.
    std::vector<std::unique_ptr<Preset>> take() { return std::move(list_); }

private:
    static std::unique_ptr<Preset> start(uint32_t partType)
    {
        auto p = std::make_unique<Preset>();
        p->reset(0, partType);
        return p;
    }

    void finish(std::unique_ptr<Preset> p, const std::string& name)
    {
        p->setName(name, 0);
        p->bankIndex = next_++;
        list_.push_back(std::move(p));
    }

    uint32_t next_;
    std::vector<std::unique_ptr<Preset>> list_;
};

} // namespace

std::vector<std::unique_ptr<Preset>> buildFactorySubPresets(uint32_t firstIndex)
{
    Builder b(firstIndex);
    // With firstIndex 0 the equaliser curves get 0 to 15, the velocity curves 16 to 20, the
    // effects 21 to 53 and the parametric equalisers 54 to 61, and the tunings start at 62. A row
    // inserted in one table shifts every preset after it, and kFactorySubPresetCount has to be
    // changed by hand to match.
    for (const EqualizerCurveSpec& spec : kEqualizerCurves) b.addEqualizerCurve(spec);
    for (const VelocitySpec& spec : kVelocityCurves) b.addVelocityCurve(spec);
    for (const EffectSpec& spec : kEffects) b.addEffect(spec);
    for (const ParametricSpec& spec : kParametricEqualizers) b.addParametric(spec);
    std::vector<MicrotonalTuning> tunings;
    std::vector<std::string> names;
    TuningPresets::buildList(tunings, names);
    // Two parallel lists joined by index; the loop ends with the shorter one, so an entry without
    // a partner gives no preset.
    for (size_t i = 0; i < tunings.size() && i < names.size(); ++i) b.addTuningPreset(tunings[i], names[i]);
    return b.take();
}

} // namespace kelm
