/*
 * Serves state bytes, events and parameter points to a VST3 module from objects whose lifetime
 * their owner alone decides, since the reference counts are constant. The event list and the point
 * queues keep fixed storage plus a count of live entries, and a window is only a filter applied on
 * reading. One block can thus be filled once and read per sub-block by moving the window. Writing
 * ignores the window and takes offsets of the whole block. ParameterChanges hands its window to
 * the queues in use at that moment, so points go in first and the window is set afterwards.
 */
#include "vst3/HostObjects.h"

#include <algorithm>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Norvak {
namespace WrapperLib {

namespace {
// Shared by the classes below, each passing the id of the one interface it implements. No addRef
// is needed on success because the counts are constant.
template <class Self>
tresult Answer(Self* self, const TUID iid, const TUID own, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, own) || FUnknownPrivate::iidEqual(iid, FUnknown_iid)) {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
} // namespace

MemoryStream::MemoryStream(const void* data, size_t size)
    : bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size)
{
}

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytes < 0 || !buffer)
        return kInvalidArgument;
    // A seek may have left the position past the end; the count is then 0 and the read still
    // succeeds. With 10 bytes and the position at 8, asking for 4 delivers 2, which only
    // numBytesRead reveals.
    const int64 available = std::max<int64>(0, static_cast<int64>(bytes_.size()) - pos_);
    const int64 n = std::min<int64>(numBytes, available);
    if (n > 0)
        std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    if (numBytesRead)
        *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0 || (!buffer && numBytes > 0))
        return kInvalidArgument;
    // Writing overwrites in place and grows the stream only past its end. After a seek beyond the
    // end the gap is filled with zeros: 10 bytes, position 12 and 4 bytes written give 16, with
    // bytes 10 and 11 zero.
    const size_t end = static_cast<size_t>(pos_) + static_cast<size_t>(numBytes);
    if (end > bytes_.size())
        bytes_.resize(end);
    if (numBytes > 0)
        std::memcpy(bytes_.data() + pos_, buffer, static_cast<size_t>(numBytes));
    pos_ += numBytes;
    if (numBytesWritten)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    // Any mode other than the two tested counts from the end.
    const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? pos_
                                                                   : static_cast<int64>(bytes_.size());
    // A target before the start is refused and leaves the position as it was; one past the end is
    // accepted.
    if (base + pos < 0)
        return kResultFalse;
    pos_ = base + pos;
    if (result)
        *result = pos_;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos)
{
    if (!pos)
        return kInvalidArgument;
    *pos = pos_;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::queryInterface(const TUID iid, void** obj)
{
    return Answer(this, iid, IBStream_iid, obj);
}

EventList::EventList(size_t capacity) : events_(capacity) {}

bool EventList::InWindow(const Event& e) const
{
    // Compares the distance from the start, because from_ + length_ would overflow with the
    // default length of INT32_MAX.
    return e.sampleOffset >= from_ && e.sampleOffset - from_ < length_;
}

void EventList::SetWindow(int32_t from, int32_t length)
{
    from_ = from;
    length_ = length;
}

int32 PLUGIN_API EventList::getEventCount()
{
    int32 n = 0;
    for (size_t i = 0; i < count_; ++i)
        n += InWindow(events_[i]) ? 1 : 0;
    return n;
}

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e)
{
    if (index < 0)
        return kInvalidArgument;
    // The index goes down only on events inside the window, since && skips the decrement for the
    // others. With window 64, length 64 and offsets 10, 70 and 100, index 1 yields the event at
    // 100, reported at 36.
    for (size_t i = 0; i < count_; ++i)
        if (InWindow(events_[i]) && index-- == 0) {
            e = events_[i];
            // Shifts the caller's copy only; the stored event keeps its block offset for the next
            // window.
            e.sampleOffset -= from_;
            return kResultOk;
        }
    return kInvalidArgument;
}

tresult PLUGIN_API EventList::addEvent(Event& e)
{
    // The vector is at full size from construction, so its size is the capacity and count_ marks
    // the live part.
    if (count_ == events_.size())
        return kResultFalse;
    events_[count_++] = e;
    return kResultOk;
}

tresult PLUGIN_API EventList::queryInterface(const TUID iid, void** obj)
{
    return Answer(this, iid, IEventList_iid, obj);
}

ParamQueue::ParamQueue() : points_(kCapacity) {}

bool ParamQueue::HasPointsInWindow() const
{
    for (size_t i = 0; i < count_; ++i)
        if (points_[i].offset >= from_ && points_[i].offset - from_ < length_)
            return true;
    return false;
}

int32 PLUGIN_API ParamQueue::getPointCount()
{
    int32 n = 0;
    for (size_t i = 0; i < count_; ++i)
        n += points_[i].offset >= from_ && points_[i].offset - from_ < length_ ? 1 : 0;
    return n;
}

