/*
 * Computes per-partial level lists for the keys of a model and stores them in its notes. update()
 * first refreshes the stamped inputs and stops if none is newer than the last result. Otherwise it
 * evaluates both profiles at the keys' curve positions, adds the user's offsets, and sends the
 * user part either to the levels or to the equalizer gains.
 */
#include "eng/piano/note_profiles.h"

#include <algorithm>

#include "eng/params/param.h"
#include "eng/piano/model_piano.h"

namespace kelm {

namespace {

std::vector<float> samplesOf(const InterpolatedData& curve)
{
    std::vector<float> out;
    if (!curve.hasPoints()) return out;
    // One sample per whole index up to the last point: a curve ending at 9.5 gives n = 10, indices
    // 0 to 9.
    const int n = int(curve.positions.back() + 1.0f);
    for (int i = 0; i < n; ++i) out.push_back(curve.value(float(i), kCurveZeroOutside));
    return out;
}

void addWeighted(std::vector<float>& out, const std::vector<float>& v, float weight)
{
    if (out.size() < v.size()) out.resize(v.size(), 0.0f);
    for (size_t i = 0; i < v.size(); ++i) out[i] += weight * v[i];
}

} // namespace

void addProfileAt(const ProfilData& profile, const std::vector<float>& positions, std::vector<std::vector<float>>& out)
{
    out.resize(positions.size());
    if (profile.empty()) return;
    std::vector<std::vector<float>> samples;
    for (const ProfileEntry& e : profile) samples.push_back(samplesOf(e.ctrl));
    for (size_t k = 0; k < positions.size(); ++k) {
        const float a = positions[k];
        if (profile.size() == 1 || a < profile.front().mid) {
            addWeighted(out[k], samples.front(), 1.0f);
        } else if (a >= profile.back().mid) {
            addWeighted(out[k], samples.back(), 1.0f);
        } else {
            // Needs entries in ascending order of mid; the last-entry test above keeps j + 1 in
            // range. For mids 20, 40, 80 and position 50, j is 1 and d is 0.25. Equal mids take
            // the upper entry instead of dividing by zero.
            size_t j = 0;
            while (!(profile[j + 1].mid >= a)) ++j;
            const float gap = profile[j + 1].mid - profile[j].mid;
            const float d = gap <= 1e-30f ? 1.0f : (a - profile[j].mid) / gap;
            addWeighted(out[k], samples[j], 1.0f - d);
            addWeighted(out[k], samples[j + 1], d);
        }
    }
}

void NotesProfiles::update(const Param& param, ModelPiano& model)
{
    const InstrumentData& inst = param.instrumentData();
    const AllUserParams& user = param.userParams();
    partialProfile.set(inst.partialProfile());
    userProfile.set(user.hammer.profilFine);
    userOffsets.set(user.hammer.profil);
    equalizerMode.set(inst.modelKind == 5);
    // The frequencies are watched as well, because a rebuilt key list needs its levels filled in
    // again even if the profiles are the same.
    if (!needsRecompute({&userProfile, &partialProfile, &userOffsets, &equalizerMode, &model.frequencies})) return;
    renewStamp();
    ++computeCount;

    std::vector<float> positions;
    for (const NoteModel& n : model.notes) positions.push_back(n.curvePosition);
    std::vector<std::vector<float>> u, p;
    addProfileAt(userProfile.value(), positions, u);
    addProfileAt(partialProfile.value(), positions, p);
    const std::vector<float>& offsets = userOffsets.value();
    for (std::vector<float>& v : u) {
        if (v.size() < offsets.size()) v.resize(offsets.size(), 0.0f);
        for (size_t i = 0; i < offsets.size(); ++i) v[i] += offsets[i];
    }
    std::vector<std::vector<float>> e(positions.size());
    // The user's levels move to the equalizer; the zeros left in u are then trimmed to empty
    // lists.
    if (equalizerMode.value()) {
        e = u;
        for (std::vector<float>& v : u) std::fill(v.begin(), v.end(), 0.0f);
    }
    // Only zeros at the end are cut, so the remaining indices still match their partials: 1, 0, 2,
    // 0 becomes 1, 0, 2.
    for (size_t k = 0; k < model.notes.size(); ++k) {
        while (!u[k].empty() && u[k].back() == 0.0f) u[k].pop_back();
        model.notes[k].userProfileLevels = u[k];
        model.notes[k].profileEqualizerGains = e[k];
        model.notes[k].partialProfileLevels = p[k];
    }
}

} // namespace kelm
