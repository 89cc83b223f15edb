// Plate simulation of the soundboard computation: excitation, listening points
// with their lid and floor images, radiation taps, time stepping and the
// radiation sums, which run on one thread pool for the whole simulation.
#include "bas/cpu.h"
#include "bas/error.h"
#include "bas/threadpool.h"
#include "eng/soundboard/soundboard_compute.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kelm {

namespace {
constexpr float kFourPi = 12.566371f;
constexpr double kPlatePi = 3.14159265358979323846;
} // namespace

// ---- Tap lists ----------------------------------------------------------------

bool TapList::addNodeTaps(const float* dist, const float* cosines, uint32_t nodeCount, float samplesPerMetre,
    float gain, bool fractionalDelay, bool dipole, bool alternate)
{
    // Appends one tap per node for one point or image; simulate feeds three of them into each
    // list, so direct sound, lid and floor are summed together. dist must be above zero, since the
    // coefficients divide by it.
    if (!KELM_CHECK(nodeCount > 0)) return false;
    if (gain == 0) return true;
    taps_.reserve(taps_.size() + nodeCount);
    for (uint32_t k = 0; k < nodeCount; ++k) {
        const float r = dist[k];
        const float g = r * samplesPerMetre;
        RadiationTap t;
        t.node = int32_t(k);
        // A distance of 10.25 samples is split in two: delay is 10 with weight cos²(22.5°) =
        // 0.854, and accumulateChunk gives the other 0.146 to sample 11. Without fractionalDelay
        // the whole tap goes to the nearest sample, 10.
        if (fractionalDelay) {
            t.delay = int32_t(std::floor(g));
            const float c = std::cos((g - float(t.delay)) * float(kPlatePi / 2));
            t.weight = c * c;
        } else {
            t.delay = int32_t(std::floor(g + 0.5f));
            t.weight = 1;
        }
        if (!dipole) {
            t.c0 = gain / (kFourPi * r);
            t.c1 = 0;
        } else {
            // c0 weighs the newer sample and c1 the one before. Together they give q times the
            // newer sample, falling with r squared, plus the step between the two samples, falling
            // with r.
            const float q = alternate ? 1.0f / ((kFourPi * r) * (kFourPi * r)) : 1.0f / (kFourPi * r * r);
            t.c0 = gain * cosines[k] * (q + samplesPerMetre / (kFourPi * r));
            t.c1 = -gain * cosines[k] * samplesPerMetre / (kFourPi * r);
        }
        taps_.push_back(t);
    }
    return true;
}

// One more than the largest delay, because a split tap also writes to the following sample.
int32_t TapList::maxDelay() const
{
    int32_t m = 0;
    for (const RadiationTap& t : taps_) m = std::max(m, t.delay + 1);
    return m;
}

bool TapList::prepare(size_t length)
{
    std::sort(taps_.begin(), taps_.end(), [](const RadiationTap& a, const RadiationTap& b) {
        return a.delay != b.delay ? a.delay < b.delay : a.node < b.node;
    });
    // Each group is stored as delay, count, nodes; the coefficients follow in the same order,
    // three per tap. Taps (delay 7, node 2), (7, 5) and (9, 2) give groups_ 7, 2, 2, 5, 9, 1, 2.
    groups_.clear();
    coefficients_.clear();
    coefficients_.reserve(taps_.size() * 3);
    for (size_t i = 0; i < taps_.size();) {
        size_t end = i;
        while (end < taps_.size() && taps_[end].delay == taps_[i].delay) ++end;
        groups_.push_back(taps_[i].delay);
        groups_.push_back(int32_t(end - i));
        for (size_t k = i; k < end; ++k) {
            groups_.push_back(taps_[k].node);
            coefficients_.push_back(taps_[k].weight);
            coefficients_.push_back(taps_[k].c0);
            coefficients_.push_back(taps_[k].c1);
        }
        i = end;
    }
    // The grouped form must reproduce every tap.
    size_t g = 0, c = 0, t = 0;
    while (g < groups_.size()) {
        const int32_t delay = groups_[g], count = groups_[g + 1];
        g += 2;
        for (int32_t k = 0; k < count; ++k, ++t, ++g, c += 3)
            if (!KELM_CHECK(t < taps_.size() && taps_[t].delay == delay && taps_[t].node == groups_[g] &&
                    taps_[t].weight == coefficients_[c] && taps_[t].c0 == coefficients_[c + 1] &&
                    taps_[t].c1 == coefficients_[c + 2]))
                return false;
    }
    if (!KELM_CHECK(t == taps_.size() && c == coefficients_.size())) return false;
    accumulator_.assign(length + kChunk, 0.0f);
    return true;
}

