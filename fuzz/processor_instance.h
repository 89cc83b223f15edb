// The plug-in's processor component, made with the product's own description
// in a scratch resources folder (under the name the component looks for: the
// program's own, with ".xml") and initialised as a host initialises it. The
// engine library is not loaded: the state path up to the values handed to it
// is what runs. Made once per process, ended at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Resources.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/ControllerHost.h"
#include "vst3/BaseProcessor.h"

namespace kelm::fuzzing {

inline Norvak::WrapperLib::BaseProcessor& processorInstance()
{
    static Norvak::WrapperLib::BaseProcessor* processor = [] {
        const std::string folder = scratchFolder() + "/resources";
        std::filesystem::create_directories(folder);
        Norvak::Resources& resources = *Norvak::Resources::GetInstance();
        std::filesystem::copy_file(NORVAK_PRODUCT_DESCRIPTION, folder + "/" + resources.GetProductName() + ".xml",
            std::filesystem::copy_options::overwrite_existing);
        resources.SetResourcesFolder(folder);
        auto* p = new Norvak::WrapperLib::BaseProcessor;
        // Without its engine library the component reports a failed start; the
        // description and the parameters are in place all the same.
        p->initialize(nullptr);
        std::atexit([] {
            processorInstance().terminate();
            processorInstance().release();
        });
        return p;
    }();
    return *processor;
}

// The processor's state as bytes.
inline std::string processorState()
{
    Norvak::test::MemoryStream out;
    require(processorInstance().getState(&out) == Steinberg::kResultOk, "the processor gives no state");
    return out.bytes;
}

} // namespace kelm::fuzzing
