// Curves over the keyboard, over velocity or over frequency: a short list of
// points (position, one or more values) read with linear interpolation,
// optionally in a logarithmic position scale; a flat allocation-free copy for
// the audio threads; and a stack of curves blended along a second axis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelm {

// Evaluation modes of every lookup.
enum CurveMode : int {
    kCurveZeroOutside = 0, // 0 outside [first position, last position]
    kCurveExtrapolate = 2, // linear extrapolation along the end segments
    kCurveHoldEnds = 3, // end values held outside the curve
};

class InterpolatedData {
public:
    static constexpr uint32_t kDimUnset = 0xFFFFFFFFu;

    std::vector<int32_t> ids;
    std::vector<float> positions;
    std::vector<float> values; // point-major, dim per point
    uint32_t dim = kDimUnset;
    bool logPositions = false;

    InterpolatedData() = default;
    // Three or four (position, value) points, inserted one by one.
    InterpolatedData(float x0, float y0, float x1, float y1, float x2, float y2);
    InterpolatedData(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3);

    size_t pointCount() const { return positions.size(); }
    bool hasPoints() const { return !positions.empty(); }

    // Both report a broken invariant as an internal error and return false.
    bool validate() const;
    bool finalize();
    // Returns the index of the new point; -1 (nothing changed) for a position
    // that is not a finite number.
    int insertPoint(float x, const float* vals, uint32_t count);
    int nextFreeId() const;
    int indexOfId(int id) const;
    void renumberIds();
    bool hasSequentialIds() const;
    void sortByPosition();

    float positionAt(size_t i) const;
    float& positionRef(size_t i);
    float& valueRef(size_t i, uint32_t j);

    float valueAt(float x, uint32_t component, int mode) const;
    float value(float x, int mode) const { return valueAt(x, 0, mode); }
    void valuesAt(float x, std::vector<float>& out, int mode) const;
    void value2At(float x, float out[2], int mode) const;
    void valuesAtMany(const std::vector<float>& xs, std::vector<float>& out, int mode) const;
    float interpolationWeight(float x, float x0, float x1) const;

    bool isConstant() const;
    float constantValue() const;
    float mean() const;
    void scale(float factor);

    void clear();
    void setConstant(float v);
    void setConstant2(float a, float b);
    void setConstant3(float a, float b, float c);
    void setConstantVector(const std::vector<float>& vals);
    void setLine(float x0, float y0, float x1, float y1);
    bool setFromColumns(const float* data, size_t n, uint32_t dimension);
    bool setPoints(const std::vector<float>& pos, const std::vector<float>& vals, bool sort);
    bool setFromXY(const std::vector<float>& xs, const std::vector<float>& ys);

    // Positions, values, ids and the log flag (dim is not compared).
    bool operator==(const InterpolatedData& o) const;
    bool operator!=(const InterpolatedData& o) const { return !(*this == o); }

private:
    bool interpolateAll(float x, int mode, float* out) const;
};

// Flat one-component view or copy of a curve for the audio threads.
class InterpolatedDataRt {
public:
    enum StorageMode : int { kUnset = 0,
        kDynamic = 1,
        kReserved = 2 };

    InterpolatedDataRt() = default;
    InterpolatedDataRt(const InterpolatedDataRt& o);
    InterpolatedDataRt& operator=(const InterpolatedDataRt& o);

    bool bind(const InterpolatedData& curve);
    // Copies the curve into own storage. Refused (false, previous contents
    // kept, reported once) when reserved storage is too small.
    bool assign(const InterpolatedData& curve);
    bool setConstant(float v);
    void reserve(size_t points);
    void lockStorage() { storageMode_ = kReserved; }
    float value(float x, int mode);

    int storageMode() const { return storageMode_; }
    size_t count() const { return count_; }
    size_t capacityFloats() const { return storage_.capacity(); }

private:
    void repoint(const InterpolatedDataRt& o);
    void clearCache()
    {
        cachedSegment_ = -1;
        cachedInverseWidth_ = 0.0f;
    }

    std::vector<float> storage_;
    int storageMode_ = kUnset;
    const float* positions_ = nullptr;
    const float* values_ = nullptr;
    size_t count_ = 0;
    int cachedSegment_ = -1;
    float cachedInverseWidth_ = 0.0f;
};

class InterpolatedSurfaceData {
public:
    std::vector<float> layerPositions;
    std::vector<InterpolatedData> layers{InterpolatedData()};

    struct Bracket {
        size_t lower;
        size_t upper;
        float t;
    };

    Bracket bracketLayers(float a) const;
    float valueAt(float a, float b) const;
    void sliceAt(float a, InterpolatedData& out) const;
    void setConstant(float v);
    void assignSingle(const InterpolatedData& curve);
    void assignFromPoints(const InterpolatedData& curve);

    bool operator==(const InterpolatedSurfaceData& o) const
    {
        return layers == o.layers && layerPositions == o.layerPositions;
    }
    bool operator!=(const InterpolatedSurfaceData& o) const { return !(*this == o); }
};

// One per-note profile shape: a key position and a curve over partial number.
struct ProfileEntry {
    float mid = 0.0f;
    InterpolatedData ctrl;

    // A NaN mid counts as equal; two constant curves of the same value are
    // equal whatever their form.
    bool operator==(const ProfileEntry& o) const;
    bool operator!=(const ProfileEntry& o) const { return !(*this == o); }
};

// The list of profile entries; vector equality compares lengths and then the
// entries in order, stopping at the first that differs.
using ProfilData = std::vector<ProfileEntry>;

} // namespace kelm