// Adds one chunk of node history to this list's sums. Element 0 of each history row is the state
// the chunk before ended on, so the first output already has a pair of samples for c1 and c0.
void TapList::accumulateChunk(const float* history, uint32_t pos)
{
    float a[kChunk], b[kChunk];
    size_t g = 0, c = 0;
    while (g < groups_.size()) {
        const int32_t delay = groups_[g], count = groups_[g + 1];
        g += 2;
        const size_t start = size_t(pos) + size_t(delay);
        // The last write goes to start + kChunk, so that index must exist. A skipped group still
        // has to move both cursors, or later groups would read the wrong nodes and coefficients.
        // The length passed by simulate leaves room for every group.
        if (start + kChunk >= accumulator_.size()) {
            g += size_t(count);
            c += 3 * size_t(count);
            continue;
        }
        std::fill(a, a + kChunk, 0.0f);
        std::fill(b, b + kChunk, 0.0f);
        for (int32_t k = 0; k < count; ++k, ++g, c += 3) {
            const float* h = history + size_t(groups_[g]) * kHistory;
            const float w = coefficients_[c], c0 = coefficients_[c + 1], c1 = coefficients_[c + 2];
            for (uint32_t s = 0; s < kChunk; ++s) {
                const float v = c0 * h[s + 1] + c1 * h[s];
                a[s] += w * v;
                b[s] += (1 - w) * v;
            }
        }
        float* acc = accumulator_.data() + start;
        for (uint32_t s = 0; s < kChunk; ++s) {
            acc[s] += a[s];
            acc[s + 1] += b[s];
        }
    }
}

// ---- Time stepping -------------------------------------------------------------

bool PlateStepper::init(const PlateGrid& grid, const PlateOperators& ops, float thickness, float damping,
    float stiffnessDamping)
{
    // Sets up an explicit step: the new state is xc_ times the previous one plus j2_ times the
    // current one plus the two matrix products. With damping 0, hd is 0, xc_ is -1 and j2_ is 2.
    n_ = grid.nodeCount();
    const float dt = grid.dt, h = grid.h;
    const float hd = dt * damping * 0.5f;
    const float j = 1 / (1 + hd);
    xc_ = (hd - 1) * j;
    kd_ = dt * stiffnessDamping * j;
    y_ = dt * dt * j;
    const float t = thickness * dt / (h * h);
    const float w = -(t * t) * (1.0f / 12.0f) * j;
    j2_ = 2 * j;
    if (!KELM_CHECK(std::isfinite(xc_) && std::isfinite(w) && std::isfinite(kd_))) return false;
    b2_ = DiagonalBlockMatrix::fromSparse(ops.stiffness, w);
    b1_ = DiagonalBlockMatrix::fromSparse(ops.laplacian, kd_);
    // Each state vector has at least four zero floats on either side for the
    // block product's unaligned reads.
    const size_t third = (size_t(n_) + 11) / 4 * 4;
    // Each third is the node count plus 8, rounded up to a multiple of 4: 5 nodes take 16 floats,
    // and so do 8. The state pointers lead into buffer_, so it must not be resized afterwards.
    buffer_.assign(3 * third, 0.0f);
    prev_ = buffer_.data() + 4;
    cur_ = buffer_.data() + third + 4;
    tmp_ = buffer_.data() + 2 * third + 4;
    return true;
}

void PlateStepper::step(int32_t forceNode, float force)
{
    for (uint32_t k = 0; k < n_; ++k) {
        // The difference must be taken before prev_ is scaled, because the damping product needs
        // the true change between the states. prev_ then becomes the new state in place.
        tmp_[k] = cur_[k] - prev_[k];
        prev_[k] *= xc_;
    }
    b2_.multiplyAdd(cur_, prev_);
    if (kd_ != 0) b1_.multiplyAdd(tmp_, prev_);
    for (uint32_t k = 0; k < n_; ++k) prev_[k] += j2_ * cur_[k];
    std::swap(prev_, cur_);
    // The force enters the new state, after the swap. simulate passes node -1 once the drive has
    // run out.
    if (forceNode >= 0 && uint32_t(forceNode) < n_) cur_[forceNode] += y_ * force;
}

// A nonzero value or NaN next to a vector means something wrote past its end, and the unaligned
// reads could carry it into later states.
bool PlateStepper::guardsIntact() const
{
    for (const float* v : {prev_, cur_, tmp_})
        if (v[-1] != 0 || v[n_] != 0) return false;
    return true;
}

