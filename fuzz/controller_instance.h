// The plug-in's edit controller, made with the product's own description in a
// scratch resources folder and brought up as a host brings it up (initialised,
// a component handler given, a processor connection point connected); the
// fuzz thread is its message thread. Made once per process, ended at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Resources.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/ControllerHost.h"
#include "vst3/BaseController.h"
#include "vst3/MessageThread.h"

namespace kelm::fuzzing {

struct ControllerRig {
    Norvak::test::TestHostApplication host;
    Norvak::test::RecordingComponentHandler handler;
    Norvak::test::ProbeProcessor probe;
    Norvak::WrapperLib::BaseController* controller = nullptr;
};

inline ControllerRig& controllerRig()
{
    static ControllerRig* rig = [] {
        auto* r = new ControllerRig;
        const std::string folder = scratchFolder() + "/resources";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(NORVAK_PRODUCT_DESCRIPTION, folder + "/ambrel.xml");
        const std::string gui = "<rootnode><database/></rootnode>";
        require(writeFile(folder + "/ambrel_gui.xml", gui.data(), gui.size()), "no GUI description");
        Norvak::Resources::GetInstance()->SetResourcesFolder(folder);
        r->controller = new Norvak::WrapperLib::BaseController("ambrel");
        require(r->controller->initialize(&r->host) == Steinberg::kResultOk, "the controller does not initialise");
        r->controller->setComponentHandler(&r->handler);
        require(r->controller->connect(&r->probe) == Steinberg::kResultOk, "the controller does not connect");
        r->probe.connect(r->controller);
        std::atexit([] {
            ControllerRig& c = controllerRig();
            c.controller->disconnect(&c.probe);
            c.controller->terminate();
            c.controller->release();
        });
        return r;
    }();
    return *rig;
}

// Every parameter's normalised value, in the controller's order.
inline std::vector<double> parameterValues(Norvak::WrapperLib::BaseController& c)
{
    std::vector<double> values;
    for (Steinberg::int32 i = 0; i < c.getParameterCount(); ++i) {
        Steinberg::Vst::ParameterInfo info{};
        if (c.getParameterInfo(i, info) == Steinberg::kResultOk) values.push_back(c.getParamNormalized(info.id));
    }
    return values;
}

} // namespace kelm::fuzzing
