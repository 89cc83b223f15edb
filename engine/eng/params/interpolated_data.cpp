/*
 * Evaluates piecewise-linear curves and stacks of them. An editable curve keeps parallel arrays of
 * positions, ids and row-major values; without positions it is a constant. Its lookups share one
 * interpolation body that needs ascending positions, and the bulk setters call finalize to derive
 * the component count from the array sizes. A second form reads one component through raw
 * pointers, into either a curve's arrays or its own copy, and remembers the last segment. The
 * surface picks neighbouring curves by one coordinate and blends their values at the other.
 */
#include "eng/params/interpolated_data.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

#include "bas/error.h"

namespace kelm {

namespace {
// Target of a reference lookup that failed its check, so the caller writes nowhere that matters.
float& scratchFloat()
{
    // One float per thread, so failed lookups on different threads do not race. It is zeroed on
    // each call so that an earlier stray write is not read back.
    thread_local float scratch = 0.0f;
    scratch = 0.0f;
    return scratch;
}
} // namespace

// The points may come in any order, because insertPoint files each one by position. Ids follow the
// argument order instead, starting at 1.
InterpolatedData::InterpolatedData(float x0, float y0, float x1, float y1, float x2, float y2)
{
    insertPoint(x0, &y0, 1);
    insertPoint(x1, &y1, 1);
    insertPoint(x2, &y2, 1);
}

InterpolatedData::InterpolatedData(float x0, float y0, float x1, float y1, float x2, float y2, float x3,
    float y3)
    : InterpolatedData(x0, y0, x1, y1, x2, y2)
{
    insertPoint(x3, &y3, 1);
}

bool InterpolatedData::validate() const
{
    const size_t n = positions.size();
    // Without positions the values are one constant point, so their number must equal the
    // dimension.
    if (n == 0) {
        if (!KELM_CHECK(values.size() == dim)) return false;
    } else {
        if (!KELM_CHECK(dim != kDimUnset && values.size() == n * size_t(dim))) return false;
    }
    if (!KELM_CHECK(ids.size() == n)) return false;
    for (size_t i = 0; i < n; ++i) {
        if (!KELM_CHECK(std::isfinite(positions[i]))) return false;
        if (dim != 0) {
            for (uint32_t j = 0; j < dim; ++j)
                if (!KELM_CHECK(std::isfinite(values[i * dim + j]))) return false;
        }
        if (!KELM_CHECK(ids[i] != 0 && uint32_t(ids[i]) != 0xFFFFFFFFu)) return false;
        // Ids must lie between 1 and 999999.
        if (!KELM_CHECK(ids[i] > 0 && ids[i] < 1000000)) return false;
    }
    // Equal neighbours pass: two points at one position describe a jump.
    for (size_t i = 1; i < n; ++i)
        if (!KELM_CHECK(!(positions[i - 1] > positions[i]))) return false;
    // Sorts a copy, since ids run parallel to the points and must keep their order. Duplicates
    // become neighbours in the copy.
    std::vector<int32_t> sorted(ids);
    std::sort(sorted.begin(), sorted.end());
    return KELM_CHECK(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
}

// Derives dim from the array sizes, so positions, values and ids must be filled first. Six values
// over three points give 2; three values without positions give a three-component constant. Seven
// values over three points also divide to 2, but 2 * 3 is not 7, so it returns false with dim
// already changed.
bool InterpolatedData::finalize()
{
    const size_t n = positions.size();
    const size_t c = values.size();
    dim = uint32_t(c / std::max<size_t>(n, 1));
    if (n >= 1 && !KELM_CHECK(size_t(dim) * n == c)) return false;
    return KELM_CHECK(ids.size() == n);
}

// Returns the index the point landed on, or -1 for a non-finite x or a component count that
// differs from the curve's.
int InterpolatedData::insertPoint(float x, const float* vals, uint32_t count)
{
    if (!std::isfinite(x)) return -1;
    const size_t n = positions.size();
    // A curve without positions may still hold a constant. The first point replaces it and sets
    // the dimension anew.
    if (n == 0) {
        ids.assign(1, 1);
        positions.assign(1, x);
        values.assign(vals, vals + count);
        dim = count;
        return 0;
    }
    if (!KELM_CHECK(size_t(count) * n == values.size() && count == dim)) return -1;
    const int id = nextFreeId();
    // upper_bound places the new point after existing ones at the same x, so a jump keeps its
    // insertion order: adding 1 to positions 0, 1, 1, 2 gives index 3.
    const size_t at = size_t(std::upper_bound(positions.begin(), positions.end(), x) - positions.begin());
    positions.insert(positions.begin() + long(at), x);
    ids.insert(ids.begin() + long(at), id);
    values.insert(values.begin() + long(at * count), vals, vals + count);
    return int(at);
}

// Finds the smallest unused id. With n ids at least one of 1 to n + 1 is free, so larger ids need
// no counting: ids 1 and 3 give 2.
int InterpolatedData::nextFreeId() const
{
    const size_t n = positions.size();
    std::vector<uint32_t> used(n + 2, 0);
    for (int32_t id : ids) {
        if (!KELM_CHECK(id != 0)) return -1;
        if (id > 0 && size_t(id) <= n + 1) ++used[size_t(id)];
    }
    for (size_t id = 1; id <= n + 1; ++id) {
        if (used[id] == 0) return int(id);
        if (!KELM_CHECK(used[id] == 1)) return -1;
    }
    // Reached only when ids holds more entries than positions, since n ids cannot fill n + 1
    // slots.
    KELM_INTERNAL_ERROR();
    return -1;
}

int InterpolatedData::indexOfId(int id) const
{
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id) return int(i);
    return -1;
}

// Numbers the points 1 to n in their current order; an id noted before this call may name another
// point afterwards.
void InterpolatedData::renumberIds()
{
    ids.resize(positions.size());
    std::iota(ids.begin(), ids.end(), 1);
}

bool InterpolatedData::hasSequentialIds() const
{
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != int32_t(i + 1)) return false;
    return true;
}