// ---- Excitation and listening points --------------------------------------------

bool SoundboardIRCompute::buildExcitation(float width, float row, float stiffnessScale, float pulseWidth)
{
    const float dt = grid.dt, h = grid.h;
    if (!KELM_CHECK(stiffnessScale > 0 && dt > 0 && h > 0)) return false;
    // At least two steps wide, so the pulse has a rise and a fall. With p = 2 dt, m is 1 and sigma
    // about 0.4 dt; the three samples then have heights 0.043, 1 and 0.043 times a.
    const float p = std::max(2 * dt, pulseWidth);
    const int m = int(std::floor(p * 0.5f / dt + 0.5f));
    const float t0 = float(m) * dt;
    const float sigma = p / std::sqrt(25.132741228718345f);
    const float a = 1 / (sigma * stiffnessScale * std::sqrt(float(2 * kPlatePi)) * h * h);
    // One slot beyond the 2m + 1 samples stays 0. The backward difference thus includes the fall
    // back to zero, and the drive sums to zero apart from rounding.
    drive.assign(size_t(2 * m + 2), 0.0f);
    for (int k = 0; k <= 2 * m; ++k) {
        const float u = (float(k) * dt - t0) / sigma;
        drive[size_t(k)] = a * std::exp(-0.5f * u * u);
    }
    // Backward difference: the time derivative of a unit-area Gaussian force.
    float previous = 0;
    for (float& v : drive) {
        const float here = v;
        v = (here - previous) / dt;
        previous = here;
    }
    // row is a fraction of the width, turned into the nearest grid line in y. The bridge node
    // closest to that line is driven, the first one on a tie; without bridge nodes the call fails.
    const int target = int(std::floor(width * row / h + 0.5f));
    driveNode = -1;
    int best = 100000;
    for (int32_t node : grid.bridgeNodes) {
        const int distance = std::abs(node / int(grid.stride()) - target);
        if (distance < best) {
            best = distance;
            driveNode = node;
        }
    }
    return KELM_CHECK(driveNode >= 0);
}

// Finds the microphone entry, ordinal 0, with the capsule's group and kind. Asking for the primary
// of a primary is an error.
int64_t SoundboardIRCompute::primaryOf(size_t entry) const
{
    const ListeningPoint& p = points[entry];
    if (!KELM_CHECK(p.ordinal != 0)) return -1;
    for (size_t k = 0; k < points.size(); ++k)
        if (points[k].group == p.group && points[k].kind == p.kind && points[k].ordinal == 0) return int64_t(k);
    KELM_INTERNAL_ERROR();
    return -1;
}

