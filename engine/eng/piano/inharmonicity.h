// Pitch of every key before any string is modelled: the inharmonicity
// coefficient B of each MIDI note, and the fundamental frequency of every key
// of the model from the tuning, the stretch curve and the detune settings.
//
// The stretch curve gives MIDI notes 8 to 114 log-frequencies that are as
// smooth as possible (weighted second and third differences) while each
// note's fundamental meets partial n of the note the matching interval below
// it, and note 69 sits on the instrument's reference frequency: one
// equality-constrained least-squares system, solved densely. Below A2 the
// instrument's bass stretch lowers the curve further, linearly from 0 cents at
// A2 to its value at A0. Keys outside 8..114 take the stretch ratio of the
// nearest solved note.
//
// Both elements are stamped: they recompute only when an input changed.
// update returns false after one report when the data cannot be used (a
// matched partial outside 2..12, a non-positive reference frequency, a
// singular or inaccurate solve, a key outside the sound's key range); the
// caller then keeps its previous model.
#pragma once

#include <cstdint>
#include <vector>

#include "eng/params/interpolated_data.h"
#include "eng/params/microtuning_layout.h"
#include "eng/params/time_stamped.h"

namespace kelm {

class Param;
class ModelPiano;

class Inharmonicite : public AbstractTimeStamped {
public:
    Inharmonicite();
    bool update(const Param& param);

    std::vector<TimeStamped<double>> coefficients; // B of MIDI notes 0..127
    std::vector<TimeStamped<double>> noteTableValues; // measured second coefficient, 0..127
    uint32_t computeCount = 0;
};

// The stretch system on its own. b: coefficient of MIDI notes 0..127;
// stretching: "Octave Stretching"; n: matched partial (2..12); reference: Hz
// of note 69. Fills `logFrequencies` with the base-2 logarithms of the
// frequencies of notes 8..114 and gives the residual of the solve. False
// after a report when refused.
bool solveStretchSystem(const std::vector<double>& b, float stretching, float n, float reference,
    std::vector<double>& logFrequencies, double& residual);

class FrequencesInharmonicite : public AbstractTimeStamped {
public:
    static constexpr int kFirstSolved = 8;
    static constexpr int kLastSolved = 114;
    static constexpr int kBassStretchTop = 45; // A2

    FrequencesInharmonicite();
    bool update(const Param& param, ModelPiano& model);

    bool solveStretchCurve(const Inharmonicite& inharmonicity);
    bool assignNoteFrequencies(ModelPiano& model);

    TimeStamped<float> referenceFrequency;
    TimeStamped<float> octaveStretching;
    TimeStamped<float> matchedPartial;
    TimeStamped<float> bassStretch; // cents at A0
    TimeStamped<uint32_t> lowKey;
    TimeStamped<uint32_t> highKey;
    TimeStamped<std::vector<unsigned>> keyTable;
    TimeStamped<bool> keyboardRangeSwitch;
    TimeStamped<MicrotonalTuning> tuning;
    TimeStamped<InterpolatedData> detuneCurve;
    TimeStamped<std::vector<float>> stringRatios;
    TimeStamped<float> condition;
    bool conditionEnabled = true;
    uint32_t conditionSeed[2] = {0x2058573Bu, 0};
    std::vector<float> solvedFrequencies = std::vector<float>(128, 0.0f);
    uint64_t solveStamp = 0; // stamp when the curve was last solved
    uint32_t solveCount = 0;
    double lastResidual = 0.0;

private:
    bool applyStretchCurve(ModelPiano& model) const;
    void applyOctaveStretching(ModelPiano& model) const;
    bool anchorReferenceKey(ModelPiano& model) const;
    bool finishNoteFrequencies(ModelPiano& model) const;
    const Inharmonicite* inharmonicity_ = nullptr;
};

} // namespace kelm