// Sorts a list of indices and applies it to the three arrays, so that ids and values stay with
// their positions. Positions 2, 0, 1 give the order 1, 2, 0.
void InterpolatedData::sortByPosition()
{
    const size_t n = positions.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // std::sort is not stable, so points at equal positions may change places. It also needs a
    // strict ordering, which a NaN position would break.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return positions[a] < positions[b]; });
    const uint32_t d = (n == 0 || dim == kDimUnset) ? 0 : dim;
    std::vector<int32_t> newIds(n);
    std::vector<float> newPos(n), newVals(values.size());
    for (size_t i = 0; i < n; ++i) {
        newIds[i] = ids.size() == n ? ids[order[i]] : 0;
        newPos[i] = positions[order[i]];
        for (uint32_t j = 0; j < d; ++j) newVals[i * d + j] = values[order[i] * d + j];
    }
    // The size tests here and below leave an array alone when it does not match the number of
    // points.
    if (ids.size() == n) ids.swap(newIds);
    positions.swap(newPos);
    if (d != 0 && values.size() == n * d) values.swap(newVals);
}

float InterpolatedData::positionAt(size_t i) const
{
    if (!KELM_CHECK(i < positions.size())) return 0.0f;
    return positions[i];
}

// Writing through the reference can break the ascending order that the lookups rely on;
// sortByPosition restores it.
float& InterpolatedData::positionRef(size_t i)
{
    if (!KELM_CHECK(i < positions.size())) return scratchFloat();
    return positions[i];
}

float& InterpolatedData::valueRef(size_t i, uint32_t j)
{
    if (!KELM_CHECK(dim != kDimUnset && j < dim)) return scratchFloat();
    // The bound is tested on the flat index, so a constant's components can be reached with i = 0
    // although it has no positions.
    const size_t at = i * dim + j;
    if (!KELM_CHECK(at < values.size())) return scratchFloat();
    return values[at];
}

// Returns the share of the upper point: 0 at x0, 1 at x1, and outside that range when x lies
// beyond them, which is what extrapolates. Linear: x = 3 between 2 and 6 gives 0.25. Logarithmic:
// 1000 between 100 and 10000 gives 0.5.
float InterpolatedData::interpolationWeight(float x, float x0, float x1) const
{
    if (!logPositions) {
        // A segment without width would divide by zero; it yields 1, the upper point.
        if (double(x1) - double(x0) > 1e-30) return (x - x0) / (x1 - x0);
        return 1.0f;
    }
    // Keeps the logarithms finite for zero or negative positions. A point at 0 counts as 1e-10, so
    // between 0 and 1 the halfway position is 1e-5.
    const auto clampPos = [](float v) { return std::min(std::max(v, 1e-10f), 1e10f); };
    x = clampPos(x);
    x0 = clampPos(x0);
    x1 = clampPos(x1);
    const float l = std::log(x1 / x0);
    if (l > 1e-30f) return std::log(x / x0) / l;
    return 1.0f;
}

