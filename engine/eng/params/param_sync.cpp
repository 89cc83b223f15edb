// Comparing, merging and copying the parts of settings holders group by group.
#include <algorithm>
#include <cmath>
#include <vector>

#include "bas/error.h"
#include "eng/params/all_user_params.h"
#include "eng/params/param_group.h"

namespace kelm {

namespace {

// --- when two values differ ---------------------------------------------------

// A NaN on either side counts as unchanged.
bool differs(float a, float b) { return !std::isnan(a) && !std::isnan(b) && a != b; }
// With the float version, these overloads let KELM_FIELD write one differs() call for every field;
// the field's declared type picks the rule.
bool differs(int32_t a, int32_t b) { return a != b; }
bool differs(uint32_t a, uint32_t b) { return a != b; }
bool differs(bool a, bool b) { return a != b; }
bool differs(const std::string& a, const std::string& b) { return a != b; }
bool differs(const std::vector<int32_t>& a, const std::vector<int32_t>& b) { return a != b; }
// Goes element by element rather than by the vector's own operator, so that the NaN rule holds
// inside a vector too: {1, NaN} against {1, 5} is unchanged. Lengths are checked first, so {1}
// against {1, NaN} differs.
bool differs(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size()) return true;
    for (size_t i = 0; i < a.size(); ++i)
        if (differs(a[i], b[i])) return true;
    return false;
}
bool differs(const InterpolatedData& a, const InterpolatedData& b) { return a != b; }
bool differs(const ProfilData& a, const ProfilData& b) { return a != b; }
bool differs(const RandomDeviation& a, const RandomDeviation& b)
{
    return a.on != b.on || a.mode != b.mode || differs(a.low, b.low) || differs(a.high, b.high);
}
bool differs(const InstrumentKey& a, const InstrumentKey& b) { return a != b; } // family and name only
// Order matters: the same pairs listed in another order count as a change.
bool differs(const std::vector<InstrumentKeyPair>& a, const std::vector<InstrumentKeyPair>& b)
{
    if (a.size() != b.size()) return true;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].familyKey != b[i].familyKey || a[i].name != b[i].name) return true;
    return false;
}

// --- field tables -------------------------------------------------------------------

// One field (or a fixed piece of one) of a part: its group, how it is
// compared and how it is copied. `arg` picks a microphone, an effect slot or
// an element.
template <class P>
struct Field {
    // The ParamGroup flag that selects and reports this entry. Entries may share a group; the
    // group, not the field, is the unit of masking and of conflict.
    int group;
    int arg;
    // Plain function pointers, so the lambdas behind them cannot capture; what an entry needs must
    // come in through arg or be fixed at compile time as a template argument.
    bool (*differs)(const P&, const P&, int);
    void (*copy)(const P&, P&, int);
};

// Expands inside a function that has named its part type P. The member text is pasted into both
// lambdas, so m may be a nested path such as tuning.layout.rootKey, and comparison and copy cannot
// drift apart.
#define KELM_FIELD(g, m)                                                     \
    Field<P>                                                                 \
    {                                                                        \
        g, 0, [](const P& a, const P& b, int) { return differs(a.m, b.m); }, \
            [](const P& s, P& d, int) { d.m = s.m; }                         \
    }

// Returns true when no selected group differs, the opposite sense to differs(). It adds flags to
// out and never clears one. The loop goes on after a hit because each changed group has to be
// reported: with 8 and 9 in the mask and only unisonFine changed, out gains 8 and the result is
// false.
template <class P>
bool diffTable(const std::vector<Field<P>>& table, const ParamGroup& mask, const P& l, const P& r, ParamGroup& out)
{
    bool same = true;
    for (const auto& f : table) {
        if (!mask.flag(f.group) || !f.differs(l, r, f.arg)) continue;
        out.setFlag(f.group, true);
        same = false;
    }
    return same;
}

// Copies each entry of the selected groups without comparing first, so it also carries what
// differs() ignores, such as a NaN or the transport in the program state.
template <class P>
void copyTable(const std::vector<Field<P>>& table, const ParamGroup& mask, const P& from, P& to)
{
    if (&from == &to) return;
    for (const auto& f : table)
        if (mask.flag(f.group)) f.copy(from, to, f.arg);
}

