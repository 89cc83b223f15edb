// What names the wrapper and the plug-in it hosts; every compilation unit sees the
// same values.
#pragma once

#include "AaxInterface.h"

#include <cstdint>

namespace Fennick {

// The product name; also the file name of the installed plug-in module.
constexpr char VST_PLUGIN_NAME[] = "Ostinel";
// The module's file name on this platform.
constexpr char kPluginModuleName[] = "ambrel";
// "vst3" selects the VST3 fake host, "vst" the VST2 one.
#ifndef FENNICK_PLUGIN_EXTENSION
#define FENNICK_PLUGIN_EXTENSION "vst3"
#endif
constexpr char kPluginExtension[] = FENNICK_PLUGIN_EXTENSION;
constexpr char kBundleIdentifier[] = "com.norvak.aax.Ostinel";
constexpr char kWrapperVersion[] = "1.1.9";
constexpr char kBuildRevision[] = "551493e";
constexpr char kMakerName[] = "Norvak";
constexpr uint32_t cWrapper_ProductID = FourCC("Osn2");
constexpr uint32_t kManufacturerId = FourCC("Norv");
constexpr uint32_t kPluginStateChunkId = cWrapper_ProductID;
constexpr char kBypassId[] = "MasterBypassID";

} // namespace Fennick
