// CabinetRays: the geometric paths by which the soundboard's sound reaches each
// microphone of a cabinet. The board (the plane z = boardHeight over a W x L
// footprint) radiates from a grid of points in a checkerboard of opposite
// phases; every point reaches a microphone directly, through the lid (a plane
// hinged on the line x = 0, z = boardHeight, raised by lidAngle) and through the
// floor (z = 0). Each path becomes a ray (delay, gain, feedback) of the cabinet
// reverb. Per microphone the model also gives the direct-sound delay of every
// MIDI note, from its hammer's place on the keyboard line, and the delay from a
// reference point.
//
// Metres and seconds; x along the keyboard (0 at the lowest key's end), y across,
// z up. Malformed geometry is an internal error and compute() refuses it,
// keeping the previous results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelm {

class CabinetRays {
public:
    enum PathKind : uint32_t { kDirect = 0,
        kLid = 1,
        kFloor = 2 };

    struct Geometry {
        float width = 0.0f; // W, along x
        float length = 0.0f; // L, along y
        float boardHeight = 0.0f; // h
        float hammerLine = 0.0f; // y of the struck points
        float speedOfSound = 343.0f;
        float lidAngle = 0.0f; // radians
        std::vector<float> referencePoint; // x, y, z
        // Indexed by path kind: arrival spread scale, gain and feedback.
        std::array<float, 3> delayScale{1.0f, 1.0f, 1.0f};
        std::array<float, 3> pathGain{1.0f, 1.0f, 1.0f};
        std::array<float, 3> feedback{0.0f, 0.0f, 0.0f};
        std::vector<float> keys; // MIDI notes, ascending, at least 2
        std::vector<float> gridMask; // gridColumns x rows, column fastest
        uint32_t gridColumns = 0;
        std::vector<std::vector<float>> microphones; // 3 coordinates each
        std::vector<uint32_t> microphoneKinds; // 0..4, one per microphone
        uint32_t noteRecord = 0;
    };

    struct Source {
        std::array<float, 3> position{};
        float polarity = 1.0f;
    };

    struct MicResult {
        // Every ray but the earliest, ascending by delay; gains relative to the
        // earliest ray's gain.
        std::vector<float> delays, feedbacks, gains;
        std::vector<float> noteDelays; // MIDI notes 0..127
        float referenceDelay = 0.0f;
        float earliestDelay = 0.0f;
        float spread = 0.0f;
        float referenceDistance = 0.0f;
        uint32_t kind = 0;
        std::array<float, 3> position{};
        bool inside = false;
    };

    static constexpr size_t kNoteCount = 128;

    bool compute(const Geometry& geometry);

    const std::vector<Source>& sources() const { return sources_; }
    const std::vector<MicResult>& results() const { return results_; }

private:
    struct Ray {
        float delay, gain, feedback;
    };
    bool buildSources(const Geometry& g, std::vector<Source>& out) const;
    bool computeMic(const Geometry& g, const std::vector<Source>& sources, size_t mic, MicResult& out) const;
    static void addPaths(const Geometry& g, const std::vector<Source>& sources, PathKind kind,
        const std::array<float, 3>& from, std::vector<Ray>& rays);

    std::vector<Source> sources_;
    std::vector<MicResult> results_;
};

} // namespace kelm