// Three-way merge in place, with c as the common reference. A group changed on one side goes to
// the other; when both changed it, a wins. From c = 0.5, a = 0.7 and b = 0.9 both end at 0.7; with
// a still at 0.5 both end at 0.9. A flag added to outA or outB stands for a group that side
// changed itself or received from the other.
template <class P>
MergeResult mergeTable(const std::vector<Field<P>>& table, const ParamGroup& mask, P& a, P& b, const P& c,
    ParamGroup& outA, ParamGroup& outB, void (*widen)(ParamGroup&, ParamGroup&) = nullptr)
{
    ParamGroup dA, dB;
    diffTable(table, mask, a, c, dA);
    diffTable(table, mask, b, c, dB);
    // Runs after both comparisons and before the first copy, because the loop below decides each
    // group's direction from these flags.
    if (widen) widen(dA, dB);
    for (const auto& f : table) {
        if (dA.flag(f.group)) {
            outA.setFlag(f.group, true);
            // Compared again field by field, so b is written and flagged only where it does not
            // yet hold a's value. The whole group still follows a: in group 98, from c = (48000,
            // 512), if a sets the rate to 44100 and b sets the block length to 256, b ends at
            // (44100, 512) and its 256 is lost. A plain float that is NaN on either side is not
            // copied here.
            if (f.differs(b, a, f.arg)) {
                outB.setFlag(f.group, true);
                f.copy(a, b, f.arg);
            }
        } else if (dB.flag(f.group)) {
            outB.setFlag(f.group, true);
            if (f.differs(a, b, f.arg)) {
                f.copy(b, a, f.arg);
                outA.setFlag(f.group, true);
            }
        }
    }
    // The result says first whether a group changed by b is flagged in outA, then whether one
    // changed by a is flagged in outB. Flags already in outA and outB on entry take part in this.
    dA.intersect(outB);
    dB.intersect(outA);
    return {dB.anySet(ParamGroup::kEverything), dA.anySet(ParamGroup::kEverything)};
}

// --- user parameters ------------------------------------------------------------------

constexpr int kMicrophones = 5;

// Microphone fields; a microphone missing on either side differs and is not copied.
template <class T, T Microphone::*M>
Field<AllUserParams> micField(int group, int i)
{
    using P = AllUserParams;
    return {group, i,
        [](const P& a, const P& b, int k) {
            size_t n = size_t(k);
            // An absent microphone is judged by the counts alone: 3 against 5 differs at indexes 3
            // and 4, while 3 against 3 leaves both unchanged, so the five fixed entries also suit
            // shorter lists.
            if (n >= a.microphones.size() || n >= b.microphones.size())
                return a.microphones.size() != b.microphones.size();
            return differs(a.microphones[n].*M, b.microphones[n].*M);
        },
        [](const P& s, P& d, int k) {
            size_t n = size_t(k);
            if (!KELM_CHECK(n < s.microphones.size() && n < d.microphones.size())) return;
            d.microphones[n].*M = s.microphones[n].*M;
        }};
}

template <class T, T EffectSlot::*M>
Field<AllUserParams> slotField(int group, int slot)
{
    using P = AllUserParams;
    return {group, slot,
        [](const P& a, const P& b, int s) { return differs(a.effectSlots[size_t(s)].*M, b.effectSlots[size_t(s)].*M); },
        [](const P& src, P& d, int s) { d.effectSlots[size_t(s)].*M = src.effectSlots[size_t(s)].*M; }};
}