namespace {
// Fills out[0..count) with components first..first+count of the curve's values
// at x; the shared body of every lookup.
bool interpolate(const InterpolatedData& c, float x, int mode, uint32_t first, uint32_t count, float* out)
{
    const uint32_t d = c.dim;
    // Comparing first with d before subtracting keeps the unsigned d - first from wrapping round.
    if (!KELM_CHECK(d != InterpolatedData::kDimUnset && first <= d && count <= d - first)) return false;
    const std::vector<float>& positions = c.positions;
    const std::vector<float>& values = c.values;
    const size_t n = positions.size();
    if (n == 0) {
        if (!KELM_CHECK(values.size() == d)) return false;
        // A constant has no range of its own, so the zero-outside mode treats each x as outside.
        for (uint32_t k = 0; k < count; ++k) out[k] = mode == kCurveZeroOutside ? 0.0f : values[first + k];
        return true;
    }
    const auto copyPoint = [&](size_t p) {
        for (uint32_t k = 0; k < count; ++k) out[k] = values[p * d + first + k];
        return true;
    };
    const auto zero = [&] {
        for (uint32_t k = 0; k < count; ++k) out[k] = 0.0f;
        return true;
    };
    size_t s;
    if (n >= 2 && x > positions[0]) {
        if (x >= positions[n - 1]) {
            if (mode == kCurveHoldEnds) return copyPoint(n - 1);
            if (mode == kCurveZeroOutside && x > positions[n - 1]) return zero();
            // Reached at the last point in zero-outside mode, where the weight comes out as 1, and
            // at or beyond it in modes that extrapolate. Points (0,0), (1,10), (2,14) at x = 3 use
            // segment 1 with weight 2: -10 + 28 = 18.
            s = n - 2;
        } else {
            // Ends because x lies strictly between the first and last positions. At a jump the
            // empty segment is passed over: with positions 0, 1, 1, 2 and x = 1 the scan stops at
            // segment 2, giving the value right of the jump.
            s = 0;
            while (!(positions[s] <= x && x < positions[s + 1])) ++s;
        }
    } else {
        if (mode == kCurveHoldEnds) return copyPoint(0);
        if (mode == kCurveZeroOutside && x < positions[0]) return zero();
        // A single point has no segment, and the blend below would read a second one.
        if (n == 1) return copyPoint(0);
        s = 0;
    }
    const float t = c.interpolationWeight(x, positions[s], positions[s + 1]);
    for (uint32_t k = 0; k < count; ++k)
        out[k] = (1.0f - t) * values[s * d + first + k] + t * values[(s + 1) * d + first + k];
    return true;
}
} // namespace

// out must have room for dim floats. On failure it is left unwritten.
bool InterpolatedData::interpolateAll(float x, int mode, float* out) const
{
    return interpolate(*this, x, mode, 0, dim, out);
}

float InterpolatedData::valueAt(float x, uint32_t component, int mode) const
{
    if (!KELM_CHECK(dim != kDimUnset)) return 0.0f;
    if (!KELM_CHECK(component < dim)) return 0.0f;
    float v = 0.0f;
    return interpolate(*this, x, mode, component, 1, &v) ? v : 0.0f;
}

// With an unset dimension out keeps its old contents; otherwise it is resized to dim, with zeros
// if the lookup fails.
void InterpolatedData::valuesAt(float x, std::vector<float>& out, int mode) const
{
    if (!KELM_CHECK(dim != kDimUnset)) return;
    out.assign(dim, 0.0f);
    if (dim != 0 && !interpolateAll(x, mode, out.data())) out.assign(dim, 0.0f);
}

void InterpolatedData::value2At(float x, float out[2], int mode) const
{
    if (!KELM_CHECK(dim == 2)) {
        out[0] = out[1] = 0.0f;
        return;
    }
    interpolateAll(x, mode, out);
}

