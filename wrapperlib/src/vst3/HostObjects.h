// The host-side objects a VST3 process call and state transfer need, for the
// wrappers that host the module themselves (the VST2 entry, the AAX wrapper), sized
// once and reused: a memory stream, an event list and parameter changes. The lists hand out
// a window of their content (a sub-block of a longer block, offsets shifted), and
// they never allocate once built.
#pragma once

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Norvak {
namespace WrapperLib {

// A growable byte stream over memory (user-interface thread only).
class MemoryStream : public Steinberg::IBStream {
public:
    MemoryStream() = default;
    MemoryStream(const void* data, size_t size);
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    void Rewind() { pos_ = 0; }

private:
    std::vector<uint8_t> bytes_;
    int64_t pos_ = 0;
};

class EventList : public Steinberg::Vst::IEventList {
public:
    explicit EventList(size_t capacity);
    Steinberg::int32 PLUGIN_API getEventCount() override;
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    // Dropped (false) when full.
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    void Clear() { count_ = 0; }
    size_t Count() const { return count_; }
    const Steinberg::Vst::Event& At(size_t i) const { return events_[i]; }
    // Shows only the events in [from, from + length), offsets counted from `from`.
    void SetWindow(int32_t from, int32_t length);

private:
    bool InWindow(const Steinberg::Vst::Event& e) const;
    std::vector<Steinberg::Vst::Event> events_;
    size_t count_ = 0;
    int32_t from_ = 0;
    int32_t length_ = INT32_MAX;
};

// One parameter's points, kept in offset order. When full, a point at or after the
// last one replaces it, so the last value of a block is never lost.
class ParamQueue : public Steinberg::Vst::IParamValueQueue {
public:
    static constexpr size_t kCapacity = 64;
    ParamQueue();
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override;
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset, Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 offset, Steinberg::Vst::ParamValue value, Steinberg::int32& index) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    void Reset(Steinberg::Vst::ParamID id)
    {
        id_ = id;
        count_ = 0;
    }
    size_t Count() const { return count_; }
    int32_t OffsetAt(size_t i) const { return points_[i].offset; }
    double ValueAt(size_t i) const { return points_[i].value; }
    void SetWindow(int32_t from, int32_t length)
    {
        from_ = from;
        length_ = length;
    }
    bool HasPointsInWindow() const;

private:
    struct Point {
        int32_t offset;
        double value;
    };
    Steinberg::Vst::ParamID id_ = 0;
    std::vector<Point> points_;
    size_t count_ = 0;
    int32_t from_ = 0;
    int32_t length_ = INT32_MAX;
};

// Up to `capacity` parameters' queues.
class ParameterChanges : public Steinberg::Vst::IParameterChanges {
public:
    explicit ParameterChanges(size_t capacity);
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    void Clear();
    // Before use: room for `capacity` parameters.
    void Resize(size_t capacity);
    size_t Used() const { return used_; }
    ParamQueue& QueueAt(size_t i) { return queues_[i]; }
    // Adds one point, keeping the queue's order.
    void Add(Steinberg::Vst::ParamID id, int32_t offset, double value);
    void SetWindow(int32_t from, int32_t length);

private:
    bool windowed_ = false;
    std::vector<ParamQueue> queues_;
    std::vector<int32_t> slotOf_; // queue index by identifier below the capacity, -1 none
    size_t used_ = 0;
};

} // namespace WrapperLib
} // namespace Norvak
