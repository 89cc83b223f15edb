/*
 * Holds the static description of the parameters by index and derives three things from it:
 * display names, the table of range and curve mappings, and the conversions between normalised and
 * plain values. Callers build the table once with buildMappings and pass it to toPlain and
 * toNormalized, which only read it. The effect parameters are the exception: the conversions
 * handle them with their own formulas, and their table entries serve display only. Nothing here
 * keeps mutable state, so the only order needed is building the table before converting.
 */
#include "processor/brisant/param_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Norvak::Processor::Params {

namespace {

// The row's position in the table is the parameter index; `engine` is the engine's own number,
// which follows a different order with gaps. Index 7, for instance, is engine parameter 29.
struct Row {
    const char* name;
    int engine;
    // A range may run downwards: Wah Sensitivity goes from 0 to -32, so code reading these must
    // not assume min is below max.
    float min, max;
    const char* curve;
};

// Order matters, since the index is the position: moving a row renumbers the parameter and
// detaches its override. Too few rows would still compile, leaving null names and curves at the
// end.
constexpr Row kEngineRows[kEngineParamCount] = {
    {"Sustain Pedal", 0, 0, 1, "linear"},
    {"Soft Pedal", 1, 0, 1, "linear"},
    {"Sostenuto Pedal", 2, 0, 1, "linear"},
    {"Harmonic Pedal", 3, 0, 1, "linear"},
    {"Rattle Pedal", 4, 0, 1, "linear"},
    {"Lute Pedal", 5, 0, 1, "linear"},
    {"Celeste Pedal", 6, 0, 1, "linear"},
    {"Pickup Distance", 29, 0.2f, 2, "linear"},
    {"Pickup Axis", 28, 0, 1, "linear"},
    {"Volume", 8, -96, 12, "Exp(-3)"},
    {"Pitch Bend", 7, -200, 200, "linear"},
    {"Tuning", 10, 400, 480, "linear"},
    {"Octave Stretching", 11, 0.95f, 3, "linear"},
    {"Unison", 12, 0.001f, 19.999f, "Exp(3)"},
    {"Impedance", 32, 0.3f, 3, "linear"},
    {"Tremolo On/Off", 13, 0, 1, "linear"},
    {"Tremolo Depth", 14, 0, 50, "Exp(3)"},
    {"Tremolo Speed", 15, 0, 50, "Exp(3)"},
    {"Tremolo Mono", 16, 0, 1, "linear"},
    {"Wah On/Off", 17, 0, 1, "linear"},
    {"Wah Pedal", 18, 0, 1, "linear"},
    {"Wah Sensitivity", 19, 0, -32, "linear"},
    {"Wah Lfo Rate", 20, 0, 20, "Exp(3)"},
    {"Wah Depth", 21, 0, 1, "linear"},
    {"Mute Amount", 22, 0, 1, "linear"},
    {"Damper Position", 33, 0.0156f, 0.4844f, "Exp(3)"},
    {"Damper Noise", 34, -100, 12, "Exp(3)"},
    {"Damper Duration", 35, 0.03f, 9.97f, "Exp(3)"},
    {"Dynamics", 9, 1, 100, "linear"},
    {"Hammer Hardness Piano", 23, 0, 2, "linear"},
    {"Hammer Hardness Mezzo", 24, 0, 2, "linear"},
    {"Hammer Hardness Forte", 25, 0, 2, "linear"},
    {"Hammer Noise", 27, 0.2f, 3, "linear"},
    {"Hammer Position", 26, 0, 1, "linear"},
    {"Clavinet Mic A", 31, -1, 1, "linear"},
    {"Clavinet Mic C", 30, -1, 1, "linear"},
    {"Key Noise", 36, -80, 12, "Exp(-3)"},
    {"Sustain Pedal Noise", 37, -80, 12, "Exp(-3)"},
    {"Sympathetic Res", 38, 0, 5, "Exp(3)"},
    {"Lid Position", 39, 0, 1, "linear"},
    {"Reverb On/Off", 40, 0, 1, "linear"},
    {"Reverb Weight", 41, -50, 50, "linear"},
    {"Reverb Duration", 42, 0, 5, "linear"},
    {"Maximum Polyphony", 44, 0, 11, "linear"},
    {"Multi Core", 46, 0, 1, "linear"},
};

// The processor's own ranges for seven engine rows.
struct Override {
    // The parameter index, not the engine number: 13 is Unison, whose engine number is 12.
    int index;
    float min, max;
    const char* curve;
};
constexpr Override kOverrides[] = {
    {13, 0, 20, "linear"},
    {14, 0.3f, 1.8f, "linear"},
    {28, 1, 80, "linear"},
    {32, 0.2f, 1.88f, "Exp(-3)"},
    {33, 0.015625f, 0.5f, "Exp(3)"},
    {36, -20, 15, "Exp(-3)"},
    {37, -20, 15, "Exp(-3)"},
};

// Processor rows with a range of their own (first index, count, range, curve).
struct Span {
    // The range covers `count` consecutive parameters, so one entry with count 4 serves the same
    // control of all four microphones.
    int first, count;
    float min, max;
    const char* curve;
};
// The gain curves are x^0.5: the centred power curve with its centre at the top
// end, where only its lower branch is used.
constexpr Span kSpans[] = {
    {kPitchCenter, 1, 400, 480, "linear"},
    {kPitchTranspose, 1, -12, 12, "linear"},
    {kHammerHardness, 1, 0, 2, "linear"},
    {kMicGain, 4, -70, 12, "BipolarVariableCenterInvPow(0.5,1)"},
    {kMicPan, 4, -1, 1, "linear"},
    {kMicDelay, 4, -100, 100, "linear"},
    {kMasterVolume, 1, -70, 6, "BipolarVariableCenterInvPow(0.5,1)"},
    {kPianoModel, 1, 0, 19, "linear"},
    {kMicSetupUpright, 1, 0, 7, "linear"},
    {kMicSetupGrand, 1, 0, 9, "linear"},
    {kVelocityCount, 1, 0, 20, "linear"},
};

// How the effect parameters read (the chain maps their normalised values itself,
// see toPlain): the plain values the delay, compressor, equaliser and reverb
// make of them. Delay time in ms at 44.1 kHz; the equaliser's frequencies and Q
// follow its polynomial knob curve, which is the "PotA" taper.
constexpr Span kEffectDisplay[] = {
    {kFirstEffect + 0, 1, 0, 100, "linear"}, // delay dry/wet, %
    {kFirstEffect + 1, 1, 0, 1000, "DelayTime"}, // ms
    {kFirstEffect + 2, 2, 0, 100, "linear"}, // feedback, tone, %
    {kFirstEffect + 5, 1, -50, 0, "linear"}, // compressor threshold, dB
    {kFirstEffect + 6, 1, 1, 20, "Exp(3)"}, // ratio
    {kFirstEffect + 7, 1, 0.1f, 1000, "Exp(3)"}, // attack, ms
    {kFirstEffect + 8, 1, 5, 2000, "Exp(3)"}, // release, ms
    {kFirstEffect + 12, 1, 20, 300, "PotA"}, // low shelf, Hz
    {kFirstEffect + 13, 1, -18, 18, "linear"}, // dB
    {kFirstEffect + 17, 3, 250, 5000, "PotA"}, // bands, Hz
    {kFirstEffect + 20, 3, -18, 18, "linear"}, // dB
    {kEqBand1Q, 3, 0.5f, 18, "PotA"},
    {kFirstEffect + 27, 1, 1000, 20000, "PotA"}, // high shelf, Hz
    {kFirstEffect + 28, 1, -18, 18, "linear"}, // dB
    {kFirstEffect + 30, 1, 0, 100, "linear"}, // reverb wet, %
    {kFirstEffect + 32, 1, 0, 100, "linear"}, // duration, %
    {kReverbRoomSize, 1, 50, 150, "linear"}, // %
    {kFirstEffect + 34, 1, 0, 100, "linear"}, // decay start, %
};

// Indexed by the distance from kFirstEffect. The size is fixed by the index range, so a dropped
// name would leave a null pointer at the end for name() to print.
constexpr const char* kEffectNames[kLastEffect - kFirstEffect + 1] = {"Delay Dry/Wet", "Delay Time", "Delay Feedback", "Delay Tone",
    "Delay Bypass", "Compressor Threshold", "Compressor Ratio", "Compressor Attack", "Compressor Release", "Compressor Bypass",
    "Compressor Gain Reduction", "Equalizer Low Shelf Active", "Equalizer Low Shelf Cutoff", "Equalizer Low Shelf Gain",
    "Equalizer Band 1 Active", "Equalizer Band 2 Active", "Equalizer Band 3 Active", "Equalizer Band 1 Cutoff",
    "Equalizer Band 2 Cutoff", "Equalizer Band 3 Cutoff", "Equalizer Band 1 Gain", "Equalizer Band 2 Gain", "Equalizer Band 3 Gain",
    "Equalizer Band 1 Q", "Equalizer Band 2 Q", "Equalizer Band 3 Q", "Equalizer High Shelf Active", "Equalizer High Shelf Cutoff",
    "Equalizer High Shelf Gain", "Eq Bypass", "Reverb Wet", "Reverb Room", "Reverb Duration", "Reverb Room Size",
    "Reverb Decay Start", "Reverb Bypass"};

constexpr const char* kSingleNames[] = {"Pitch Center", "Pitch Transpose", "Hammer Hardness"}; // 45..47
constexpr const char* kLateNames[] = {"Master Volume", "Panic", "PresetLoading", "Piano Model", "Mic Setup Upright",
    "Mic Setup Grand", "Mic Setup Type"}; // 110..116
// Grouped by control, then microphone: index 53 is offset 5, so 5 / 4 picks Gain and 5 % 4 + 1
// gives microphone 2.
constexpr const char* kMicWords[] = {"Mute", "Gain", "Pan", "Left/Right Delay"}; // 48..63
constexpr const char* kMeterNames[] = {"Mic 1 VuMeter L", "Mic 1 VuMeter R", "Mic 2 VuMeter L", "Mic 2 VuMeter R", "Mic 3 VuMeter L",
    "Mic 3 VuMeter R", "Mic 4 VuMeter L", "Mic 4 VuMeter R", "Master VuMeter L", "Master VuMeter R"};
// Positions are grouped the other way, five axes per microphone: offset 7 is microphone 2, axis Z.
constexpr const char* kAxes[] = {"X", "Y", "Z", "Up Arrow", "Right Arrow"};

// Maximum Polyphony carries an index into this list, not a number of voices; its range of 0 to 11
// matches the twelve entries.
constexpr int kVoices[kVoiceCounts] = {1, 2, 4, 8, 16, 24, 32, 48, 64, 96, 128, 256};

} // namespace