// Results are row-major: with two components, the values for xs[1] are out[2] and out[3].
void InterpolatedData::valuesAtMany(const std::vector<float>& xs, std::vector<float>& out, int mode) const
{
    if (!KELM_CHECK(dim != kDimUnset)) return;
    out.assign(xs.size() * dim, 0.0f);
    if (dim == 0) return;
    for (size_t i = 0; i < xs.size(); ++i) interpolateAll(xs[i], mode, out.data() + i * dim);
}

// Compares each later point exactly with the first one, so a lone point counts as constant. A
// curve without values does not.
bool InterpolatedData::isConstant() const
{
    if (values.empty()) return false;
    if (dim == 0) return true;
    const size_t n = positions.size();
    for (size_t i = 1; i < n; ++i)
        for (uint32_t k = 0; k < dim; ++k)
            if (i * dim + k < values.size() && values[i * dim + k] != values[k]) return false;
    return true;
}

// Gives the first component. Without positions exactly one value is required, so a constant vector
// of three yields 0.
float InterpolatedData::constantValue() const
{
    if (!positions.empty()) {
        if (!KELM_CHECK(isConstant() && !values.empty())) return 0.0f;
    } else {
        if (!KELM_CHECK(values.size() == 1)) return 0.0f;
    }
    return values[0];
}

// A plain average over points and components alike; the spacing of the points has no weight.
// Summing in double limits rounding on long curves.
float InterpolatedData::mean() const
{
    if (values.empty()) return 0.0f;
    double sum = 0.0;
    for (float v : values) sum += v;
    return float(sum / double(values.size()));
}

void InterpolatedData::scale(float factor)
{
    for (float& v : values) v *= factor;
}

// Zero components with no values is a state that validate accepts, and insertPoint can then start
// a curve of any dimension. logPositions is kept.
void InterpolatedData::clear()
{
    ids.clear();
    positions.clear();
    values.clear();
    dim = 0;
}

// Leaving positions empty makes finalize take the number of values as the dimension.
void InterpolatedData::setConstantVector(const std::vector<float>& vals)
{
    ids.clear();
    positions.clear();
    values = vals;
    finalize();
}

void InterpolatedData::setConstant(float v) { setConstantVector({v}); }
void InterpolatedData::setConstant2(float a, float b) { setConstantVector({a, b}); }
void InterpolatedData::setConstant3(float a, float b, float c) { setConstantVector({a, b, c}); }

void InterpolatedData::setLine(float x0, float y0, float x1, float y1)
{
    // Swaps whole points, so the line stays the same while its positions ascend.
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    positions = {x0, x1};
    values = {y0, y1};
    ids = {1, 2};
    finalize();
}

// Turns columns into rows: data holds n positions, then n values per component, n * (1 +
// dimension) floats in all. With n = 3 and two components, component 1 of point 2 moves from
// data[8] to values[5]. Positions are not sorted, so descending ones fail validate after the curve
// has been overwritten.
bool InterpolatedData::setFromColumns(const float* data, size_t n, uint32_t dimension)
{
    if (!KELM_CHECK(n >= 1)) return false;
    positions.assign(data, data + n);
    values.resize(n * dimension);
    for (size_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < dimension; ++j) values[i * dimension + j] = data[n * (1 + j) + i];
    renumberIds();
    return finalize() && validate();
}

// Empty pos makes a constant of vals. Without sort the caller must pass ascending positions.
bool InterpolatedData::setPoints(const std::vector<float>& pos, const std::vector<float>& vals, bool sort)
{
    if (!KELM_CHECK(!vals.empty())) return false;
    positions = pos;
    values = vals;
    renumberIds();
    if (!finalize()) return false;
    // Must follow finalize, because sorting moves the values in rows of dim.
    if (sort) sortByPosition();
    return true;
}

bool InterpolatedData::setFromXY(const std::vector<float>& xs, const std::vector<float>& ys)
{
    if (!KELM_CHECK(!xs.empty() && xs.size() == ys.size())) return false;
    ids.clear();
    positions.clear();
    values.clear();
    dim = kDimUnset;
    logPositions = false;
    for (size_t i = 0; i < xs.size(); ++i) {
        // Keeps only the leading ascending run: xs of 0, 1, 0.5, 2 keep 0 and 1.
        if (i > 0 && xs[i] < xs[i - 1]) break;
        insertPoint(xs[i], &ys[i], 1);
    }
    renumberIds();
    return finalize();
}