// Effect parameters: element 0 alone, or elements 1 to 15 (arg = slot * 2 + part).
Field<AllUserParams> slotParams(int group, int slot, bool first)
{
    using P = AllUserParams;
    // Slot and part share the one integer that reaches the lambdas: slot 2 gives 4 for its first
    // element and 5 for the rest, and arg / 2 and arg & 1 take it apart again.
    return {group, slot * 2 + (first ? 0 : 1),
        [](const P& a, const P& b, int arg) {
            const auto& x = a.effectSlots[size_t(arg / 2)].params;
            const auto& y = b.effectSlots[size_t(arg / 2)].params;
            size_t lo = (arg & 1) ? 1 : 0, hi = (arg & 1) ? std::max(x.size(), y.size()) : 1;
            for (size_t i = lo; i < hi; ++i) {
                // Past the end of a list the lengths decide: if 4 elements equal the first 4 of 6,
                // index 4 reports a change, while with two empty lists element 0 is unchanged.
                if (i >= x.size() || i >= y.size()) return x.size() != y.size();
                if (differs(x[i], y[i])) return true;
            }
            return false;
        },
        [](const P& s, P& d, int arg) {
            const auto& x = s.effectSlots[size_t(arg / 2)].params;
            auto& y = d.effectSlots[size_t(arg / 2)].params;
            size_t lo = (arg & 1) ? 1 : 0, hi = (arg & 1) ? x.size() : 1;
            // The destination grows to the source's length but is not shortened. Growing fills
            // with zeros, so copying only element 0 of four into an empty list gives that value
            // followed by three zeros; the others come with the other part's group.
            if (y.size() < x.size()) y.resize(x.size(), 0.0f);
            for (size_t i = lo; i < hi && i < x.size(); ++i) y[i] = x[i];
        }};
}

