// An edit controller brought up in the test host: the product's description (or a
// test's own) in a scratch resources folder, a recording component handler and a
// probe processor connected to it. The test thread is the message thread.
#pragma once

#include "Params/ParameterDescriptors.h"
#include "Params/ProcessorDescriptors.h"
#include "Resources.h"
#include "tests/support/ControllerHost.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "vst3/BaseController.h"
#include "vst3/MessageThread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace Norvak::test {

using namespace Norvak::WrapperLib;

inline std::string ProductDescriptionText()
{
    return ReadWholeFile(NORVAK_PRODUCT_DESCRIPTION);
}

// Releases a controller through its reference count.
struct ControllerRelease {
    void operator()(BaseController* c) const
    {
        if (c) c->release();
    }
};
using ControllerPtr = std::unique_ptr<BaseController, ControllerRelease>;

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override { ResetTables(); }
    void TearDown() override
    {
        Stop(controller);
        ResetTables();
    }
    static void ResetTables()
    {
        InstrumentParamDescArray::Kill();
        ProcessorDescriptors::Kill();
    }

    // Writes the description into the scratch folder and makes a controller for it.
    ControllerPtr Make(const std::string& description)
    {
        // A folder of its own each time: a description path is read once per process.
        const std::string folder = dir / ("run" + std::to_string(runs++));
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/ambrel.xml", std::ios::binary) << description;
        std::ofstream(folder + "/ambrel_gui.xml", std::ios::binary) << "<rootnode><database/></rootnode>";
        if (!actions.empty()) std::ofstream(folder + "/ambrel_actions.xml", std::ios::binary) << actions;
        if (!mapping.empty()) std::ofstream(folder + "/mapping.pref.xml", std::ios::binary) << mapping;
        if (!controllers.empty()) {
            std::filesystem::create_directories(folder + "/controllers");
            std::ofstream(folder + "/controllers/controllers.prefmidi.xml", std::ios::binary) << controllers;
        }
        Resources::GetInstance()->SetResourcesFolder(folder);
        return ControllerPtr(new BaseController("ambrel"));
    }
    // Makes, initialises, gives the handler and connects the probe.
    void Start(const std::string& description = ProductDescriptionText())
    {
        controller = Make(description);
        ASSERT_EQ(controller->initialize(&host), Steinberg::kResultOk);
        controller->setComponentHandler(&handler);
        ASSERT_EQ(controller->connect(&probe), Steinberg::kResultOk);
        probe.connect(controller.get());
    }
    void Stop(ControllerPtr& c)
    {
        if (!c) return;
        c->disconnect(&probe);
        c->terminate();
        c.reset();
    }

    uint32_t Id(const std::string& name)
    {
        uint32_t index = 0;
        if (!controller->Proxy().FindParamIndexByName(0, name, index)) throw std::runtime_error("no parameter " + name);
        return index;
    }
    float Value(uint32_t id)
    {
        const ParamValue* v = controller->FindParamInterface(id)->GetValue();
        return v->IsFloat() ? v->GetFloat() : -2.0f;
    }
    void SetObject(uint32_t id, float value)
    {
        controller->NotifyGuiParamChanged(BaseController::kSetObject, BaseController::kOriginController, id,
            ParamValue(value));
    }
    std::string State()
    {
        MemoryStream stream;
        EXPECT_EQ(controller->getState(&stream), Steinberg::kResultOk);
        return stream.bytes;
    }

    TempDir dir;
    // Preferences and the user's MIDI assignments go to the scratch folder, never
    // to the user's own.
    ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
    ScopedEnv data{"XDG_DATA_HOME", dir / "data"};
    // The actions file the next Make writes beside the description (none when empty).
    std::string actions;
    std::string controllers; // written as controllers/controllers.prefmidi.xml beside the description
    std::string mapping; // written as mapping.pref.xml beside the description
    TestHostApplication host;
    RecordingComponentHandler handler;
    ProbeProcessor probe;
    ControllerPtr controller;
    int runs = 0;
};

// Records what a parameter tells its listeners.
class RecordingListener : public IParamListener {
public:
    struct Change {
        uint32_t id;
        float value;
        uint32_t origin;
    };
    void OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin) override
    {
        changes.push_back({id, value && value->IsFloat() ? value->GetFloat() : -2.0f, origin});
    }
    std::vector<Change> changes;
};

} // namespace Norvak::test
