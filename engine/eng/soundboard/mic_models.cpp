/*
 * Builds the microphone model table by joining the rows of kRows with the curves of kMicCurves,
 * matched by type code. The first call of instance() runs buildTable in a static initializer. find
 * scans the result in order and returns a pointer into it, which stays valid because the vector is
 * not changed afterwards.
 */
#include "eng/soundboard/mic_models.h"

#include <iterator>

namespace kelm {

namespace {
#include "eng/soundboard/mic_model_table.inc"

struct Row {
    int32_t type;
    const char* name;
    float pattern;
    float contrast;
};

// The codes may have gaps, since both lookups compare the type and do not index by it: type 16
// sits at index 15.
constexpr Row kRows[] = {
    {0, "perfect-omni", 0.0f, -1.0f},
    {1, "perfect-fig8", 1.0f, 0.5f},
    {2, "large-diaphragm omni", 0.0f, 0.0f},
    {3, "large-diaphragm cardioid", 0.4f, 0.6f},
    {4, "large-diaphragm figure-eight", 0.9f, 0.8f},
    {5, "small omni, rising top", 0.2f, 0.5f},
    {6, "small cardioid", 0.5f, 0.7f},
    {7, "multi-pattern omni", 0.05f, 0.2f},
    {8, "multi-pattern cardioid", 0.45f, 0.7f},
    {9, "multi-pattern figure-eight", 1.0f, 0.8f},
    {10, "small omni, diffuse-field", 0.1f, 0.3f},
    {11, "large omni, presence peak", 0.1f, 0.3f},
    {12, "small omni, flat", 0.1f, 0.3f},
    {13, "small wide cardioid", 0.53f, 0.7f},
    {14, "stereo ribbon figure-eight", 1.0f, 0.8f},
    {16, "stereo ribbon figure-eight, second", 1.0f, 0.8f},
    {17, "ribbon figure-eight", 1.0f, 0.8f},
};

const float* curveValues(int32_t type)
{
    for (const auto& c : kMicCurves)
        if (c.type == type) return c.values;
    return nullptr;
}

std::vector<MicrophoneModel> buildTable()
{
    std::vector<MicrophoneModel> table;
    table.reserve(20);
    const std::vector<float> positions(std::begin(kMicCurvePositions), std::end(kMicCurvePositions));
    for (const Row& row : kRows) {
        MicrophoneModel& m = table.emplace_back();
        m.type = row.type;
        m.name = row.name;
        m.pattern = row.pattern;
        m.contrast = row.contrast;
        const float* v = curveValues(row.type);
        // A row without a curve gets zeros, a flat 0 dB response. A curve must hold as many values
        // as there are positions, because that many are copied from the bare pointer.
        const std::vector<float> values = v ? std::vector<float>(v, v + positions.size())
                                            : std::vector<float>(positions.size(), 0.0f);
        m.response.setPoints(positions, values, false);
        m.response.logPositions = false;
    }
    return table;
}
} // namespace

const std::vector<MicrophoneModel>& MicrophoneModelTable::instance()
{
    static const std::vector<MicrophoneModel> table = buildTable();
    return table;
}

const MicrophoneModel* MicrophoneModelTable::find(int32_t type)
{
    for (const MicrophoneModel& m : instance())
        if (m.type == type) return &m;
    return nullptr;
}

} // namespace kelm