// Gives -1 for an index outside the engine rows, such as Pitch Center at 45, so callers must test
// the result before using it as an engine number.
int engineIndex(int i) { return i >= 0 && i < kEngineParamCount ? kEngineRows[i].engine : -1; }

// Out-of-range indices take the nearest end: -1 gives 1 voice and 50 gives 256.
int voiceCount(int polyphonyIndex) { return kVoices[std::clamp(polyphonyIndex, 0, kVoiceCounts - 1)]; }

// `out` must have room for kNameSize bytes, whatever the name's length. It is left untouched when
// the index is invalid. The branches run in ascending index order and each tests only its upper
// bound, so reordering them would pick wrong names.
bool name(int i, char* out)
{
    if (i < 0 || i >= kParamCount) return false;
    char text[kNameSize] = {};
    if (i < kEngineParamCount)
        std::snprintf(text, sizeof text, "%s", kEngineRows[i].name);
    else if (i < kMicMute)
        std::snprintf(text, sizeof text, "%s", kSingleNames[i - kPitchCenter]);
    else if (i < kMeters)
        std::snprintf(text, sizeof text, "Mic %d %s", (i - kMicMute) % 4 + 1, kMicWords[(i - kMicMute) / 4]);
    else if (i < kFirstEffect)
        std::snprintf(text, sizeof text, "%s", kMeterNames[i - kMeters]);
    else if (i <= kLastEffect)
        std::snprintf(text, sizeof text, "%s", kEffectNames[i - kFirstEffect]);
    else if (i < kMicPositions)
        std::snprintf(text, sizeof text, "%s", kLateNames[i - kMasterVolume]);
    else if (i < kVelocityCount)
        std::snprintf(text, sizeof text, "Mic %X %s", (i - kMicPositions) / 5 + 1, kAxes[(i - kMicPositions) % 5]);
    else if (i == kVelocityCount)
        std::snprintf(text, sizeof text, "Velocity Curve Nb Points");
    else if (i < kVelocityX)
        std::snprintf(text, sizeof text, "Velocity Curve Point %d Y", i - kVelocityY + 1);
    else if (i < kNoteColors)
        std::snprintf(text, sizeof text, "Velocity Curve Point %d X", i - kVelocityX + 1);
    else
        std::snprintf(text, sizeof text, "NoteColor%d", i - kNoteColors + 1);
    // Copies the whole zero-filled buffer, so the bytes after the terminator don't carry stale
    // data to the caller.
    std::memcpy(out, text, sizeof text);
    return true;
}

