// A plug-in bundle of a test's own: a copy of the built module, the fixture processor
// library beside it (an impulse at the start of the engine block holding a note on,
// parameter "Gain") and, unless left out, a description naming that processor in
// Contents/Resources. module() opens the module through its module entry on first use.
#pragma once

#include "tests/support/TempDir.h"
#include "tests/support/Vst3TestHost.h"
#include "tests/wrapperlib/NorvakProcessor/FixtureProcessors.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ambrel_test {

inline std::string FixtureDescription()
{
    using Norvak::test::Doc;
    using Norvak::test::Param;
    const std::string dont = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
    return Doc(Param("Gain", R"(defaultvalnorm="0.25")"),
        // Like the product's: a loading flag, kept out of states and presets.
        "<param name=\"PresetLoading\"" + dont + R"( savedinstate="0" savedinpreset="0" notsetmodified="1"/>)", {},
        R"(<processor instance="P" libname="fixture_proc_v3" libpath="." libpath64="."/>)");
}

class FixtureBundle {
public:
    explicit FixtureBundle(bool withDescription = true)
    {
        const std::string binaries = dir_ / "ambrel.vst3/Contents/x86_64-linux";
        const std::string resources = dir_ / "ambrel.vst3/Contents/Resources";
        std::filesystem::create_directories(binaries);
        std::filesystem::create_directories(resources);
        std::filesystem::copy_file(AMBREL_MODULE, binaries + "/ambrel.so");
        std::filesystem::copy_file(hostio_test::FixturePath("v3"), binaries + "/fixture_proc_v3.so");
        if (withDescription)
            std::ofstream(resources + "/ambrel.xml", std::ios::binary) << FixtureDescription();
    }
    vst3_test::Module& module()
    {
        if (!module_)
            module_ = std::make_unique<vst3_test::Module>(ModulePath());
        return *module_;
    }
    std::string BundlePath() const { return dir_ / "ambrel.vst3"; }
    std::string ModulePath() const { return dir_ / "ambrel.vst3/Contents/x86_64-linux/ambrel.so"; }
    const std::string& ProcessorLibrary() const { return processorLibrary_; }

private:
    Norvak::test::TempDir dir_;
    std::unique_ptr<vst3_test::Module> module_;
    std::string processorLibrary_ = dir_ / "ambrel.vst3/Contents/x86_64-linux/fixture_proc_v3.so";
};

// The indices of the samples that are not zero: where the fixture's impulses are.
inline std::vector<int32_t> Onsets(const std::vector<float>& samples)
{
    std::vector<int32_t> at;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            at.push_back(static_cast<int32_t>(i));
    return at;
}

} // namespace ambrel_test