// This one table drives diff, merge and copy of the user parameters, so a field absent from it is
// neither compared nor carried. Group 96 is not used here; it belongs to renderFields.
const std::vector<Field<AllUserParams>>& userParamFields()
{
    using P = AllUserParams;
    // Built on the first call and then shared read-only; C++ guarantees that concurrent first
    // calls initialise a local static once.
    static const std::vector<Field<P>> table = [] {
        std::vector<Field<P>> t = {
            KELM_FIELD(0, instrumentKey),
            KELM_FIELD(1, tuning.layout.referenceFrequency),
            KELM_FIELD(2, tuning.kind),
            KELM_FIELD(2, tuning.text),
            KELM_FIELD(2, tuning.steps),
            KELM_FIELD(3, tuning.stretchFlag),
            KELM_FIELD(3, tuning.keyAssignment),
            KELM_FIELD(3, tuning.layout.rootKey),
            KELM_FIELD(3, tuning.layout.referenceKey),
            KELM_FIELD(3, tuning.layout.mirrored),
            KELM_FIELD(3, tuning.layout.mapping),
            KELM_FIELD(3, tuning.layout.lowKey),
            KELM_FIELD(3, tuning.layout.highKey),
            KELM_FIELD(3, tuning.layout.name),
            KELM_FIELD(3, tuning.layout.multiChannel),
            KELM_FIELD(3, tuning.layout.baseChannel),
            KELM_FIELD(4, detune),
            KELM_FIELD(5, keyboardRange),
            KELM_FIELD(6, diatonicMode),
            KELM_FIELD(7, octaveStretching),
            KELM_FIELD(8, unison),
            KELM_FIELD(8, unisonFine),
            KELM_FIELD(9, unisonBalance),
            KELM_FIELD(9, unisonBalanceFine),
            KELM_FIELD(10, directSound),
            KELM_FIELD(10, directSoundFine),
            KELM_FIELD(11, condition),
            KELM_FIELD(11, conditionSeed),
            KELM_FIELD(12, impedance),
            KELM_FIELD(12, impedanceFine),
            KELM_FIELD(13, cutoffFreq),
            KELM_FIELD(13, cutoffFreqFine),
            KELM_FIELD(14, qFactor),
            KELM_FIELD(14, qFactorFine),
            KELM_FIELD(15, sympatheticResonance),
            KELM_FIELD(15, sympatheticResonanceFine),
            KELM_FIELD(16, character),
            KELM_FIELD(16, characterFine),
            KELM_FIELD(17, pickupSymmetry),
            KELM_FIELD(17, pickupSymmetryFine),
            KELM_FIELD(18, pickupDistance),
            KELM_FIELD(18, pickupDistanceFine),
            KELM_FIELD(19, clavinetLowMic),
            KELM_FIELD(19, clavinetHighMic),
            KELM_FIELD(19, clavinetBrilliant),
            KELM_FIELD(19, clavinetTreble),
            KELM_FIELD(19, clavinetMedium),
            KELM_FIELD(19, clavinetSoft),
            KELM_FIELD(20, hammer.hammerNoise),
            KELM_FIELD(20, hammer.hammerNoiseFine),
            KELM_FIELD(20, hammer.hammerNoiseDeviation),
            KELM_FIELD(21, hammer.hardnessPiano),
            KELM_FIELD(21, hammer.hardnessPianoFine),
            KELM_FIELD(22, hammer.hardnessMezzo),
            KELM_FIELD(22, hammer.hardnessMezzoFine),
            KELM_FIELD(23, hammer.hardnessForte),
            KELM_FIELD(23, hammer.hardnessForteFine),
            KELM_FIELD(24, hammer.softLevel),
            KELM_FIELD(25, hammer.profil),
            KELM_FIELD(25, hammer.profilFine),
            KELM_FIELD(26, bloomingEnergy),
            KELM_FIELD(26, bloomingEnergyFine),
            KELM_FIELD(26, bloomingEnergyDeviation),
            KELM_FIELD(27, bloomingInertia),
            KELM_FIELD(27, bloomingInertiaFine),
            KELM_FIELD(27, bloomingInertiaDeviation),
            KELM_FIELD(28, hammer.strikePoint),
            KELM_FIELD(29, hammer.hammerDeviation),
            KELM_FIELD(30, hammer.strikePointFine),
            KELM_FIELD(31, dynamics),
            KELM_FIELD(31, dynamicsFine),
            KELM_FIELD(32, levelOffsetIndex),
            KELM_FIELD(32, userImpulseSwitch),
            KELM_FIELD(32, userImpulseFile),
            KELM_FIELD(33, quadraticEffect),
            KELM_FIELD(33, quadraticEffectFine),
            KELM_FIELD(34, equalizer),
            KELM_FIELD(34, equalizerOn),
            KELM_FIELD(35, velocityCurve),
            KELM_FIELD(36, noteOffVelocityCurve),
            KELM_FIELD(37, sustainVelocityCurve),
            KELM_FIELD(38, aftertouchVelocityCurve),
            KELM_FIELD(38, aftertouchKeyLimit),
            KELM_FIELD(39, reversedSustain),
            KELM_FIELD(40, noteSwitch),
            KELM_FIELD(40, pedalAssignment),
            KELM_FIELD(41, stringLength),
            KELM_FIELD(41, stringLengthFine),
            KELM_FIELD(42, reverb.reverbOn),
            // the reverb is compared by its long name; the copy takes both names
            Field<P>{43, 0, [](const P& a, const P& b, int) { return a.reverb.reverbKey.longName != b.reverb.reverbKey.longName; },
                [](const P& s, P& d, int) { d.reverb.reverbKey = s.reverb.reverbKey; }},
            KELM_FIELD(44, reverb.duration),
            KELM_FIELD(44, reverb.envelope),
            KELM_FIELD(45, reverb.mix),
            KELM_FIELD(46, reverb.roomDimensions),
            KELM_FIELD(46, reverb.resampling),
            KELM_FIELD(47, reverb.preDelay),
            KELM_FIELD(48, reverb.tone),
            KELM_FIELD(49, reverb.earlyReflections),
            KELM_FIELD(50, reverb.reverbComment),
            KELM_FIELD(51, referenceLength),
            KELM_FIELD(52, soundSpeed),
            KELM_FIELD(53, duplexScaleResonance),
            KELM_FIELD(53, duplexScaleFine),
            KELM_FIELD(54, lidPosition),
            KELM_FIELD(55, volume),
            KELM_FIELD(55, volumeFine),
            KELM_FIELD(56, stereoWidth),
            KELM_FIELD(57, actionNoisesOn),
            KELM_FIELD(58, damperNoise),
            KELM_FIELD(58, damperNoiseFine),
            KELM_FIELD(59, damperPosition),
            KELM_FIELD(59, damperPositionFine),
            KELM_FIELD(60, lastDamper),
            KELM_FIELD(61, mute),
            KELM_FIELD(62, muteFine),
            KELM_FIELD(63, registers),
            KELM_FIELD(63, registerLevels),
            KELM_FIELD(63, registerDetunes),
            KELM_FIELD(63, registerBuffs),
            KELM_FIELD(64, pinchHarmonicPoint),
            KELM_FIELD(64, pinchHarmonicPointFine),
            KELM_FIELD(65, pedalNoise),
            KELM_FIELD(66, keyReleaseNoise),
            KELM_FIELD(66, keyReleaseNoiseFine),
            KELM_FIELD(66, keyReleaseNoiseDeviation),
            KELM_FIELD(67, hammerTineNoise),
            KELM_FIELD(67, hammerTineNoiseFine),
            KELM_FIELD(68, aftertouchSensitivity),
            KELM_FIELD(68, aftertouchSensitivityFine),
            KELM_FIELD(69, dampingDuration),
            KELM_FIELD(69, dampingDurationFine),
            KELM_FIELD(70, bounceOn),
            KELM_FIELD(70, bounceDelay),
            KELM_FIELD(70, bounceSync),
            KELM_FIELD(70, bounceSyncSpeed),
            KELM_FIELD(70, bounceVelocitySensitivity),
            KELM_FIELD(70, bounceDelayLoss),
            KELM_FIELD(70, bounceVelocityLoss),
            KELM_FIELD(70, bounceHumanization),
        };
        // Each slot has three groups: the type at 71 + s, the first parameter at 74 + s, and at 77
        // + s the on, sync and speed values with the remaining parameters. Slot 1 thus uses 72, 75
        // and 78.
        for (int s = 0; s < 3; ++s) {
            t.push_back(slotField<int32_t, &EffectSlot::type>(71 + s, s));
            t.push_back(slotParams(74 + s, s, true));
            t.push_back(slotField<int32_t, &EffectSlot::on>(77 + s, s));
            t.push_back(slotField<int32_t, &EffectSlot::sync>(77 + s, s));
            t.push_back(slotField<int32_t, &EffectSlot::syncSpeed>(77 + s, s));
            t.push_back(slotParams(77 + s, s, false));
        }
        std::vector<Field<P>> tail = {
            KELM_FIELD(80, limiterOn),
            KELM_FIELD(81, limiterSharpness),
            KELM_FIELD(82, limiterThreshold),
            KELM_FIELD(83, limiterGain),
            KELM_FIELD(84, outputMode),
        };
        t.insert(t.end(), tail.begin(), tail.end());
        // The groups do not depend on m, so all the microphones move together. If a turns
        // microphone 0 and b turns microphone 1, both changes fall in group 87 and a merge takes
        // a's angles for both.
        for (int m = 0; m < kMicrophones; ++m) {
            t.push_back(micField<int32_t, &Microphone::on>(85, m));
            t.push_back(micField<int32_t, &Microphone::proximityCompensation>(86, m));
            t.push_back(micField<int32_t, &Microphone::model>(86, m));
            t.push_back(micField<int32_t, &Microphone::reserved>(86, m));
            t.push_back(micField<std::vector<float>, &Microphone::position>(87, m));
            t.push_back(micField<float, &Microphone::azimuth>(87, m));
            t.push_back(micField<float, &Microphone::elevation>(87, m));
            t.push_back(micField<std::vector<float>, &Microphone::levels>(88, m));
            t.push_back(micField<std::vector<int32_t>, &Microphone::reversePolarity>(88, m));
            t.push_back(micField<std::vector<float>, &Microphone::delays>(89, m));
        }
        tail = {
            KELM_FIELD(90, micLevelCompensation),
            KELM_FIELD(91, micDelayCompensation),
            KELM_FIELD(92, headPosition),
            KELM_FIELD(92, headDiameter),
            KELM_FIELD(92, headAngle),
            KELM_FIELD(93, wallDistance),
            KELM_FIELD(93, wallReflection),
            KELM_FIELD(94, extraInstrumentKeys),
            KELM_FIELD(95, splitKeys),
            KELM_FIELD(97, flags),
            KELM_FIELD(97, derivePending),
        };
        t.insert(t.end(), tail.begin(), tail.end());
        return t;
    }();
    return table;
}

