#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "norvak/processor/Processor.h"
#include "tests/processor/brisant/brisant_support.h"

using namespace Norvak::Processor;

namespace {

// Brisant.so opened from a bundle folder as the plug-in opens it.
struct Library {
    // Both pointers stay null if the library does not open, and factory also if the symbol is
    // absent, so a check of factory covers either failure.
    void* handle = nullptr;
    GetProcessorFactoryFunction factory = nullptr;

    explicit Library(const std::string& path)
    {
        // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the
        // load instead of a later call.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) factory = reinterpret_cast<GetProcessorFactoryFunction>(dlsym(handle, kGetProcessorFactoryName));
    }
    ~Library()
    {
        if (handle) dlclose(handle);
    }
};

// Lists the dynamic symbols nm marks T (code) or W (weak), one line each with its address. The
// result is empty if nm cannot be started.
std::string definedExports(const char* path)
{
    std::string out;
    if (FILE* nm = popen((std::string("nm -D --defined-only ") + path).c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, nm))
            if (std::strstr(line, " T ") || std::strstr(line, " W ")) out += line;
        pclose(nm);
    }
    return out;
}

} // namespace

// The bundle with a stand-in engine: two independent factories with the library's
// identity, processors that pass the module's version-2 cast, and the 306
// parameter names the host binds to.
TEST(BrisantLibrary, FactoriesProcessorsAndParameterNames)
{
    // Comes before any processor exists, since its constructor resets the counters that are
    // checked below.
    brisant_test::FakeEngine fake(NORVAK_FAKE_BUNDLE "/x86_64-linux/kaldera64.so");
    ASSERT_NE(fake.state, nullptr);
    Library library(NORVAK_FAKE_BUNDLE "/Brisant.so");
    ASSERT_NE(library.factory, nullptr) << dlerror();
    IProcessorFactory* first = library.factory();
    IProcessorFactory* second = library.factory();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first, second);
    for (IProcessorFactory* f : {first, second}) {
        EXPECT_STREQ(f->mVersion, "1.0.0");
        EXPECT_STREQ(f->mVendor, "Norvak");
        EXPECT_STREQ(f->mName, "Brisant");
        EXPECT_EQ(f->GetVersion(), 3);
    }
    // The first factory must go on working once the second is gone.
    delete second;

    IProcessor* p = first->CreateProcessor();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetInfo()->mParameterNumber, 0);
    // This cast crosses the library boundary, so it works only if both sides agree on the
    // interfaces' type information.
    auto* v2 = dynamic_cast<IProcessor_V2*>(p);
    ASSERT_NE(v2, nullptr);
    EXPECT_NE(dynamic_cast<IProcessor_V3*>(p), nullptr);
    const ProcessorInfo& info = *p->GetInfo();
    EXPECT_EQ(info.mNumOutputs, 2);
    EXPECT_EQ(info.mNumInputs, 0);
    EXPECT_EQ(info.mBlockSize, 32);
    EXPECT_EQ(info.mVersion, 3);
    EXPECT_TRUE(p->Init(nullptr, false));
    EXPECT_EQ(p->GetInfo()->mParameterNumber, 306);
    EXPECT_EQ(&p->mInfo, p->GetInfo());

    // Spot checks of the index order, mostly where groups begin or end: the note colours run from
    // 178 to 305, which is 128 entries.
    const std::pair<int, const char*> names[] = {{0, "Sustain Pedal"}, {9, "Volume"}, {21, "Wah Sensitivity"}, {43, "Maximum Polyphony"},
        {44, "Multi Core"}, {45, "Pitch Center"}, {47, "Hammer Hardness"}, {48, "Mic 1 Mute"}, {55, "Mic 4 Gain"}, {57, "Mic 2 Pan"},
        {63, "Mic 4 Left/Right Delay"}, {64, "Mic 1 VuMeter L"}, {73, "Master VuMeter R"}, {77, "Delay Tone"}, {84, "Compressor Gain Reduction"},
        {42, "Reverb Duration"}, {99, "Equalizer Band 3 Q"}, {106, "Reverb Duration"}, {103, "Eq Bypass"}, {108, "Reverb Decay Start"}, {109, "Reverb Bypass"}, {112, "PresetLoading"},
        {116, "Mic Setup Type"}, {117, "Mic 1 X"}, {120, "Mic 1 Up Arrow"}, {136, "Mic 4 Right Arrow"}, {137, "Velocity Curve Nb Points"},
        {157, "Velocity Curve Point 20 Y"}, {158, "Velocity Curve Point 1 X"}, {178, "NoteColor1"}, {305, "NoteColor128"}};
    std::set<std::string> seen;
    for (int i = 0; i < 306; ++i) {
        ParamInfo pi;
        // An id outside the range, so a call that leaves it unwritten fails the comparison.
        std::uint32_t id = 999;
        ASSERT_TRUE(p->GetParameterInfo(i, &id, &pi)) << i;
        EXPECT_EQ(id, std::uint32_t(i));
        EXPECT_EQ(pi.mType, kType_Float);
        EXPECT_EQ(pi.mMin, 0.0f);
        EXPECT_EQ(pi.mMax, 1.0f);
        EXPECT_EQ(pi.mValuesNb, 0);
        EXPECT_LE(std::strlen(pi.mName), 31u) << i;
        seen.insert(pi.mName);
    }
    // One name is shared: "Reverb Duration" is the engine's reverb (42) and the
    // effects chain's (106).
    EXPECT_EQ(seen.size(), 305u);
    for (auto [i, name] : names) {
        ParamInfo pi;
        ASSERT_TRUE(p->GetParameterInfoByIndex(i, &pi));
        EXPECT_STREQ(pi.mName, name) << i;
    }
    ParamInfo pi;
    std::uint32_t id = 0;
    EXPECT_FALSE(p->GetParameterInfo(306, &id, &pi));
    EXPECT_FALSE(p->GetParameterInfoByIndex(-1, &pi));
    // The block doubles with the rate and so lasts about as long: 64 samples at 48000 Hz and 128
    // at 96000 Hz are both 1.33 ms.
    for (auto [rate, block] : {std::pair{44100.0f, 64}, {48000.0f, 64}, {88200.0f, 128}, {96000.0f, 128}, {192000.0f, 128}})
        EXPECT_EQ(v2->GetBlockSize(rate), block) << rate;
    delete p;
    EXPECT_EQ(fake.state->references.load(), 0); // released by the processor
    IProcessor* again = first->CreateProcessor();
    EXPECT_NE(again, nullptr);
    delete again;
    delete first;
    // The lines include addresses, so equality asks for the same layout as well as the same names.
    EXPECT_EQ(definedExports(NORVAK_BRISANT_LIBRARY), definedExports(NORVAK_FAKE_BUNDLE "/Brisant.so"));
    const std::string exports = definedExports(NORVAK_BRISANT_LIBRARY);
    EXPECT_NE(exports.find(" GetProcessorFactory"), std::string::npos) << exports;
    // The first newline must be the last character. For an empty list both sides wrap to the same
    // value, so the name check above is needed too.
    EXPECT_EQ(exports.find('\n'), exports.size() - 1) << exports; // the only one
}

