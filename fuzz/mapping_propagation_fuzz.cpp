// Published parameter mappings as the audio thread follows them: the input builds
// the mapping (sources with their destinations, destinations that are sources
// again, direct and modulating pairs, bases) over sixteen ids, publishes it and
// then sends the host's changes of those ids, one block each. Whatever the shape
// (loops, a source naming one destination many times), a block's work stays
// bounded: each destination moves at most once per change, and what reaches the
// processor is in the unit range.
//
// Input: byte 0 the source count (1 to 8); for each source its id byte and
// destination count byte followed by the destination id bytes; then one flags
// byte per id (bit 0: a base of its own, bit 1: its pairs modulate, bits 2-7 the
// base); a helper count byte (0 to 3) and per helper its target id, lo, hi and mode
// bytes (MIDI controller helpers 720, 721, 722); the rest are (id, value) pairs of
// host changes, a value byte from 250 up being NaN, +inf, -inf, -1, 2 or 1e30. Ids
// are 700 + byte % 16, or a helper's for a byte from 240 up.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "NorvakProcessor/ProcessDataManager.h"
#include "fuzz/fuzz_support.h"

using namespace Norvak::WrapperLib;
using Norvak::Processor::ProcessData_V3;

namespace {

constexpr uint32_t kIds = 16;
constexpr uint32_t kFirstId = 700;
constexpr uint32_t kFirstHelper = 720;
constexpr uint32_t kAmountId = 0x80000000u | 900u;
constexpr uint64_t kManager = 7;

void* LiveManager(uint64_t handle) noexcept
{
    static int manager = 0;
    return handle == kManager ? &manager : nullptr;
}

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Id() { return kFirstId + Byte() % kIds; }
    uint32_t HostId()
    {
        const uint8_t b = Byte();
        return b >= 240 ? kFirstHelper + (b - 240) % 3 : kFirstId + b % kIds;
    }
    double Value()
    {
        const uint8_t b = Byte();
        const double hostile[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), -1.0, 2.0, 1e30};
        return b >= 250 ? hostile[b - 250] : double(b) / 249.0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    ExchangeSettings settings;
    MappingSettings& mapping = settings.mapping;
    mapping.manager = kManager;
    std::map<uint32_t, std::vector<uint32_t>> driversOf; // destination -> its sources
    const uint32_t sources = 1 + in.Byte() % 8;
    for (uint32_t s = 0; s < sources; ++s) {
        MappingSource source;
        source.id = in.Id();
        const uint32_t count = in.Byte() % 16;
        for (uint32_t d = 0; d < count; ++d) {
            source.destinations.push_back(in.Id());
            driversOf[source.destinations.back()].push_back(source.id);
        }
        mapping.sources.push_back(std::move(source));
    }
    std::sort(mapping.sources.begin(), mapping.sources.end(),
        [](const MappingSource& a, const MappingSource& b) { return a.id < b.id; });
    mapping.sources.erase(std::unique(mapping.sources.begin(), mapping.sources.end(),
                              [](const MappingSource& a, const MappingSource& b) { return a.id == b.id; }),
        mapping.sources.end());
    for (uint32_t i = 0; i < kIds; ++i) {
        const uint32_t id = kFirstId + i;
        const uint8_t flags = in.Byte();
        settings.params.push_back(ParamRoute{id, 0, i});
        settings.initialValues.push_back(0.0f);
        mapping.values.emplace_back(id, float(flags >> 2) / 63.0f);
        const auto drivers = driversOf.find(id);
        if (drivers == driversOf.end())
            continue;
        MappingDestination destination;
        destination.id = id;
        destination.mappable = std::any_of(
            mapping.sources.begin(), mapping.sources.end(), [id](const MappingSource& s) { return s.id == id; });
        destination.hasBase = flags & 1;
        destination.base = float(flags >> 2) / 63.0f;
        for (uint32_t source : drivers->second)
            destination.pairs.push_back({int32_t(source), (flags & 2) ? int32_t(kAmountId) : -1});
        mapping.destinations.push_back(std::move(destination));
    }
    mapping.values.emplace_back(kAmountId, 0.75f);
    const uint32_t helpers = in.Byte() % 4;
    for (uint32_t h = 0; h < helpers; ++h) {
        HelperRoute helper;
        helper.helperId = kFirstHelper + h;
        helper.targetId = in.Id();
        helper.lo = float(in.Byte()) / 255.0f;
        helper.hi = float(in.Byte()) / 255.0f;
        const uint8_t mode = in.Byte();
        helper.relative = mode & 1;
        helper.takeover = (mode >> 1) % 4;
        helper.controllerIndex = h;
        settings.helpers.push_back(helper);
    }
    std::sort(mapping.values.begin(), mapping.values.end());

    AudioReports reports;
    ProcessDataManager manager(&reports);
    manager.SetLiveManagerLookup(LiveManager);
    manager.Publish(settings);
    float* outputs[2] = {};
    float* inputs[4] = {};
    while (in.More()) {
        HostParamPoint point;
        point.id = in.HostId();
        point.value = in.Value();
        HostProcessData host;
        host.params = &point;
        host.numParams = 1;
        ProcessData_V3 block;
        block.mOutputs = outputs;
        block.mInputs = inputs;
        manager.SetUpNorvakProcessData(host, block, 0, nullptr);
        std::map<uint32_t, int> moves;
        for (uint32_t i = 0; i < block.mNumParamChanges; ++i) {
            const float v = block.mParamChanges[i].mValue;
            kelm::fuzzing::require(v >= 0.0f && v <= 1.0f, "a value outside the unit range reaches the processor");
            ++moves[block.mParamChanges[i].mId];
        }
        // The host's own change, its move as a destination and one as a direct
        // source for each of its listings as a destination's source.
        for (const auto& [id, count] : moves)
            kelm::fuzzing::require(count <= int(2 + 8 * 16), "a parameter moves more often than its mapping allows");
        manager.TearDownNorvakProcessData(block, 0, nullptr);
    }
    return 0;
}