// A changed effect type carries its whole slot on its side.
void widenEffectSlots(ParamGroup& dA, ParamGroup& dB)
{
    // Without this step a merge could join a's new effect type with parameters b had set for the
    // old one. Clearing the slot on the losing side makes its edits give way: if a changes the
    // type in slot 1 and b its parameters, the slot follows a.
    for (int s = 0; s < 3; ++s) {
        int slotGroup = ParamGroup::kEffectSlot0 + s;
        // a is asked first, so when both sides changed the type a takes the slot, the same
        // precedence as in mergeTable.
        if (dA.flag(ParamGroup::kEffectType0 + s)) {
            dA.set(slotGroup, true);
            dB.set(slotGroup, false);
        } else if (dB.flag(ParamGroup::kEffectType0 + s)) {
            dA.set(slotGroup, false);
            dB.set(slotGroup, true);
        }
    }
}

// --- the other parts ------------------------------------------------------------------

const std::vector<Field<RenderSettings>>& renderFields()
{
    using P = RenderSettings;
    // sampleRate and maxBlockSize share group 98, just as setSampleRate stores them together, so a
    // conflict over them is settled for the pair.
    static const std::vector<Field<P>> t = {
        KELM_FIELD(96, reserved2),
        KELM_FIELD(98, sampleRate),
        KELM_FIELD(98, maxBlockSize),
        KELM_FIELD(99, outputChannels),
        KELM_FIELD(100, internalSampleRate),
        KELM_FIELD(101, maxPolyphony),
        KELM_FIELD(101, polyphonyCpu),
        KELM_FIELD(102, renderFlagA),
        KELM_FIELD(103, blockSize),
        KELM_FIELD(104, userMicChannels),
        KELM_FIELD(104, soloMic),
        KELM_FIELD(105, renderFlagB),
        KELM_FIELD(106, metronomeOn),
        KELM_FIELD(106, metronomeBpm),
        KELM_FIELD(106, meterBeats),
        KELM_FIELD(106, meterUnit),
        KELM_FIELD(106, metronomeFlag),
        KELM_FIELD(106, metronomeVolume),
        KELM_FIELD(107, multicoreRendering),
        KELM_FIELD(107, reserved1),
    };
    return t;
}