// Ids count as well, so equal points numbered differently compare unequal. dim is not compared;
// when there are points, it follows from the sizes.
bool InterpolatedData::operator==(const InterpolatedData& o) const
{
    return positions == o.positions && values == o.values && ids == o.ids && logPositions == o.logPositions;
}

// ---------------------------------------------------------------------------

InterpolatedDataRt::InterpolatedDataRt(const InterpolatedDataRt& o) { *this = o; }

InterpolatedDataRt& InterpolatedDataRt::operator=(const InterpolatedDataRt& o)
{
    if (this == &o) return *this;
    storageMode_ = o.storageMode_;
    // Copying a vector does not carry over its spare capacity, which a later assign in reserved
    // mode depends on, so it is matched first.
    if (storageMode_ == kReserved && storage_.capacity() < o.storage_.capacity())
        storage_.reserve(o.storage_.capacity());
    storage_ = o.storage_;
    // Has to come after the storage copy, which can move our buffer.
    repoint(o);
    return *this;
}

// Pointers into the other's own storage move to ours; bound views stay views.
void InterpolatedDataRt::repoint(const InterpolatedDataRt& o)
{
    count_ = o.count_;
    cachedSegment_ = o.cachedSegment_;
    cachedInverseWidth_ = o.cachedInverseWidth_;
    const float* base = o.storage_.data();
    const size_t size = o.storage_.size();
    const auto inOther = [&](const float* p) { return p != nullptr && size != 0 && p >= base && p < base + size; };
    // Keeps the offset and swaps the base: values starting four floats into the other's buffer
    // start four floats into ours.
    positions_ = inOther(o.positions_) ? storage_.data() + (o.positions_ - base) : o.positions_;
    values_ = inOther(o.values_) ? storage_.data() + (o.values_ - base) : o.values_;
}

// Copies nothing, so the curve must outlive this view and its arrays must not be reallocated
// meanwhile. One component is required because value() steps through the values one float at a
// time.
bool InterpolatedDataRt::bind(const InterpolatedData& curve)
{
    if (!KELM_CHECK(curve.dim == 1)) return false;
    storageMode_ = kUnset;
    storage_.clear();
    count_ = curve.positions.size();
    positions_ = count_ ? curve.positions.data() : nullptr;
    values_ = curve.values.data();
    clearCache();
    return true;
}

namespace {
// Shared by assign and setConstant across threads: the first shortfall warns, later ones just
// return false.
std::atomic<bool> g_reportedShortStorage{false};
}

// Copies the first component into one buffer, positions first and values after them: three points
// use floats 0 to 2 and 3 to 5. A constant needs one float.
bool InterpolatedDataRt::assign(const InterpolatedData& curve)
{
    if (!KELM_CHECK(!curve.values.empty() && curve.dim != InterpolatedData::kDimUnset && curve.dim != 0))
        return false;
    const size_t n = curve.positions.size();
    const size_t needed = n == 0 ? 1 : 2 * n;
    if (storageMode_ == kUnset) storageMode_ = kDynamic;
    // Reserved storage is not grown here. The refusal comes before the buffer or pointers change,
    // so the previous curve stays usable.
    if (storage_.capacity() < needed && storageMode_ == kReserved) {
        if (!g_reportedShortStorage.exchange(true))
            warning("IDKF", "Not enough storage reserved (%d/%d)", int(2 * n), int(storage_.capacity()));
        return false;
    }
    // May move the buffer, so both pointers are set again below.
    storage_.resize(needed);
    const uint32_t d = curve.dim;
    if (n == 0) {
        storage_[0] = curve.values[0];
        positions_ = nullptr;
        values_ = storage_.data();
    } else {
        for (size_t i = 0; i < n; ++i) {
            storage_[i] = curve.positions[i];
            storage_[n + i] = curve.values[i * d];
        }
        positions_ = storage_.data();
        values_ = storage_.data() + n;
    }
    count_ = n;
    clearCache();
    return true;
}