// Builds 3 * pointCount entries: microphones and capsules, then a lid and a floor image of each. A
// point and its images share index, the output they feed; group ties a capsule to its microphone.
bool SoundboardIRCompute::buildListeningPoints(const SoundboardIRParams& r)
{
    points.clear();
    micCount = r.micPositions.size();
    pointCount = micCount + r.capsuleOffsets.size();
    if (!KELM_CHECK(r.capsuleMic.size() == r.capsuleOffsets.size() && r.capsuleOffsets.size() >= micCount &&
            micCount > 0))
        return false;
    for (size_t i = 0; i < micCount; ++i) {
        if (!KELM_CHECK(r.micPositions[i].size() == 3)) return false;
        ListeningPoint p;
        std::copy(r.micPositions[i].begin(), r.micPositions[i].end(), p.position);
        p.group = p.index = i;
        points.push_back(p);
    }
    for (size_t k = 0; k < r.capsuleOffsets.size(); ++k) {
        const int32_t mic = r.capsuleMic[k];
        if (!KELM_CHECK(mic >= 0 && uint64_t(mic) < micCount && r.capsuleOffsets[k].size() == 3)) return false;
        ListeningPoint p = points[size_t(mic)];
        p.index = micCount + k;
        for (int c = 0; c < 3; ++c) p.position[c] += r.capsuleSpacing * r.capsuleOffsets[k][size_t(c)];
        const ListeningPoint& before = points.back();
        // Capsules are counted per microphone: capsuleMic 0, 0, 1 gives ordinals 1, 2, 1. The
        // count restarts when the microphone changes, so capsules of one microphone must be
        // adjacent.
        p.ordinal = (before.ordinal == 0 || before.group != p.group) ? 1 : before.ordinal + 1;
        points.push_back(p);
    }

    const uint32_t s = grid.stride();
    auto shapeAt = [&](uint32_t i, uint32_t j) { return operators.shape[j * s + i]; };
    const double theta = double(r.lidOpening) * double(r.lidMaxAngle) * kPlatePi / 180.0;
    const float nx = std::sin(float(theta)), nz = -std::cos(float(theta));
    const float hinge = r.boardHeight + r.rimHeight;
    for (size_t e = 0; e < pointCount; ++e) {
        // Taken as a copy because the push_back calls below can move the vector's storage.
        const ListeningPoint p = points[e];
        const float x = p.position[0], y = p.position[1], z = p.position[2];
        const bool over = x >= 0 && x <= r.boardLength && y >= 0 && y <= r.boardWidth &&
            x * grid.cutCoefX + y * grid.cutCoefY <= 1;
        float occlusion = 0;
        if (over) {
            const int64_t i = int64_t(x / grid.h), j = int64_t(y / grid.h);
            // fx is the weight of node i: x / h = 2.25 gives 0.75 to node 2 and 0.25 to node 3.
            // occlusion acts as a gain, 0 where the interpolated shape is 1, and also 0 beyond the
            // last grid cell.
            const float fx = float(i + 1) - x / grid.h, fy = float(j + 1) - y / grid.h;
            if (i >= 0 && i + 1 <= int64_t(grid.nx) && j >= 0 && j + 1 <= int64_t(grid.ny)) {
                const uint32_t ui = uint32_t(i), uj = uint32_t(j);
                occlusion = 1 - ((1 - fy) * ((1 - fx) * shapeAt(ui + 1, uj + 1) + fx * shapeAt(ui, uj + 1)) + fy * ((1 - fx) * shapeAt(ui + 1, uj) + fx * shapeAt(ui, uj)));
            }
        }
        ListeningPoint lid = p;
        // d is the distance from the lid plane, positive on the board's side, and the image is the
        // point mirrored in it. With a closed lid at height 1.0, z = 0.6 gives d = 0.4 and an
        // image at 1.4.
        const float d = nx * x + nz * (z - hinge);
        if (d >= 0) {
            lid.position[0] = x - 2 * d * nx;
            lid.position[2] = z - 2 * d * nz;
        }
        lid.gain = (over && !(d >= 0 && z >= r.boardHeight)) ? occlusion : 1.0f;
        lid.kind = 1;
        ListeningPoint floor = p;
        floor.position[2] = -z;
        floor.gain = (over && z >= r.boardHeight && r.floorOcclusion) ? occlusion : 1.0f;
        floor.kind = 2;
        points.push_back(lid);
        points.push_back(floor);
    }
    // Direct points must come first, since simulate keeps the first pointCount entries and drops
    // the rest.
    std::stable_sort(points.begin(), points.end(), [](const ListeningPoint& a, const ListeningPoint& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        if ((a.ordinal == 0) != (b.ordinal == 0)) return a.ordinal == 0;
        if (a.group != b.group) return a.group < b.group;
        return a.ordinal < b.ordinal;
    });
    for (size_t e = 0; e < points.size(); ++e) {
        // Capsules take their microphone's gain, so a small offset across the board's edge cannot
        // set them apart.
        if (points[e].ordinal == 0) continue;
        const int64_t primary = primaryOf(e);
        if (primary < 0) return false;
        points[e].gain = points[size_t(primary)].gain;
    }
    return true;
}

// Row e of both tables belongs to entry e, so points must already be in its final order. The
// minimum of 0.01 keeps 1 / r finite for a point on the board; the cosine is negative below it.
void SoundboardIRCompute::computeDistances(float boardHeight)
{
    const uint32_t n = grid.nodeCount(), s = grid.stride();
    distances.assign(points.size() * n, 0.0f);
    heightCosines.assign(points.size() * n, 0.0f);
    for (size_t e = 0; e < points.size(); ++e) {
        const float* p = points[e].position;
        const float dz = p[2] - boardHeight;
        for (uint32_t node = 0; node < n; ++node) {
            const float dx = p[0] - float(node % s) * grid.h, dy = p[1] - float(node / s) * grid.h;
            const float r = std::max(0.01f, std::sqrt(dy * dy + dx * dx + dz * dz));
            distances[e * n + node] = r;
            heightCosines[e * n + node] = dz / r;
        }
    }
}

// ---- Simulation ----------------------------------------------------------------

namespace {
// Jobs read the shared history and write to their own list, so they need no lock among themselves
// as long as history stays unchanged until all have finished.
class ProcessSimdBlockJob final : public ThreadPool::Job {
public:
    ProcessSimdBlockJob(TapList& list, const std::vector<float>& history) : list_(list), history_(history) {}
    void run() override { list_.accumulateChunk(history_.data(), chunkStart); }
    uint32_t chunkStart = 0;

private:
    TapList& list_;
    const std::vector<float>& history_;
};
} // namespace