const std::vector<Field<LiveControls>>& liveFields()
{
    using P = LiveControls;
    // The live controls form one group and so are one state to the merge: if a has moved the
    // sustain pedal and b the soft pedal since c, a's state wins and b's soft pedal change is
    // undone.
    static const std::vector<Field<P>> t = {
        KELM_FIELD(108, sustainPedal),
        KELM_FIELD(108, softPedal),
        KELM_FIELD(108, sostenutoPedal),
        KELM_FIELD(108, superSostenuto),
        KELM_FIELD(108, harmonicPedal),
        KELM_FIELD(108, rattlePedal),
        KELM_FIELD(108, celestePedal),
        KELM_FIELD(108, luteStopPedal),
        KELM_FIELD(108, pitchBend),
        KELM_FIELD(108, aftertouch),
        KELM_FIELD(108, bow),
        KELM_FIELD(108, pinchHarmonicPedal),
        KELM_FIELD(108, glissandoPedal),
        KELM_FIELD(108, trailing),
    };
    return t;
}

// Decides for the whole header. matchName is carried by the copy but not listed here, so a new
// matchName alone does not mark the group as changed and a merge leaves it where it is.
bool differsInfo(const PresetHeader& a, const PresetHeader& b)
{
    return a.kind != b.kind || a.partType != b.partType || a.creator != b.creator || a.date != b.date ||
        a.copyright != b.copyright || !(a.fileRef == b.fileRef) || a.bankIndex != b.bankIndex ||
        a.bankText != b.bankText || a.extraText != b.extraText || a.digest != b.digest;
}