// With `widened` false, only the engine rows get their own ranges and everything else stays linear
// 0 to 1. A negative count gives an empty table.
std::vector<MappingTools::Mapping> buildMappings(int count, bool widened)
{
    using MappingTools::GetPotardMapping;
    using MappingTools::Mapping;
    const Mapping plain(0.0f, 1.0f, GetPotardMapping("linear"));
    std::vector<Mapping> table(std::size_t(std::max(count, 0)), plain);
    auto set = [&](int i, float min, float max, const char* curve) {
        // Rows beyond `count` are skipped, which lets a shorter table be built from the same
        // lists.
        if (i < count) table[std::size_t(i)] = Mapping(min, max, GetPotardMapping(curve));
    };
    for (int i = 0; i < kEngineParamCount; ++i) set(i, kEngineRows[i].min, kEngineRows[i].max, kEngineRows[i].curve);
    if (widened) {
        // Must follow the engine rows, because the last write wins: Unison goes from 0.001..19.999
        // on a cubic curve to a linear 0..20.
        for (const Override& o : kOverrides) set(o.index, o.min, o.max, o.curve);
        for (const Span& s : kSpans)
            for (int k = 0; k < s.count; ++k) set(s.first + k, s.min, s.max, s.curve);
        for (const Span& s : kEffectDisplay)
            for (int k = 0; k < s.count; ++k) set(s.first + k, s.min, s.max, s.curve);
    }
    return table;
}

