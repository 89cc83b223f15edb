// A plug-in bundle of a test's own: a copy of the module, the fixture processor
// library beside it (an impulse at the start of the engine block holding a note
// on, parameter "Gain"; further copies of it under other names), the description
// and further resource files in Contents/Resources. Each bundle loads its own copy
// of the module, on first use of module(), so its process-wide tables start empty.
// Also the component made from such a bundle, and an audio thread that runs its
// blocks.
#pragma once

#include "tests/support/TempDir.h"
#include "tests/support/Vst3TestHost.h"
#include "tests/wrapperlib/NorvakProcessor/FixtureProcessors.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vst3_test {

constexpr char kProcessorCid[] = "vroNVASIOsn2Proc";

struct BundleFiles {
    std::string description; // Contents/Resources/ambrel.xml; none when empty
    std::vector<std::pair<std::string, std::string>> resources; // more files: name, text
    std::vector<std::string> processorCopies; // the fixture processor again, by file name
};

// The fixture processor's description: "Gain" and a loading flag kept out of
// states and presets, like the product's.
inline std::string FixtureDescription()
{
    using Norvak::test::Doc;
    using Norvak::test::Param;
    const std::string dont = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
    return Doc(Param("Gain", R"(defaultvalnorm="0.25")"),
        "<param name=\"PresetLoading\"" + dont + R"( savedinstate="0" savedinpreset="0" notsetmodified="1"/>)", {},
        R"(<processor instance="P" libname="fixture_proc_v3" libpath="." libpath64="."/>)");
}

inline BundleFiles FixtureFiles()
{
    BundleFiles files;
    files.description = FixtureDescription();
    return files;
}

class FixtureBundle {
public:
    explicit FixtureBundle(const BundleFiles& files = FixtureFiles())
    {
        namespace fs = std::filesystem;
        const std::string binaries = dir_ / "ambrel.vst3/Contents/x86_64-linux";
        const std::string resources = dir_ / "ambrel.vst3/Contents/Resources";
        fs::create_directories(binaries);
        fs::create_directories(resources);
        fs::copy_file(AMBREL_MODULE, binaries + "/ambrel.so");
        // The VST2 entry's folder, as the build lays it out.
        fs::create_directories(dir_ / "ambrel.vst3/Contents/vst2");
        fs::create_symlink("../x86_64-linux/ambrel.so", Vst2EntryPath());
        fs::copy_file(hostio_test::FixturePath("v3"), processorLibrary_);
        for (const std::string& name : files.processorCopies)
            fs::copy_file(hostio_test::FixturePath("v3"), binaries + "/" + name);
        if (!files.description.empty())
            std::ofstream(resources + "/ambrel.xml", std::ios::binary) << files.description;
        for (const auto& [name, text] : files.resources)
            std::ofstream(resources + "/" + name, std::ios::binary) << text;
    }
    Module& module()
    {
        if (!module_) module_ = std::make_unique<Module>(ModulePath());
        return *module_;
    }
    std::string BundlePath() const { return dir_ / "ambrel.vst3"; }
    std::string ModulePath() const { return dir_ / "ambrel.vst3/Contents/x86_64-linux/ambrel.so"; }
    // The module as a VST2 host finds it: the link in the bundle's VST2 folder.
    std::string Vst2EntryPath() const { return dir_ / "ambrel.vst3/Contents/vst2/ambrel.so"; }
    const std::string& ProcessorLibrary() const { return processorLibrary_; }

private:
    Norvak::test::TempDir dir_;
    std::unique_ptr<Module> module_;
    std::string processorLibrary_ = dir_ / "ambrel.vst3/Contents/x86_64-linux/fixture_proc_v3.so";
};

// The module's processor component, and its state as bytes.
struct Component : Plugin {
    explicit Component(Module& module) : Plugin(module, kProcessorCid) {}
    std::string State()
    {
        ByteStream stream;
        EXPECT_EQ(component->getState(&stream), kResultOk);
        return stream.Bytes();
    }
};

// A component and its edit controller connected through their connection points as
// a host connects them; undone, and the points released, when it goes.
struct Connection {
    Connection(IComponent* component, IEditController* controller)
    {
        if (component)
            component->queryInterface(IConnectionPoint_iid, reinterpret_cast<void**>(&componentPoint));
        if (controller)
            controller->queryInterface(IConnectionPoint_iid, reinterpret_cast<void**>(&controllerPoint));
        connected = componentPoint && controllerPoint && componentPoint->connect(controllerPoint) == kResultOk &&
            controllerPoint->connect(componentPoint) == kResultOk;
    }
    ~Connection()
    {
        if (connected) {
            componentPoint->disconnect(controllerPoint);
            controllerPoint->disconnect(componentPoint);
        }
        if (componentPoint)
            componentPoint->release();
        if (controllerPoint)
            controllerPoint->release();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    IConnectionPoint* componentPoint = nullptr;
    IConnectionPoint* controllerPoint = nullptr;
    bool connected = false;
};

// The host's audio thread beside a test's own: blocks of 256 samples with a note
// in each, one after the other, until Stop or destruction.
class AudioThread {
public:
    explicit AudioThread(IAudioProcessor& processor)
        : thread_([this, &processor] {
              Block block(256);
              while (!stop_.load()) {
                  block.events.Clear();
                  block.events.Note(true, 10, 60);
                  processor.process(block.At(0, 256));
              }
          })
    {
    }
    ~AudioThread() { Stop(); }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;
    void Stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The parameter the controller has a host turn MIDI controller `cc` on `channel`
// into (bus 0); kNoParamId when it answers none.
inline ParamID MidiControllerParam(IEditController& controller, int16 channel, int16 cc)
{
    IMidiMapping* mapping = nullptr;
    ParamID id = kNoParamId;
    if (controller.queryInterface(IMidiMapping_iid, reinterpret_cast<void**>(&mapping)) != kResultOk || !mapping)
        return kNoParamId;
    if (mapping->getMidiControllerAssignment(0, channel, cc, id) != kResultOk)
        id = kNoParamId;
    mapping->release();
    return id;
}

// The indices of the samples that are not zero: where the fixture's impulses are.
inline std::vector<int32_t> Onsets(const std::vector<float>& samples)
{
    std::vector<int32_t> at;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f) at.push_back(static_cast<int32_t>(i));
    return at;
}

} // namespace vst3_test
