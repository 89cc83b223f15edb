// The parameter mapping as the controller publishes it and a processor reads it:
// plain data, with the interface of whoever hands it over.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace Norvak {
namespace WrapperLib {

// Parameter mapping (macros and modulation), as the controller's mapping manager
// describes it at publication. A destination moves to clamp(base + sum over its
// modulating pairs (s, a) of (value(a) - 0.5) * 2 * value(s)); a pair without an
// amount is a direct source: its value becomes the destination's base.
struct MappingPair {
    int32_t source = -1;
    int32_t amount = -1;
};
struct MappingDestination {
    uint32_t id = 0;
    bool mappable = false; // a source of destinations of its own
    bool hasBase = false; // else its current value is its base
    float base = 0.0f;
    std::vector<MappingPair> pairs;
};
struct MappingSource {
    uint32_t id = 0;
    std::vector<uint32_t> destinations; // ids of MappingDestination entries, in order
};
struct MappingSettings {
    uint64_t manager = 0; // the live-manager handle of the mapping manager it comes from
    std::vector<MappingSource> sources;
    std::vector<MappingDestination> destinations;
    std::vector<std::pair<uint32_t, float>> values; // current values of every id involved
};

inline bool SamePairs(const std::vector<MappingPair>& a, const std::vector<MappingPair>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const MappingPair& x, const MappingPair& y) { return x.source == y.source && x.amount == y.amount; });
}

// The mappings are the same but for the current values.
inline bool SameMappingShape(const MappingSettings& a, const MappingSettings& b)
{
    const bool sources = std::equal(a.sources.begin(), a.sources.end(), b.sources.begin(), b.sources.end(),
        [](const MappingSource& x, const MappingSource& y) { return x.id == y.id && x.destinations == y.destinations; });
    const bool destinations = std::equal(a.destinations.begin(), a.destinations.end(), b.destinations.begin(),
        b.destinations.end(), [](const MappingDestination& x, const MappingDestination& y) {
            return x.id == y.id && x.mappable == y.mappable && x.hasBase == y.hasBase && x.base == y.base &&
                SamePairs(x.pairs, y.pairs);
        });
    return a.manager == b.manager && sources && destinations;
}

inline bool SameMapping(const MappingSettings& a, const MappingSettings& b)
{
    return SameMappingShape(a, b) && a.values == b.values;
}

// What hands its parameter mapping to a processor: the edit controller, which the
// processor finds on the message thread through the handle the controller sent it.
class IMappingProvider {
public:
    virtual ~IMappingProvider() = default;
    // The mapping as it stands, with the provider's own live-manager handle.
    virtual void FillMappingSettings(MappingSettings& out) = 0;
};

} // namespace WrapperLib
} // namespace Norvak