// The listening points and distances must be built first, which the size checks enforce. An empty
// drive is not refused and gives a silent response.
bool SoundboardIRCompute::simulate(bool dipole, float duration, float thickness, float damping,
    float stiffnessDamping, float soundSpeed, float airDensity,
    const std::vector<float>& reflectionGains, bool fractionalDelay)
{
    const float dt = grid.dt, h = grid.h;
    const uint32_t n = grid.nodeCount();
    if (!KELM_CHECK(reflectionGains.size() == 3 && soundSpeed > 0 && duration >= 0)) return false;
    if (!KELM_CHECK(points.size() == 3 * pointCount && distances.size() == points.size() * n)) return false;
    // Rounds to the nearest step and adds one for time 0: 4800.2 steps give 4801, and a duration
    // of 0 gives one.
    steps = uint32_t(std::floor(duration / dt + 1.5f));

    std::vector<TapList> lists(pointCount);
    const float samplesPerMetre = 1 / (soundSpeed * dt);
    for (size_t e = 0; e < points.size(); ++e) {
        const ListeningPoint& p = points[e];
        const float gain = reflectionGains[size_t(p.kind)] * p.gain;
        if (!lists[p.index].addNodeTaps(&distances[e * n], &heightCosines[e * n], n, samplesPerMetre, gain,
                fractionalDelay, dipole, alternateModel))
            return false;
    }
    int32_t delays = 0;
    for (const TapList& l : lists) delays = std::max(delays, l.maxDelay());
    maxDelay = uint32_t(delays);
    for (TapList& l : lists)
        if (!l.prepare(size_t(maxDelay) + steps)) return false;

    PlateStepper stepper;
    if (!stepper.init(grid, operators, thickness, damping, stiffnessDamping)) return false;
    std::vector<float> window;
    if (!fadeWindow(window, steps)) return false;
    std::vector<float> history(size_t(n) * TapList::kHistory, 0.0f);

    // One pool for the whole simulation: the jobs are submitted again every chunk.
    const uint32_t workers = uint32_t(std::min<uint64_t>(cpuCount(), pointCount));
    ThreadPool pool(int(workers), "");
    std::vector<std::unique_ptr<ProcessSimdBlockJob>> jobs;
    // The jobs keep references into lists and history, so neither may be resized from here on.
    for (TapList& l : lists) jobs.push_back(std::make_unique<ProcessSimdBlockJob>(l, history));

    for (uint32_t pos = 0; pos < steps; pos += TapList::kChunk) {
        const float* cur = stepper.current();
        for (uint32_t k = 0; k < n; ++k) history[size_t(k) * TapList::kHistory] = window[pos] * cur[k];
        for (uint32_t i = 1; i <= TapList::kChunk; ++i) {
            // drive[t] produces state t + 1. The last chunk may run past steps, where the window
            // counts as 0.
            const uint32_t t = pos + i - 1;
            stepper.step(t < drive.size() ? driveNode : -1, t < drive.size() ? drive[t] : 0.0f);
            const float m = pos + i < steps ? window[pos + i] : 0.0f;
            cur = stepper.current();
            for (uint32_t k = 0; k < n; ++k) history[size_t(k) * TapList::kHistory + i] = m * cur[k];
        }
        if (!KELM_CHECK(stepper.guardsIntact())) return false;
        for (auto& job : jobs) {
            job->chunkStart = pos;
            pool.submit(job.get());
        }
        // The next chunk overwrites history, so every job has to be done first.
        for (auto& job : jobs) pool.waitJob(job.get());
    }

    points.resize(pointCount);
    const size_t length = size_t(steps) + maxDelay;
    for (ListeningPoint& p : points) {
        std::vector<float>& acc = lists[p.index].accumulator();
        acc.resize(length);
        // Dipole taps already contain the time difference and only need scaling. The plain sums
        // are differenced here, which costs one sample: a length of 5 gives 4.
        if (dipole) {
            const float g = 2 * airDensity * soundSpeed * h * h;
            p.response.resize(length);
            for (size_t s = 0; s < length; ++s) p.response[s] = g * acc[s];
        } else {
            const float g = -2 * airDensity * h * h / dt;
            p.response.resize(length - 1);
            for (size_t s = 0; s + 1 < length; ++s) p.response[s] = g * (acc[s + 1] - acc[s]);
        }
        if (!p.response.empty()) p.response.back() = 0;
    }
    return true;
}

} // namespace kelm
