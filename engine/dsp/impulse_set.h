// ImpulseSet: what a partitioned convolver is asked to compute: shared impulse
// responses (each a window of a shared sample vector, with a digest of its
// content), routes from input channels through an impulse to output channels,
// and the partition sizes.
//
// Sets are edited on the control side only: routes are removed and the impulses
// they no longer use dropped, and a set is cut into time windows (the head and
// the tail of a response convolved by different convolvers).
#pragma once

#include "dsp/simd_vector.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kelm {

// A reference-counted impulse vector shared between sets and convolvers.
using SharedSamples = std::shared_ptr<const SimdVector>;

// Up to three partition sizes in samples; kUnused (all ones) marks a missing level.
struct PartitionPlan {
    static constexpr uint64_t kUnused = ~uint64_t(0);

    uint64_t first = kUnused;
    uint64_t second = kUnused;
    uint64_t third = kUnused;

    // Rounds second up to a multiple of first and third up to a multiple of the
    // rounded second; a size not larger than the one before (or 0, or kUnused)
    // becomes kUnused, and a third is dropped with the second.
    void set(uint64_t a, uint64_t b, uint64_t c);

    bool operator==(const PartitionPlan&) const = default;
};

struct ImpulseSet {
    using Digest = std::array<uint8_t, 16>;

    struct Impulse {
        SharedSamples samples;
        uint64_t offset = 0; // first sample of the vector used (a multiple of 4)
        uint64_t length = 0; // samples used from offset
        Digest digest{}; // identifies the content
    };

    struct Route {
        uint64_t input = 0;
        uint64_t output = 0;
        uint64_t impulse = 0;
        float gain = 1.0f;
        bool operator==(const Route&) const = default;
    };

    std::vector<Impulse> impulses;
    std::vector<Route> routes;
    PartitionPlan plan;

    // Appends the whole vector as an impulse and returns its index.
    size_t addImpulse(SharedSamples samples);
    void addRoute(uint64_t input, uint64_t output, uint64_t impulse, float gain);

    // Removes the routes from input to output; kAny matches every index. Then
    // compacts.
    static constexpr uint64_t kAny = ~uint64_t(0);
    void removeRoutes(uint64_t input, uint64_t output);
    // Drops the impulses no route uses and renumbers the routes' impulse indices.
    void compact();
    // Makes this set source's routes and plan over the windows [from, to) of
    // source's sample vectors (absolute positions in each shared vector; a window
    // that starts at or beyond the vector's end is empty). Each digest is the
    // source digest mixed with the window bounds, so equal slices of equal sets
    // compare equal. from must be a multiple of 4 (refused otherwise, the set
    // unchanged).
    bool slice(const ImpulseSet& source, uint64_t from, uint64_t to);

    // Same plan, same routes in order, same impulse count and digests in order;
    // sample contents are not compared.
    bool equals(const ImpulseSet& other) const;

    // Largest input (output) index + 1; 0 without routes.
    uint64_t inputCount() const;
    uint64_t outputCount() const;
};

// Digest of count floats as little-endian bytes (count x 4 must stay below 2^31).
ImpulseSet::Digest digestOfSamples(const float* samples, size_t count);

} // namespace kelm
