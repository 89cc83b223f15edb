// Reference counting for an object that lends itself to the plug-in SDK's
// interfaces for the duration of a call: the owner keeps it on its stack or in a
// member, so the counts it hands out are not kept and it answers only for the one
// interface it implements (and FUnknown).
#pragma once

#include "pluginterfaces/base/funknown.h"

#define NORVAK_LENT_UNKNOWN(Interface)                                                           \
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override \
    {                                                                                            \
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Interface##_iid) ||                        \
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown_iid)) {                \
            *obj = this;                                                                         \
            return Steinberg::kResultOk;                                                         \
        }                                                                                        \
        *obj = nullptr;                                                                          \
        return Steinberg::kNoInterface;                                                          \
    }                                                                                            \
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }                                 \
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
