/*
 * Traces straight and mirrored paths from a grid of board points to each microphone and turns them
 * into sorted delay, gain and feedback lists. compute() builds the shared sources once, then
 * handles the microphones one at a time. A reflection is found by mirroring the microphone, so one
 * path routine serves direct sound, lid and floor. Results are gathered in locals and moved into
 * the members at the end, since a later microphone can still fail.
 */
#include "eng/soundboard/cabinet_rays.h"

#include "bas/error.h"
#include "bas/math_utils.h"

#include <algorithm>
#include <cmath>

namespace kelm {

namespace {

float distance3(const std::array<float, 3>& a, const std::array<float, 3>& b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

bool CabinetRays::compute(const Geometry& g)
{
    std::vector<Source> sources;
    if (!buildSources(g, sources)) return false;
    if (!KELM_CHECK(g.microphoneKinds.size() == g.microphones.size())) return false;
    std::vector<MicResult> results(g.microphones.size());
    for (size_t i = 0; i < results.size(); ++i)
        if (!computeMic(g, sources, i, results[i])) return false;
    sources_ = std::move(sources);
    results_ = std::move(results);
    return true;
}

bool CabinetRays::buildSources(const Geometry& g, std::vector<Source>& out) const
{
    if (!KELM_CHECK(g.gridColumns >= 1)) return false;
    const size_t rows = g.gridMask.size() / g.gridColumns;
    if (!KELM_CHECK(g.gridMask.size() % g.gridColumns == 0)) return false;
    if (!KELM_CHECK(rows >= 1)) return false;
    const float a = g.width / float(g.gridColumns);
    const float b = g.length / float(rows);
    for (size_t j = 0; j < rows; ++j)
        for (size_t i = 0; i < g.gridColumns; ++i) {
            if (g.gridMask[i + j * g.gridColumns] == 0.0f) continue;
            Source s;
            s.position = {(float(i) + 0.5f) * a, (float(j) + 0.5f) * b, g.boardHeight};
            s.polarity = (i + j) % 2 == 0 ? 1.0f : -1.0f;
            out.push_back(s);
        }
    return true;
}

void CabinetRays::addPaths(const Geometry& g, const std::vector<Source>& sources, PathKind kind,
    const std::array<float, 3>& from, std::vector<Ray>& rays)
{
    // Marks where this kind begins, so the rescaling leaves rays of earlier kinds alone. With a
    // scale of 0.5, arrivals at 2 and 4 ms become 2 and 3 ms.
    const size_t first = rays.size();
    float earliest = 0.0f;
    for (const Source& s : sources) {
        // The 1 cm minimum keeps the division by r squared finite for a microphone on a source.
        const float r = std::max(distance3(from, s.position), 0.01f);
        const float delay = r / g.speedOfSound;
        // Height over r is the cosine to the board's normal and 1 / r the distance loss: height 1
        // at r 2 gives 0.25. A position below the board turns the sign.
        const float gain = (from[2] - g.boardHeight) * s.polarity / (r * r) * g.pathGain[kind];
        earliest = rays.size() == first ? delay : std::min(earliest, delay);
        rays.push_back({delay, gain, g.feedback[kind]});
    }
    // The arrival times of one kind spread around its first arrival by its scale.
    for (size_t k = first; k < rays.size(); ++k)
        rays[k].delay = (rays[k].delay - earliest) * g.delayScale[kind] + earliest;
}

bool CabinetRays::computeMic(const Geometry& g, const std::vector<Source>& sources, size_t mic, MicResult& out) const
{
    const std::vector<float>& position = g.microphones[mic];
    out.kind = g.microphoneKinds[mic];
    if (!KELM_CHECK(out.kind <= 4)) return false;
    if (!KELM_CHECK(position.size() == 3)) return false;
    if (!KELM_CHECK(g.keys.size() >= 2)) return false;
    if (!KELM_CHECK(g.referencePoint.size() == 3)) return false;
    if (!KELM_CHECK(g.speedOfSound > 0.0f)) return false;
    const std::array<float, 3> p{position[0], position[1], position[2]};
    out.position = p;
    const float W = g.width, L = g.length, h = g.boardHeight, c = g.speedOfSound;

    // Direct sound of each key from its hammer on the keyboard line.
    std::vector<float> keyDelays(g.keys.size());
    // Key 21 sits at x = 0 and key 108 at W; with W 1.5, key 50 lies at 29 x 1.5 / 87 = 0.5.
    for (size_t k = 0; k < g.keys.size(); ++k)
        keyDelays[k] = distance3(p, {(g.keys[k] - 21.0f) * W / 87.0f, g.hammerLine, h}) / c;
    out.noteDelays.resize(kNoteCount);
    for (size_t m = 0; m < kNoteCount; ++m)
        out.noteDelays[m] = interpolateTable(g.keys.data(), keyDelays.data(), g.keys.size(), float(m), true);
    out.referenceDistance = distance3(p, {g.referencePoint[0], g.referencePoint[1], g.referencePoint[2]});
    out.referenceDelay = out.referenceDistance / c;

    // The footprint: the rectangle cut by a diagonal at its far corner.
    out.inside = p[0] >= 0.0f && p[0] <= W && p[1] >= 0.0f && p[1] <= L && 0.8f * p[0] / W + 0.6f * p[1] / L - 1.0f <= 0.0f;

    const float d = distance3(p, {W / 2, L / 2, h});
    out.spread = std::sqrt(0.625f * std::max(W / 2, d));

    std::vector<Ray> rays;
    // Within the footprint the board hides the floor from above, and the direct and lid paths from
    // below; a microphone outside gets direct and floor paths, and the lid path if w allows.
    const bool above = h <= p[2];
    if (!out.inside || above) {
        addPaths(g, sources, kDirect, p, rays);
        const float s = std::sin(g.lidAngle), cl = -std::cos(g.lidAngle);
        // Signed distance to the lid plane along its normal (s, 0, cl), positive under the lid.
        // Moving the microphone by 2w against the normal mirrors it; one beyond the lid gets no
        // lid path.
        const float w = cl * (p[2] - h) + s * p[0];
        if (w >= 0.0f) addPaths(g, sources, kLid, {p[0] - 2 * w * s, p[1], (p[2] - h) - 2 * w * cl + h}, rays);
    }
    if (!out.inside || !above) addPaths(g, sources, kFloor, {p[0], p[1], -p[2]}, rays);
    if (!KELM_CHECK(!rays.empty())) return false;

    std::stable_sort(rays.begin(), rays.end(), [](const Ray& a, const Ray& b) { return a.delay < b.delay; });
    out.earliestDelay = rays[0].delay;
    const float g0 = rays[0].gain;
    // Scales by the first ray's sign and size: a first gain of -0.5 gives -2, so 0.25 becomes
    // -0.5. The 0.001 limit caps the factor at 1000.
    const float norm = (g0 < 0.0f ? -1.0f : 1.0f) / std::max(std::fabs(g0), 0.001f);
    out.delays.clear();
    out.gains.clear();
    out.feedbacks.clear();
    for (size_t k = 1; k < rays.size(); ++k) {
        out.delays.push_back(rays[k].delay);
        out.gains.push_back(rays[k].gain * norm);
        out.feedbacks.push_back(rays[k].feedback);
    }
    return true;
}

} // namespace kelm