tresult PLUGIN_API ParamQueue::getPoint(int32 index, int32& offset, Vst::ParamValue& value)
{
    if (index < 0)
        return kInvalidArgument;
    for (size_t i = 0; i < count_; ++i)
        if (points_[i].offset >= from_ && points_[i].offset - from_ < length_ && index-- == 0) {
            offset = points_[i].offset - from_;
            value = points_[i].value;
            return kResultOk;
        }
    return kInvalidArgument;
}

tresult PLUGIN_API ParamQueue::addPoint(int32 offset, Vst::ParamValue value, int32& index)
{
    // Points keep their order by offset; points of one offset keep their arrival order.
    size_t at = count_;
    while (at > 0 && points_[at - 1].offset > offset)
        --at;
    // Full: with the last point at 500, a new one at 500 or 510 overwrites it, while one at 400 is
    // refused.
    if (count_ == points_.size()) {
        if (at < count_)
            return kResultFalse;
        points_[count_ - 1] = {offset, value};
        index = static_cast<int32>(count_ - 1);
        return kResultOk;
    }
    // Moves from the back so that no point is overwritten before it is copied.
    for (size_t i = count_; i > at; --i)
        points_[i] = points_[i - 1];
    points_[at] = {offset, value};
    ++count_;
    // This index counts all points, whereas getPoint counts only those in the window.
    index = static_cast<int32>(at);
    return kResultOk;
}

tresult PLUGIN_API ParamQueue::queryInterface(const TUID iid, void** obj)
{
    return Answer(this, iid, IParamValueQueue_iid, obj);
}

ParameterChanges::ParameterChanges(size_t capacity)
    : queues_(std::max<size_t>(capacity, 1)), slotOf_(std::max<size_t>(capacity, 1), -1)
{
}

// Replaces every queue, so queue pointers handed out earlier become invalid.
void ParameterChanges::Resize(size_t capacity)
{
    queues_ = std::vector<ParamQueue>(std::max<size_t>(capacity, 1));
    slotOf_.assign(std::max<size_t>(capacity, 1), -1);
    used_ = 0;
    windowed_ = false;
}

void ParameterChanges::Clear()
{
    for (size_t i = 0; i < used_; ++i) {
        const ParamID id = queues_[i].getParameterId();
        // Only identifiers below the capacity have an entry in the table; larger ones are found by
        // search.
        if (id < slotOf_.size())
            slotOf_[id] = -1;
        // Reset does not touch the window, so a reused queue would otherwise hide points by the
        // previous block's window.
        queues_[i].SetWindow(0, INT32_MAX);
    }
    used_ = 0;
    windowed_ = false;
}

void ParameterChanges::SetWindow(int32_t from, int32_t length)
{
    windowed_ = from != 0 || length != INT32_MAX;
    for (size_t i = 0; i < used_; ++i)
        queues_[i].SetWindow(from, length);
}

int32 PLUGIN_API ParameterChanges::getParameterCount()
{
    // Without a window, queues that hold no points are counted too.
    if (!windowed_)
        return static_cast<int32>(used_);
    int32 n = 0;
    for (size_t i = 0; i < used_; ++i)
        n += queues_[i].HasPointsInWindow() ? 1 : 0;
    return n;
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index)
{
    if (index < 0)
        return nullptr;
    if (!windowed_)
        return static_cast<size_t>(index) < used_ ? &queues_[static_cast<size_t>(index)] : nullptr;
    // Here the index counts only queues with points in the window, so it can differ from the one
    // addParameterData gave.
    for (size_t i = 0; i < used_; ++i)
        if (queues_[i].HasPointsInWindow() && index-- == 0)
            return &queues_[i];
    return nullptr;
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    if (id < slotOf_.size()) {
        if (slotOf_[id] >= 0) {
            index = slotOf_[id];
            return &queues_[static_cast<size_t>(index)];
        }
    } else {
        for (size_t i = 0; i < used_; ++i)
            if (queues_[i].getParameterId() == id) {
                index = static_cast<int32>(i);
                return &queues_[i];
            }
    }
    if (used_ == queues_.size())
        return nullptr;
    index = static_cast<int32>(used_);
    // Clear leaves the old points in place; they are discarded here, when the slot is taken again.
    queues_[used_].Reset(id);
    if (id < slotOf_.size())
        slotOf_[id] = index;
    // The pointer stays valid until Resize, as adding never grows the vector.
    return &queues_[used_++];
}

void ParameterChanges::Add(ParamID id, int32_t offset, double value)
{
    int32 index = 0;
    if (IParamValueQueue* queue = addParameterData(id, index))
        queue->addPoint(offset, value, index);
}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID iid, void** obj)
{
    return Answer(this, iid, IParameterChanges_iid, obj);
}

} // namespace WrapperLib
} // namespace Norvak
