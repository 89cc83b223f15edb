// Our own implementations of the plug-in SDK's message interfaces: an attribute list
// (integers, floats, UTF-16 strings and binary blocks by attribute id) and a message
// (an id and one attribute list). The controller and the processor build the
// messages they send each other with these, on the sender's stack or the heap, and
// never ask the host to allocate one. Reference counted as the SDK's interfaces are.
#pragma once

#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class HostAttributeList : public Steinberg::Vst::IAttributeList {
public:
    HostAttributeList() = default;
    virtual ~HostAttributeList() = default;

    Steinberg::tresult PLUGIN_API setInt(AttrID id, Steinberg::int64 value) override;
    Steinberg::tresult PLUGIN_API getInt(AttrID id, Steinberg::int64& value) override;
    Steinberg::tresult PLUGIN_API setFloat(AttrID id, double value) override;
    Steinberg::tresult PLUGIN_API getFloat(AttrID id, double& value) override;
    Steinberg::tresult PLUGIN_API setString(AttrID id, const Steinberg::Vst::TChar* string) override;
    Steinberg::tresult PLUGIN_API getString(AttrID id, Steinberg::Vst::TChar* string, Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult PLUGIN_API setBinary(AttrID id, const void* data, Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult PLUGIN_API getBinary(AttrID id, const void*& data, Steinberg::uint32& sizeInBytes) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

private:
    using Value = std::variant<Steinberg::int64, double, std::u16string, std::vector<uint8_t>>;
    std::map<std::string, Value> values_;
    std::atomic<int32_t> refCount_{1};
};

class HostMessage : public Steinberg::Vst::IMessage {
public:
    HostMessage();
    virtual ~HostMessage();
    HostMessage(const HostMessage&) = delete;
    HostMessage& operator=(const HostMessage&) = delete;

    Steinberg::FIDString PLUGIN_API getMessageID() override;
    void PLUGIN_API setMessageID(Steinberg::FIDString id) override;
    Steinberg::Vst::IAttributeList* PLUGIN_API getAttributes() override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

private:
    std::string id_;
    bool hasId_ = false;
    HostAttributeList* attributes_ = nullptr;
    std::atomic<int32_t> refCount_{1};
};

} // namespace WrapperLib
} // namespace Norvak