bool InterpolatedDataRt::setConstant(float v)
{
    if (storageMode_ == kUnset) storageMode_ = kDynamic;
    if (storageMode_ == kReserved && storage_.capacity() < 1) {
        if (!g_reportedShortStorage.exchange(true)) warning("IDKf", "Not enough storage reserved for constant");
        return false;
    }
    // A count of 0 with a null positions pointer marks a constant, which value() answers from
    // values_[0].
    storage_.assign(1, v);
    count_ = 0;
    positions_ = nullptr;
    values_ = storage_.data();
    clearCache();
    return true;
}

// Takes points, not floats: each needs a position and a value. The storage mode is not changed.
void InterpolatedDataRt::reserve(size_t points)
{
    if (storage_.capacity() >= 2 * points) return;
    // Growing the buffer moves owned data: keep the pointers on it.
    const float* base = storage_.data();
    const bool ownsPositions = positions_ != nullptr && positions_ >= base && positions_ < base + storage_.size();
    const bool ownsValues = values_ != nullptr && values_ >= base && values_ < base + storage_.size();
    // Offsets are taken before the reserve call, since reallocation invalidates the old pointers.
    const ptrdiff_t po = ownsPositions ? positions_ - base : 0;
    const ptrdiff_t vo = ownsValues ? values_ - base : 0;
    storage_.reserve(2 * points);
    if (ownsPositions) positions_ = storage_.data() + po;
    if (ownsValues) values_ = storage_.data() + vo;
}

// Picks segments as the editable curve does but updates its cache on the way, so threads must not
// share one object without locking.
float InterpolatedDataRt::value(float x, int mode)
{
    const size_t n = count_;
    if (n == 0) return values_ ? values_[0] : 0.0f;
    const float* p = positions_;
    size_t s;
    if (n >= 2 && x > p[0]) {
        if (x >= p[n - 1]) {
            if (mode == kCurveHoldEnds) return values_[n - 1];
            if (mode == kCurveZeroOutside && x > p[n - 1]) return 0.0f;
            s = n - 2;
        } else {
            // Resumes from the cached segment unless x has moved back before it, so slowly rising
            // x costs few steps. With positions 0, 1, 2, 3, cached segment 1 and x = 2.5, the scan
            // starts at 1 and stops at 2. It cannot overrun, as x is below the last position.
            s = (cachedSegment_ >= 0 && size_t(cachedSegment_) < n - 1 && x >= p[cachedSegment_])
                ? size_t(cachedSegment_)
                : 0;
            while (x >= p[s + 1]) ++s;
        }
    } else {
        if (mode == kCurveZeroOutside && x < p[0]) return 0.0f;
        if (mode == kCurveHoldEnds || n == 1) return values_[0];
        s = 0;
    }
    // The inverse width belongs to the cached segment, so whatever changes the points must also
    // clear the cache, as bind, assign and setConstant do.
    if (int(s) != cachedSegment_) {
        cachedSegment_ = int(s);
        const float w = p[s + 1] - p[s];
        cachedInverseWidth_ = w > 1e-30f ? 1.0f / w : 0.0f;
    }
    const float t = (x - p[s]) * cachedInverseWidth_;
    return t * values_[s + 1] + (1.0f - t) * values_[s];
}

// ---------------------------------------------------------------------------

InterpolatedSurfaceData::Bracket InterpolatedSurfaceData::bracketLayers(float a) const
{
    if (!KELM_CHECK(!layers.empty())) return {0, 0, 0.0f};
    // With fewer than two layer positions there is nothing to blend, and layer 0 serves each a.
    const size_t m = layerPositions.size();
    if (m < 2) return {0, 0, 0.0f};
    if (!KELM_CHECK(layers.size() >= m)) return {0, 0, 0.0f};
    if (a >= layerPositions[m - 1]) return {m - 1, m - 1, 1.0f};
    // Stops at the last pair at the latest, so s + 1 stays valid. An a below the first position
    // remains at pair 0, where the clamp below turns its negative weight into 0.
    size_t s = 0;
    while (s + 1 < m - 1 && !(a < layerPositions[s + 1])) ++s;
    const float w = layerPositions[s + 1] - layerPositions[s];
    // Layers at 21 and 108 with a = 64.5 give 43.5 / 87 = 0.5.
    float t = w > 1e-30f ? (a - layerPositions[s]) / w : 1.0f;
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    // Naming one layer twice when the weight is exactly 0 or 1 lets sliceAt copy that layer
    // instead of merging two.
    if (t == 0.0f) return {s, s, t};
    if (t == 1.0f) return {s + 1, s + 1, t};
    return {s, s + 1, t};
}