// The build's own bundle, with the engine library beside it: whatever the engine
// answers, the processor renders silence rather than failing when it has no
// instance.
TEST(BrisantLibrary, BuildBundleLoadsItsEngine)
{
    Library library(NORVAK_BRISANT_LIBRARY);
    ASSERT_NE(library.factory, nullptr) << dlerror();
    IProcessorFactory* f = library.factory();
    IProcessor* p = f->CreateProcessor();
    ASSERT_NE(p, nullptr);
    // The processor registers its embedded banks, so the engine has a piano to make.
    const bool ready = p->Init(nullptr, false);
    // Does not end the test on failure, so the block below is still rendered without an instance.
    EXPECT_TRUE(ready);
    float rate = 48000.0f;
    p->SetSampleRate(&rate);
    // Filled with ones, so that silence can only come from the processor writing zeros.
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    float* outs[2] = {l.data(), r.data()};
    ProcessData_V3 data;
    data.mOutputs = outs, data.mNumOutputs = 2, data.mNumSamples = 64;
    data.mTimeInfoV3.mSampleRate = rate;
    auto* v2 = dynamic_cast<IProcessor_V2*>(p);
    ASSERT_NE(v2, nullptr);
    EXPECT_TRUE(v2->Process(data));
    if (!ready) {
        for (float s : l) ASSERT_EQ(s, 0.0f);
    }
    delete p;
    delete f;
}
