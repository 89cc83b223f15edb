// A fully populated instrument that passes every check of its stored form:
// every stored member holds a value that differs from its default, so a
// member that is lost or swapped on the way through an archive shows.
#pragma once

#include <cstdint>
#include <vector>

#include "eng/params/instrument_data.h"

namespace kelm::test {

// A two-point curve at positions 10 and 20 with `dim` components, its values
// starting at `base`.
inline InterpolatedData twoPointCurve(float base, uint32_t dim = 1)
{
    // Values are laid out point by point, with the components of one point side by side. For base
    // 100 and dim 2 the list is 100, 100.25, 101, 101.25.
    std::vector<float> values;
    for (uint32_t p = 0; p < 2; ++p)
        for (uint32_t k = 0; k < dim; ++k)
            values.push_back(base + float(p) + 0.25f * float(k));
    InterpolatedData c;
    // Only the flat list is passed on, so the component count follows from its length: six values
    // over two positions make three components.
    c.setPoints({10.0f, 20.0f}, values, false);
    return c;
}

// Two layers at positions 1 and 2, the second curve one higher than the first. For base 5 the
// layers hold 5, 6 and 6, 7, so swapped layers compare as different.
inline InterpolatedSurfaceData twoLayerSurface(float base)
{
    InterpolatedSurfaceData s;
    s.layerPositions = {1.0f, 2.0f};
    s.layers = {twoPointCurve(base), twoPointCurve(base + 1.0f)};
    return s;
}

// Builds the instrument from fixed literals and two running counters, `base` for curves and `item`
// for the voice record's lists and floats. Both counters only go up, so members filled from the
// same counter don't share values. When adding a member, advance the counter before using it, as
// the loops do.
inline InstrumentData populatedInstrument()
{
    InstrumentData d;
    InstrumentInfo& info = d.info;
    info.classId = 3;
    info.familyKey = "grand";
    info.name = "model-d";
    info.text1 = "t1";
    info.text2 = "t2";
    info.displayName = "Grand";
    info.displayVariant = "D";
    info.version = "2.5";
    info.text5 = "t5";
    info.description = "A concert grand";
    info.picturePath = "instr_pic/grand.png";
    info.text6 = "t6";
    info.registerCounter = 2;
    info.indexList = {1, 2, 3};
    // Two keys to agree with registerCounter above, each starting with the instrument's own family
    // key.
    info.registerKeys = {{"grand", "r1", "Register 1"}, {"grand", "r2", "Register 2"}};

    d.modelKind = 2;
    d.clavinetSwitchesPresent = 0;
    d.playableKeys = {21, 22, 108};
    d.rate1 = 44100;
    d.rate2 = 5000;
    d.rate3 = 1000;
    d.value1 = 1.5f;
    d.value2 = 2.5f;
    d.value3 = -3.5f;
    d.value4 = 4.5f;

    // Every plain curve gets its own values.
    float base = 100.0f;
    // The counter is raised before use, so the first curve holds 103 and 104 and the next 106 and
    // 107. A step of 3 is enough for the widest curve here: five components span 1 + 4 * 0.25 = 2,
    // which still ends below the next base.
    for (InterpolatedData* c :
        {&d.curve1, &d.velocityResponse, &d.sustainResponse, &d.curve4, &d.strikePointCurve, &d.curve6, &d.curve7,
            &d.curve8, &d.curve9, &d.curve10, &d.curve11, &d.curve12, &d.curve13, &d.hammerNoiseCurve, &d.curve15,
            &d.curve16, &d.curve31, &d.curve32, &d.curve33, &d.curve34, &d.curve35, &d.curve36, &d.curve37,
            &d.curve38, &d.curve39, &d.curve40, &d.curve41, &d.curve42, &d.curve43, &d.curve44, &d.curve45,
            &d.curve46, &d.curve47, &d.curve48, &d.curve49, &d.curve50, &d.curve51, &d.curve54, &d.curve55,
            &d.curve56, &d.curve57, &d.curve58})
        *c = twoPointCurve(base += 3.0f);
    for (InterpolatedData& c : d.hardnessCurvesA)
        c = twoPointCurve(base += 3.0f);
    for (InterpolatedData& c : d.hardnessCurvesB)
        c = twoPointCurve(base += 3.0f);
    // From here the component counts differ from one. Keep them when editing, since they are part
    // of what the stored form has to carry.
    d.hardnessLevels = twoPointCurve(base += 3.0f, 5);
    d.hardnessShape = twoPointCurve(base += 3.0f, 5);
    d.curve29 = twoPointCurve(base += 3.0f, 3);
    d.curve30 = twoPointCurve(base += 3.0f, 3);
    d.curve52 = twoPointCurve(base += 3.0f, 2);
    d.curve53 = twoPointCurve(base += 3.0f, 2);

    // Four keys stand against two entries in each of the value lists below, so the lengths have to
    // change together.
    d.keyRange = {21, 60, 61, 108};
    d.keyRangeValuesA = {1, 2};
    d.keyRangeValuesB = {3, 4};
    d.setting2 = 7;
    d.list3 = {0.5f, 2.5f, 1.5f};
    d.value5 = 4000;
    // Each entry pairs a key with its curve. The curve values fall while the keys rise, so a swap
    // of the two entries shows.
    d.profile1 = {ProfileEntry{60.0f, twoPointCurve(9.0f)}, ProfileEntry{72.0f, twoPointCurve(8.0f)}};
    d.list4 = {900};
    d.value6 = 1.9f;
    d.list5 = {0.1f, 0.3f};
    d.list6 = {6};
    d.value7 = 7;
    d.value8 = 8;
    d.value9 = 9;
    d.value10 = 10;
    d.value11 = 11;
    d.value12 = 12;
    d.value13 = 13;
    d.setting3 = 3;
    d.value14 = 14;
    d.value15 = 15;
    d.partialSurfaceA = twoLayerSurface(1.0f);
    d.value16 = 16;
    d.partialSurfaceB = twoLayerSurface(5.0f);
    d.indexList3 = {3, 33};
    d.list7 = {7, 77};
    d.value17 = 17;
    d.value18 = 18;
    d.value19 = 19;
    d.value20 = 20;
    d.list8 = {8};
    d.list9 = {9, 99};
    d.value21 = 21;
    d.value22 = 22;
    d.value23 = 23;
    d.value24 = 24;
    d.value25 = 25;
    d.value26 = 26;
    d.value27 = 27;

    d.sevenValues.values = {1, 2, 3, 4, 5, 6, 7};
    // One count for each of the 128 MIDI keys. Key 100 is made different so that the table isn't
    // uniform and a shifted read is noticed.
    d.stringsPerKey.assign(128, 2);
    d.stringsPerKey[100] = 3;
    // Copied after key 100 was changed, so both tables hold the same counts. Moving this line up
    // would make them disagree.
    d.stringSet.stringsPerKey.assign(d.stringsPerKey.begin(), d.stringsPerKey.end());
    // Curve i starts at i, which gives each slot of the array its own content and exposes a
    // changed order.
    for (size_t i = 0; i < d.stringSet.curves.size(); ++i)
        d.stringSet.curves[i] = twoPointCurve(float(i));
    d.stringSet.values = {1, 2, 3, 4};
    d.stringSet.list1 = {1};
    d.curveSurfaceSet.value1 = 5;
    d.curveSurfaceSet.mode = 1;
    d.curveSurfaceSet.surface = twoLayerSurface(2.0f);
    // Just a few slots of this block are set, at scattered indexes, and the others keep their
    // defaults. A slot written to the wrong index therefore shows against its neighbours.
    d.modelCurves.values[0] = 15;
    d.modelCurves.lists[11] = {25, 75, 0, 900};
    d.modelCurves.curves[28].setConstant3(0, 0.5f, 1);
    d.modelCurves.curves[3] = twoPointCurve(4.0f);
    // Two default records, of which only the second is altered, so the pair can't be exchanged
    // unnoticed.
    d.modelEntries.assign(2, ModelEntryRecord());
    d.modelEntries[1].values[2] = 3;
    d.sixValueSet.values[0] = 41;
    d.list10 = {10};
    d.list11 = {11};
    d.list12 = {12};
    d.list13 = {1, 3, 1, 3};
    d.list14 = {1, 4};
    d.setting4 = 4;
    d.setting5 = 5;
    d.setting6 = 6;
    d.eightValues.values[7] = 13;
    d.fiveCurves.curves[2] = twoPointCurve(50.0f);
    d.fourCurves.setting = 1;

    d.keyPositions = {21, 60, 108};
    d.dampingPerKey = {1, 2, 3, 4};
    // Empty lists sit between filled ones on purpose: dropping an empty list would move the later
    // ones to the wrong index.
    d.sampleLists = {{}, {0.5f, 0.25f}, {}, {1.0f}};
    d.listSet2 = {{2.0f}, {}};
    d.hammerNoisePerKey = {0.1f, 0.2f};
    d.list17 = {17};
    d.list18 = {18};
    d.list19 = {19};
    d.cutoffPerKey = {1000, 2000, 3000};
    d.list21 = {21, 21, 21};
    d.list22 = {22, 22, 22};
    d.list23 = {23, 23, 23};
    // Six entries, twice the three key positions, whereas the cutoff, impedance and Q tables have
    // one entry for each position.
    d.unisonTable = {1, 2, 3, 4, 5, 6};
    d.impedancePerKey = {0.5f, 0.6f, 0.7f};
    d.qPerKey = {2, 3, 4};
    d.indexList5 = {5};
    d.setting7 = 7;
    d.list27 = {27, 72};
    d.value28 = 28;
    d.value29 = 29;
    // One record is built and copied twice, then the second copy gets another range. The two share
    // their curve and differ in the range alone.
    RangeCurveRecord range;
    range.range = {10, 90};
    range.curve.setConstant3(1, 2, 3);
    d.rangeCurves = {range, range};
    d.rangeCurves[1].range = {20, 80};
    d.value30 = 30;
    d.value31 = 31;
    for (size_t i = 0; i < d.eightCurves.curves.size(); ++i)
        d.eightCurves.curves[i] = twoPointCurve(float(i) * 2.0f);
    d.thirdSurface = twoLayerSurface(9.0f);
    d.list28 = {28, 82};
    d.setting8 = 8;
    d.setting9 = 9;
    d.setting10 = 10;
    d.surface4 = twoLayerSurface(4.0f);
    // Negative, so that a loss of the sign on the way through storage shows.
    d.value32 = -32;
    d.setting11 = 11;
    d.list29 = {29};
    d.value33 = 33;
    d.list30 = {30};
    d.list31 = {31, 13};
    d.frequencies = {110, 220, 440};

    // The note voice's record: every member its own value.
    VoiceValuesRecord& v = d.voiceValues;
    // `base` carries on from the loops above, so these curves don't repeat the values of the
    // instrument's own counted curves.
    for (InterpolatedData* c : {&v.strikePositionScale, &v.attackGainExponent, &v.directLevel, &v.blendBalance,
             &v.unisonSpread, &v.releaseCurveValue, &v.extraListAScale, &v.extraListBScale, &v.bloomCurveValue,
             &v.bankLevel, &v.bankValue, &v.levelA, &v.levelB, &v.mode1Level, &v.modeRatiosA, &v.modeLevels1A,
             &v.modeLevels2A, &v.modeExtraA, &v.modeRatiosB, &v.modeLevels1B, &v.modeLevels2B, &v.modeExtraB,
             &v.modeCurveValues1, &v.modeCurveValues2, &v.hammerShiftCurve, &v.phantomCurveB, &v.spectralTiltCurve})
        *c = twoPointCurve(base += 3.0f);
    for (InterpolatedData& c : v.tailSettings)
        c = twoPointCurve(base += 3.0f);
    for (InterpolatedData& c : v.governorCurves)
        c = twoPointCurve(base += 3.0f);
    // These members have two or three components for each point, unlike the single-component
    // curves in the loops above.
    v.tailPair = twoPointCurve(base += 3.0f, 2);
    v.pairValues = twoPointCurve(base += 3.0f, 2);
    v.attackFilterTriple = twoPointCurve(base += 3.0f, 3);
    v.cutoffTriple = twoPointCurve(base += 3.0f, 3);
    v.bloomVelocityCurve = twoPointCurve(base += 3.0f, 3);
    float item = 1000.0f;
    // A braced list is evaluated from left to right, so the first member gets 1001 and 1002 and
    // the second 1003 and 1004. The order is guaranteed here, as it would not be for function
    // arguments.
    for (std::vector<float>* l : {&v.modeCurvePositions, &v.velocityTablePositions, &v.velocityTableValues,
             &v.velocityBoundPositions, &v.velocityTableLow, &v.velocityTableHigh, &v.resonanceTablePositions,
             &v.resonanceTableValues, &v.sympatheticSendA, &v.sympatheticSendB, &v.duplexSend,
             &v.hammerWidthProfile, &v.extraListScales, &v.extraListBases})
        *l = {item += 1.0f, item += 1.0f};
    v.phantomCurveA = twoLayerSurface(11.0f);
    v.bloomShape = twoLayerSurface(13.0f);
    v.harmonicTiltCurve = twoLayerSurface(15.0f);
    v.extraSurface = twoLayerSurface(17.0f);
    // Continues from the 28 list entries above, so the first float is 1029 and no float equals a
    // list entry.
    for (float* f : {&v.maxDurationLow, &v.maxDurationHigh, &v.duplexGainTotal, &v.bassStretch, &v.decayScaleFactor,
             &v.maxModeFrequency, &v.partialGainNorm, &v.shiftLevelFactor, &v.attackFilterSlope, &v.attackFilterRatio,
             &v.attackShelfFrequency, &v.attackGainFactor, &v.attackLowPassFrequency, &v.damperRingFrequencyScale,
             &v.damperRingTimeFactor, &v.phantomFrequencyLimit, &v.extraListReferenceLength,
             &v.pickupNonlinearityScale, &v.randomDetuneAmount})
        *f = item += 1.0f;
    // The integer members get small values that differ from one another, and the partner offset is
    // negative to exercise its sign.
    v.extraFlag = 1;
    v.squaredFadeSwitch = 2;
    v.phantomPartnerCount = 4;
    v.phantomPartnerOffset = -5;
    v.extraListAMapping = 3;
    return d;
}

} // namespace kelm::test