bool differsItems(const std::vector<PresetItem>& a, const std::vector<PresetItem>& b)
{
    if (a.size() != b.size()) return true;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return true;
    return false;
}

const std::vector<Field<PresetHeader>>& infoFields()
{
    using P = PresetHeader;
    // Header and items are separate groups, so each has its own comparison and can be masked
    // without the other.
    static const std::vector<Field<P>> t = {
        // the names and the blocks beside them are carried, not compared
        {ParamGroup::kProgramInfo, 0, [](const P& a, const P& b, int) { return differsInfo(a, b); },
            [](const P& s, P& d, int) {
                d.copyHeader(s);
                d.matchName = s.matchName;
            }},
        {ParamGroup::kPresetItems, 0, [](const P& a, const P& b, int) { return differsItems(a.items, b.items); },
            [](const P& s, P& d, int) { d.items = s.items; }},
    };
    return t;
}

const std::vector<Field<MidiMappingSet>>& mappingFields()
{
    using P = MidiMappingSet;
    // The set is a single entry replaced by assignment: when both sides have added a mapping, the
    // two are not combined and a's set replaces b's.
    static const std::vector<Field<P>> t = {
        {ParamGroup::kMidiMappings, 0, [](const P& a, const P& b, int) { return !a.sameAs(b); },
            [](const P& s, P& d, int) { d = s; }},
    };
    return t;
}

// The list changes only as a whole: compared by list equality, copied whole.
const std::vector<Field<UserParamList>>& listFields()
{
    using P = UserParamList;
    static const std::vector<Field<P>> t = {
        {ParamGroup::kUserParamList, 0, [](const P& a, const P& b, int) { return a != b; },
            [](const P& s, P& d, int) { d = s; }},
    };
    return t;
}

const std::vector<Field<ProgramState>>& programFields()
{
    using P = ProgramState;
    // A change in the name or the number marks both. The transport still reaches the destination
    // through copyTable, which goes by the mask and does not ask differs.
    static const std::vector<Field<P>> t = {
        KELM_FIELD(ParamGroup::kProgramStatePrimary, programName),
        KELM_FIELD(ParamGroup::kProgramStatePrimary, programNumber),
        // the transport is handed over, never compared
        {ParamGroup::kProgramStateSecondary, 0, [](const P&, const P&, int) { return false; },
            [](const P& s, P& d, int) { d.transport = s.transport; }},
    };
    return t;
}

#undef KELM_FIELD

} // namespace

// Like the other diffs below, returns true when the selected groups agree and adds to out without
// clearing it, so a caller comparing several parts can gather the changes in one ParamGroup.
bool ParamGroup::diffUserParams(const ParamGroup& mask, const AllUserParams& l, const AllUserParams& r, ParamGroup& out)
{
    return diffTable(userParamFields(), mask, l, r, out);
}
bool ParamGroup::diffRenderSettings(const ParamGroup& mask, const RenderSettings& l, const RenderSettings& r,
    ParamGroup& out)
{
    return diffTable(renderFields(), mask, l, r, out);
}
bool ParamGroup::diffProgramInfo(const ParamGroup& mask, const PresetHeader& l, const PresetHeader& r, ParamGroup& out)
{
    return diffTable(infoFields(), mask, l, r, out);
}
bool ParamGroup::diffMidiMappings(const ParamGroup& mask, const MidiMappingSet& l, const MidiMappingSet& r,
    ParamGroup& out)
{
    return diffTable(mappingFields(), mask, l, r, out);
}
bool ParamGroup::diffUserParamList(const ParamGroup& mask, const UserParamList& l, const UserParamList& r,
    ParamGroup& out)
{
    return diffTable(listFields(), mask, l, r, out);
}
bool ParamGroup::diffLiveControls(const ParamGroup& mask, const LiveControls& l, const LiveControls& r, ParamGroup& out)
{
    return diffTable(liveFields(), mask, l, r, out);
}
// True even when the transports differ; only the program's name and number can set a flag.
bool ParamGroup::diffProgramState(const ParamGroup& mask, const ProgramState& l, const ProgramState& r,
    ParamGroup& out)
{
    return diffTable(programFields(), mask, l, r, out);
}

