// The module's plug-in factory: one process-wide, reference-counted object that
// describes the vendor and the classes the module offers and creates their
// instances. The processor class is always offered; the edit controller class only
// when a controller creation function is linked into the module.
#pragma once

#include "pluginterfaces/base/ipluginbase.h"

#include <atomic>

namespace Norvak {
namespace WrapperLib {

// The 16 text bytes of the class identifiers, taken as they stand.
extern const Steinberg::TUID kProcessorClassId;
extern const Steinberg::TUID kControllerClassId;

// Defined by the edit controller when it is part of the module.
Steinberg::FUnknown* CreateControllerInstance(void* context) __attribute__((weak));

class PluginFactory final : public Steinberg::IPluginFactory2 {
public:
    using CreateFunction = Steinberg::FUnknown* (*)(void*);
    struct ClassEntry {
        Steinberg::PClassInfo2 info;
        CreateFunction create = nullptr;
    };

    // The process-wide factory with one more reference; made on the first call.
    static PluginFactory* Get();

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid, void** obj) override;

    Steinberg::int32 RefCount() const { return refCount_.load(); }

private:
    PluginFactory();
    virtual ~PluginFactory() = default;

    Steinberg::PFactoryInfo factoryInfo_;
    ClassEntry classes_[2];
    Steinberg::int32 classCount_ = 0;
    std::atomic<Steinberg::int32> refCount_{1};
};

} // namespace WrapperLib
} // namespace Norvak
