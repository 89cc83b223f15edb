#include "vst3/PluginFactory.h"

#include "Log.h"
#include "vst3/BaseProcessor.h"

#include <cstring>
#include <mutex>

namespace Norvak {
namespace WrapperLib {

using namespace Steinberg;
using FUnknownPrivate::iidEqual;

const TUID kProcessorClassId = {'v', 'r', 'o', 'N', 'V', 'A', 'S', 'I', 'O', 's', 'n', '2', 'P', 'r', 'o', 'c'};
const TUID kControllerClassId = {'v', 'r', 'o', 'N', 'V', 'A', 'S', 'I', 'O', 's', 'n', '2', 'C', 't', 'r', 'l'};

namespace {

constexpr const char* kVendor = "Norvak";
constexpr const char* kUrl = "https://www.norvak-audio.example";
constexpr const char* kEmail = "mailto:support@norvak-audio.example";
constexpr const char* kClassName = "Ostinel";
constexpr const char* kVersion = "2.0.0.1183";
constexpr const char* kSdkVersion = "VST 3.5.2";
constexpr int32 kManyInstances = 0x7FFFFFFF;

std::mutex gFactoryMutex;
PluginFactory* gFactory = nullptr;

template <size_t N>
void CopyText(char8 (&to)[N], const char* from)
{
    std::strncpy(to, from, N - 1);
    to[N - 1] = 0;
}

PClassInfo2 MakeClassInfo(const TUID cid, const char* category, uint32 flags, const char* subCategories)
{
    PClassInfo2 info; // zero-filled
    std::memcpy(info.cid, cid, sizeof(TUID));
    info.cardinality = kManyInstances;
    CopyText(info.category, category);
    CopyText(info.name, kClassName);
    info.classFlags = flags;
    CopyText(info.subCategories, subCategories);
    CopyText(info.version, kVersion);
    CopyText(info.sdkVersion, kSdkVersion);
    return info;
}

} // namespace

PluginFactory::PluginFactory()
{
    CopyText(factoryInfo_.vendor, kVendor);
    CopyText(factoryInfo_.url, kUrl);
    CopyText(factoryInfo_.email, kEmail);
    factoryInfo_.flags = PFactoryInfo::kUnicode;
    classes_[classCount_++] = {MakeClassInfo(kProcessorClassId, "Audio Module Class", 1, "Instrument|Synth"),
        &BaseProcessor::createInstance};
    if (&CreateControllerInstance != nullptr)
        classes_[classCount_++] = {MakeClassInfo(kControllerClassId, "Component Controller Class", 0, ""), &CreateControllerInstance};
}

PluginFactory* PluginFactory::Get()
{
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    if (gFactory)
        gFactory->addRef();
    else
        gFactory = new PluginFactory();
    return gFactory;
}

tresult PLUGIN_API PluginFactory::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (iidEqual(iid, FUnknown_iid) || iidEqual(iid, IPluginFactory_iid) || iidEqual(iid, IPluginFactory2_iid)) {
        addRef();
        *obj = static_cast<IPluginFactory2*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API PluginFactory::addRef() { return static_cast<uint32>(refCount_.fetch_add(1) + 1); }

uint32 PLUGIN_API PluginFactory::release()
{
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    const int32 left = refCount_.fetch_sub(1) - 1;
    if (left == 0) {
        if (gFactory == this)
            gFactory = nullptr;
        delete this;
    }
    return static_cast<uint32>(left);
}

tresult PLUGIN_API PluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = factoryInfo_;
    return kResultOk;
}

int32 PLUGIN_API PluginFactory::countClasses() { return classCount_; }

tresult PLUGIN_API PluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    if (!info || index < 0 || index >= classCount_)
        return kInvalidArgument;
    const PClassInfo2& full = classes_[index].info;
    *info = PClassInfo();
    std::memcpy(info->cid, full.cid, sizeof(TUID));
    info->cardinality = full.cardinality;
    std::memcpy(info->category, full.category, sizeof(info->category));
    std::memcpy(info->name, full.name, sizeof(info->name));
    return kResultOk;
}

tresult PLUGIN_API PluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (!info || index < 0 || index >= classCount_)
        return kInvalidArgument;
    *info = classes_[index].info;
    return kResultOk;
}

tresult PLUGIN_API PluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid)
        return kInvalidArgument;
    for (int32 i = 0; i < classCount_; ++i) {
        if (std::memcmp(cid, classes_[i].info.cid, sizeof(TUID)) != 0)
            continue;
        FUnknown* instance = classes_[i].create(nullptr);
        if (!instance)
            return kResultFalse;
        const tresult found = instance->queryInterface(reinterpret_cast<const char*>(iid), obj);
        instance->release();
        return found == kResultOk ? kResultOk : kNoInterface;
    }
    return kResultFalse;
}

} // namespace WrapperLib
} // namespace Norvak