float toPlain(const std::vector<MappingTools::Mapping>& mappings, int i, float x)
{
    // NaN is caught here because clamp would let it through. The 0 returned is a plain zero, not
    // the bottom of the parameter's range; Tuning, for one, starts at 400.
    if (i < 0 || std::size_t(i) >= mappings.size() || std::isnan(x)) return 0.0f;
    x = std::clamp(x, 0.0f, 1.0f);
    // These formulas bypass the table, so editing kEffectDisplay changes what is shown and not
    // what this returns.
    if (i >= kFirstEffect && i <= kLastEffect) {
        // The Q knobs run backwards: 0.25 becomes 0.75.
        if (i >= kEqBand1Q && i < kEqBand1Q + 3) return 1.0f - x;
        if (i == kReverbRoom) return 13.0f * x;
        // Gives 0.5 to 1.5, which the display range shows as 50 to 150 %.
        if (i == kReverbRoomSize) return x + 0.5f;
        return x;
    }
    return mappings[std::size_t(i)].NormalizedToPlain(x);
}

float toNormalized(const std::vector<MappingTools::Mapping>& mappings, int i, float v)
{
    if (i < 0 || std::size_t(i) >= mappings.size() || std::isnan(v)) return 0.0f;
    float x;
    if (i >= kFirstEffect && i <= kLastEffect) {
        x = v;
        // Each special case starts again from `v`, and their indices do not overlap, so at most
        // one replaces the pass-through value.
        if (i >= kEqBand1Q && i < kEqBand1Q + 3) x = 1.0f - v;
        if (i == kReverbRoom) x = v / 13.0f;
        if (i == kReverbRoomSize) x = v - 0.5f;
    } else {
        x = mappings[std::size_t(i)].PlainToNormalized(v);
    }
    // A NaN input has already returned, so one found here comes from the mapping's curve; it must
    // not reach the caller as a parameter value.
    return std::isnan(x) ? 0.0f : x;
}

} // namespace Norvak::Processor::Params
