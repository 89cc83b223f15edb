// Helpers for the description reader's tests: a minimal valid description around
// a test's own vst and internal parameters, and a reading of such a text into a
// fresh description table.
#pragma once

#include "Params/ContentLoader.h"
#include "Params/ParameterDescriptors.h"
#include "Params/ProcessorDescriptors.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Norvak::test {

using namespace Norvak::WrapperLib;

// The six internal parameters every description starts with.
inline std::string MandatoryInternals()
{
    const std::string dont = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
    std::string channels;
    for (int c = 1; c <= 16; ++c) channels += "<item text=\"" + std::to_string(c) + "\"/>";
    return "<param name=\"PluginEnabled\"" + dont + "/><param name=\"MIDI Assign\" defaultvalnorm=\"0\"" + dont +
        "/><param name=\"CurrentParamIdSelectedForMidiCCAssignment\"" + dont + "/><param name=\"MIDI Channel\"" + dont +
        "><item text=\"All\"/>" + channels + "</param><param name=\"ParamIdMidiAssignmentChanged\"" + dont +
        " datasize=\"24\" notsetmodified=\"1\"/><param name=\"CPU\"" + dont + "/>";
}

// A description with one processor "P", the given vst parameters and the mandatory
// internal ones followed by the given internal parameters. `root` goes before `vst`.
inline std::string Doc(const std::string& vst, const std::string& internal = {}, const std::string& root = {},
    const std::string& processor = R"(<processor instance="P" libname="Lib" libpath="." libpath64="bin"/>)")
{
    return R"(<?xml version="1.0" encoding="utf-8"?><rootnode version="1.2.3">)" + processor + root + "<vst>" + vst +
        "</vst><internal>" + MandatoryInternals() + internal + "</internal></rootnode>";
}

// A vst parameter of processor "P" with extra attributes and children.
inline std::string Param(const std::string& name, const std::string& attributes = {}, const std::string& children = {})
{
    const std::string open = "<param name=\"" + name + "\" processor_instance=\"P\" processor_paramname=\"SAME_AS_VST_NAME\" " +
        attributes;
    return children.empty() ? open + "/>" : open + ">" + children + "</param>";
}

// Fresh process tables for each test.
class DescriptionTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        InstrumentParamDescArray::Kill();
        ProcessorDescriptors::Kill();
    }

    // Reads `text` into row `row`; the loader's result.
    int32_t Read(const std::string& text, uint32_t row = 0, std::vector<std::string> controllers = {},
        const DescriptionLimits* limits = nullptr)
    {
        ContentLoader loader(row, std::move(controllers));
        loader.mPath = dir.Write("d" + std::to_string(files++) + ".xml", text);
        loader.SetResourceRoots({dir.Path()});
        if (limits) loader.SetLimits(*limits);
        const int32_t result = loader.ReadContent();
        error = loader.LastError();
        return result;
    }

    const InstrumentParamDesc& Row(uint32_t row = 0)
    {
        const InstrumentParamDesc* desc = InstrumentParamDescArray::GetInstance()->Find(row);
        if (!desc) throw std::runtime_error("row not filled");
        return *desc;
    }
    const ParamDescriptor& Named(const std::string& name, uint32_t row = 0)
    {
        uint32_t index = 0;
        if (!Row(row).FindParamIndexByName(name, index)) throw std::runtime_error("no parameter " + name);
        return Row(row).GetDescriptor(index);
    }

    TempDir dir;
    std::string error;
    int files = 0;
};

} // namespace Norvak::test