MergeResult ParamGroup::mergeUserParams(const ParamGroup& mask, AllUserParams& a, AllUserParams& b,
    const AllUserParams& c, ParamGroup& outA, ParamGroup& outB)
{
    return mergeTable(userParamFields(), mask, a, b, c, outA, outB, &widenEffectSlots);
}
MergeResult ParamGroup::mergeRenderSettings(const ParamGroup& mask, RenderSettings& a, RenderSettings& b,
    const RenderSettings& c, ParamGroup& outA, ParamGroup& outB)
{
    return mergeTable(renderFields(), mask, a, b, c, outA, outB);
}
MergeResult ParamGroup::mergeProgramInfo(const ParamGroup& mask, PresetHeader& a, PresetHeader& b, const PresetHeader& c,
    ParamGroup& outA, ParamGroup& outB)
{
    return mergeTable(infoFields(), mask, a, b, c, outA, outB);
}
MergeResult ParamGroup::mergeMidiMappings(const ParamGroup& mask, MidiMappingSet& a, MidiMappingSet& b,
    const MidiMappingSet& c, ParamGroup& outA, ParamGroup& outB)
{
    return mergeTable(mappingFields(), mask, a, b, c, outA, outB);
}
MergeResult ParamGroup::mergeUserParamList(const ParamGroup& mask, UserParamList& a, UserParamList& b,
    const UserParamList& c, ParamGroup& outA, ParamGroup& outB)
{
    return mergeTable(listFields(), mask, a, b, c, outA, outB);
}
MergeResult ParamGroup::mergeLiveControls(const ParamGroup& mask, LiveControls& a, LiveControls& b,
    const LiveControls& c, ParamGroup& outA, ParamGroup& outB)
{
    return mergeTable(liveFields(), mask, a, b, c, outA, outB);
}

// This and the part copies below take no lock themselves; copyHolder holds the locks of both
// holders while it calls them, and another caller must arrange its own protection for shared
// parts.
void ParamGroup::copySelected(const ParamGroup& mask, const AllUserParams& from, AllUserParams& to)
{
    copyTable(userParamFields(), mask, from, to);
}
void ParamGroup::copyRenderSettings(const ParamGroup& mask, const RenderSettings& from, RenderSettings& to)
{
    copyTable(renderFields(), mask, from, to);
}
void ParamGroup::copyLiveControls(const ParamGroup& mask, const LiveControls& from, LiveControls& to)
{
    copyTable(liveFields(), mask, from, to);
}
void ParamGroup::copyProgramInfo(const ParamGroup& mask, const PresetHeader& from, PresetHeader& to)
{
    copyTable(infoFields(), mask, from, to);
}
void ParamGroup::copyProgramState(const ParamGroup& mask, const ProgramState& from, ProgramState& to)
{
    copyTable(programFields(), mask, from, to);
}

void ParamGroup::copyHolder(const ParamGroup& mask, EngineSettings& from, EngineSettings& to)
{
    // Must come before the locks: for one and the same holder the code below would ask for the
    // write lock while already holding the read lock.
    if (&from == &to) return;
    constexpr unsigned kAllParts = kPartParams | kPartMappings | kPartLive | kPartProgram;
    // Both locks stay held until the function returns, so the parts come from one state of the
    // source, and a reader that locks the destination does not see only some of them replaced.
    ReadLock source(from, kAllParts);
    WriteLock destination(to, kAllParts);
    copySelected(mask, from.userParams(), to.userParams());
    copyRenderSettings(mask, from.renderSettings(), to.renderSettings());
    copyLiveControls(mask, from.liveControls(), to.liveControls());
    copyProgramInfo(mask, from.programInfo(), to.programInfo());
    // The list and the mappings have no copy function of their own, so their tables are used
    // directly; as in the other calls, the full mask is passed and each table picks out its own
    // groups.
    copyTable(listFields(), mask, from.userParamList(), to.userParamList());
    copyTable(mappingFields(), mask, from.midiMappings(), to.midiMappings());
    copyProgramState(mask, from.programState(), to.programState());
}

} // namespace kelm
