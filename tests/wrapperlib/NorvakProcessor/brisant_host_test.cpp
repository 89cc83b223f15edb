// The processor host over the real piano processor library: Brisant.so opened
// from a bundle folder with a stand-in engine beside it.
#include "NorvakProcessor/AudioReports.h"
#include "NorvakProcessor/PlugInHandler.h"
#include "NorvakProcessor/ProcessorLoading.h"

#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Norvak::WrapperLib;
using namespace Norvak::Processor;

// The handler loads the library, takes its 306 parameters, runs it in engine blocks
// and a note on comes out as sound; the steady blocks neither allocate nor wait.
TEST(BrisantHost, HandlerLoadsTheLibraryAndPlaysANote)
{
    DynamicLibrary library;
    std::unique_ptr<IProcessorFactory> factory(LoadProcessorFactory(library, NORVAK_FAKE_BUNDLE "/Brisant.so"));
    ASSERT_NE(factory, nullptr) << library.GetErrorString();
    AudioReports reports;
    auto handler = std::make_unique<PlugInHandler>("Brisant", factory.get(), &reports);
    ASSERT_TRUE(handler->Init(false));
    EXPECT_EQ(handler->GetInfo()->mParameterNumber, 306);
    EXPECT_EQ(handler->GetInfo()->mVersion, 3);
    float rate = 48000.0f;
    ASSERT_TRUE(handler->SetUpProcessing(&rate));
    // The engine block the processor asks for at this rate.
    EXPECT_EQ(handler->GetRebufferizer().BlockSize(), 64u);

    constexpr uint32_t kBlock = 512;
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    MIDIPacket note{PackMidi(kMidiNoteOn, 60, 100), 0, 3};
    ProcessData_V3 data;
    data.mOutputs = outputs;
    data.mNumOutputs = 2;
    data.mNumSamples = kBlock;
    data.mTimeInfoV3.mSampleRate = rate;
    data.mMidiEvents = &note;
    data.mNumMidiEvents = 1;
    ASSERT_TRUE(handler->Process(&data));
    data.mNumMidiEvents = 0;

    float peak = 0.0f;
    const rtguard::Counts c = rtguard::measure([&] {
        for (int b = 0; b < 40; ++b) {
            handler->Process(&data);
            for (uint32_t i = 0; i < kBlock; ++i)
                peak = std::fmax(peak, std::fmax(std::fabs(left[i]), std::fabs(right[i])));
        }
    });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_GT(peak, 1e-3f);
    for (float s : left)
        ASSERT_TRUE(std::isfinite(s));
    EXPECT_TRUE(handler->Terminate());
    handler.reset();
    factory.reset();
}