// The surface must have a layer. Both curves hold their end values, so b may lie outside their
// points.
float InterpolatedSurfaceData::valueAt(float a, float b) const
{
    const Bracket br = bracketLayers(a);
    return (1.0f - br.t) * layers[br.lower].valueAt(b, 0, kCurveHoldEnds) +
        br.t * layers[br.upper].valueAt(b, 0, kCurveHoldEnds);
}

// Builds the curve over b at a fixed a. out must not be one of this surface's own layers, because
// it is emptied before they are read.
void InterpolatedSurfaceData::sliceAt(float a, InterpolatedData& out) const
{
    out.positions.clear();
    out.values.clear();
    out.dim = 0;
    const Bracket br = bracketLayers(a);
    const InterpolatedData& lo = layers[br.lower];
    const InterpolatedData& hi = layers[br.upper];
    if (br.lower == br.upper) {
        out = lo;
        return;
    }
    std::vector<float> merged;
    merged.reserve(lo.positions.size() + hi.positions.size());
    std::merge(lo.positions.begin(), lo.positions.end(), hi.positions.begin(), hi.positions.end(),
        std::back_inserter(merged));
    // Removes positions both layers share; the merged list is sorted, so equal ones are
    // neighbours. Layers at 0, 1 and 0, 0.5, 1 give 0, 0.5, 1.
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    InterpolatedDataRt lv, hv;
    if (!lv.bind(lo) || !hv.bind(hi)) return;
    std::vector<float> vals;
    if (merged.empty()) {
        // Both layers are constants, so any x will do, and setPoints stores the single value as a
        // constant again.
        vals.push_back((1.0f - br.t) * lv.value(0.0f, kCurveHoldEnds) + br.t * hv.value(0.0f, kCurveHoldEnds));
    } else {
        vals.reserve(merged.size());
        for (float x : merged)
            vals.push_back((1.0f - br.t) * lv.value(x, kCurveHoldEnds) + br.t * hv.value(x, kCurveHoldEnds));
    }
    out.setPoints(merged, vals, false);
}

void InterpolatedSurfaceData::setConstant(float v)
{
    // No layer positions and one layer make bracketLayers return that layer for each a.
    layerPositions.clear();
    layers.assign(1, InterpolatedData());
    layers[0].setConstant(v);
}

void InterpolatedSurfaceData::assignSingle(const InterpolatedData& curve)
{
    layerPositions.clear();
    layers.assign(1, curve);
}

// Reads the curve along the layer axis: each point becomes a flat layer holding its first
// component. Points (21, 0) and (108, -12) give -6 at a = 64.5, whatever b is.
void InterpolatedSurfaceData::assignFromPoints(const InterpolatedData& curve)
{
    if (curve.isConstant()) {
        setConstant(curve.constantValue());
        return;
    }
    const size_t n = curve.positions.size();
    if (!KELM_CHECK(n >= 1 && curve.dim != 0 && curve.dim != InterpolatedData::kDimUnset &&
            curve.values.size() >= n * curve.dim))
        return;
    layerPositions = curve.positions;
    layers.assign(n, InterpolatedData());
    for (size_t i = 0; i < n; ++i) layers[i].setConstant(curve.values[i * curve.dim]);
}

// ---------------------------------------------------------------------------

bool ProfileEntry::operator==(const ProfileEntry& o) const
{
    // A NaN mid matches any other, so equality is not transitive: 2 equals NaN and NaN equals 3,
    // yet 2 differs from 3.
    if (mid != o.mid && !std::isnan(mid) && !std::isnan(o.mid)) return false;
    if (ctrl == o.ctrl) return true;
    // Constants can be stored in different ways, such as a bare value or a flat line of two
    // points, so they are compared by value. NaN again matches anything.
    if (ctrl.isConstant() && o.ctrl.isConstant()) {
        const float a = ctrl.constantValue(), b = o.ctrl.constantValue();
        return !(a != b && !std::isnan(a) && !std::isnan(b));
    }
    return false;
}

} // namespace kelm
