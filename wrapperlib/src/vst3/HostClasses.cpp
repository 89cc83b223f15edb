/*
 * Implements a reference-counted message and the typed attribute list it carries. Each attribute
 * is one variant stored under its id: a setter replaces whatever the id held, and a getter answers
 * only for the type last set. A message creates its list on construction and drops its own
 * reference on destruction. Both classes answer queryInterface through one shared helper and
 * delete themselves when their count reaches zero.
 */
#include "vst3/HostClasses.h"

#include <cstring>

namespace Norvak {
namespace WrapperLib {

using Steinberg::kInvalidArgument;
using Steinberg::kNoInterface;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::FUnknownPrivate::iidEqual;

namespace {

template <class T>
tresult Query(T* self, const Steinberg::TUID iid, const Steinberg::TUID ownIid, void** obj)
{
    if (!obj) return kInvalidArgument;
    // Answers the class's own interface and FUnknown with the same pointer; the caller gets a
    // reference of its own to release.
    if (iidEqual(iid, ownIid) || iidEqual(iid, Steinberg::FUnknown_iid)) {
        self->addRef();
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

} // namespace

// ---- HostAttributeList ----

tresult PLUGIN_API HostAttributeList::setInt(AttrID id, Steinberg::int64 value)
{
    if (!id) return kInvalidArgument;
    values_[id] = value;
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getInt(AttrID id, Steinberg::int64& value)
{
    const auto it = id ? values_.find(id) : values_.end();
    // A missing id and a value of another type fail alike, leaving the caller's value untouched;
    // nothing is converted.
    if (it == values_.end() || !std::holds_alternative<Steinberg::int64>(it->second)) return kResultFalse;
    value = std::get<Steinberg::int64>(it->second);
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::setFloat(AttrID id, double value)
{
    if (!id) return kInvalidArgument;
    values_[id] = value;
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getFloat(AttrID id, double& value)
{
    const auto it = id ? values_.find(id) : values_.end();
    if (it == values_.end() || !std::holds_alternative<double>(it->second)) return kResultFalse;
    value = std::get<double>(it->second);
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::setString(AttrID id, const Steinberg::Vst::TChar* string)
{
    if (!id || !string) return kInvalidArgument;
    // Copies up to the terminating zero, so the caller's buffer may go afterwards.
    values_[id] = std::u16string(reinterpret_cast<const char16_t*>(string));
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getString(AttrID id, Steinberg::Vst::TChar* string, Steinberg::uint32 sizeInBytes)
{
    const auto it = id ? values_.find(id) : values_.end();
    if (it == values_.end() || !std::holds_alternative<std::u16string>(it->second) || !string) return kResultFalse;
    const std::u16string& text = std::get<std::u16string>(it->second);
    const size_t units = sizeInBytes / sizeof(Steinberg::Vst::TChar);
    // The size is in bytes and one unit is kept for the terminator, so zero units must leave
    // before units - 1 wraps round. With 8 bytes there are 4 units, and "Volume" comes back cut to
    // "Vol", still with kResultOk.
    if (units == 0) return kResultFalse;
    const size_t n = text.size() < units - 1 ? text.size() : units - 1;
    std::memcpy(string, text.data(), n * sizeof(Steinberg::Vst::TChar));
    string[n] = 0;
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::setBinary(AttrID id, const void* data, Steinberg::uint32 sizeInBytes)
{
    if (!id || (!data && sizeInBytes)) return kInvalidArgument;
    const auto* bytes = static_cast<const uint8_t*>(data);
    values_[id] = std::vector<uint8_t>(bytes, bytes + sizeInBytes);
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getBinary(AttrID id, const void*& data, Steinberg::uint32& sizeInBytes)
{
    const auto it = id ? values_.find(id) : values_.end();
    if (it == values_.end() || !std::holds_alternative<std::vector<uint8_t>>(it->second)) return kResultFalse;
    const auto& bytes = std::get<std::vector<uint8_t>>(it->second);
    // Lends the stored bytes without copying; the pointer holds until this id is set again or the
    // list is deleted.
    data = bytes.data();
    sizeInBytes = static_cast<Steinberg::uint32>(bytes.size());
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::queryInterface(const Steinberg::TUID iid, void** obj)
{
    return Query(this, iid, Steinberg::Vst::IAttributeList_iid, obj);
}

Steinberg::uint32 PLUGIN_API HostAttributeList::addRef()
{
    return static_cast<Steinberg::uint32>(refCount_.fetch_add(1) + 1);
}

Steinberg::uint32 PLUGIN_API HostAttributeList::release()
{
    const int32_t left = refCount_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    // Uses the local count, as the object may be gone by now.
    return static_cast<Steinberg::uint32>(left);
}

// ---- HostMessage ----

HostMessage::HostMessage() : attributes_(new HostAttributeList) {}

HostMessage::~HostMessage()
{
    // Someone who took a reference to the list can keep it beyond the message.
    if (attributes_) attributes_->release();
}

Steinberg::FIDString PLUGIN_API HostMessage::getMessageID()
{
    return hasId_ ? id_.c_str() : nullptr;
}

void PLUGIN_API HostMessage::setMessageID(Steinberg::FIDString id)
{
    // Keeps null apart from an empty id, which id_ alone could not.
    hasId_ = id != nullptr;
    id_ = id ? id : "";
}

Steinberg::Vst::IAttributeList* PLUGIN_API HostMessage::getAttributes()
{
    // No reference is added; the message keeps ownership.
    return attributes_;
}

tresult PLUGIN_API HostMessage::queryInterface(const Steinberg::TUID iid, void** obj)
{
    return Query(this, iid, Steinberg::Vst::IMessage_iid, obj);
}

Steinberg::uint32 PLUGIN_API HostMessage::addRef()
{
    return static_cast<Steinberg::uint32>(refCount_.fetch_add(1) + 1);
}

Steinberg::uint32 PLUGIN_API HostMessage::release()
{
    const int32_t left = refCount_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<Steinberg::uint32>(left);
}

} // namespace WrapperLib
} // namespace Norvak
