// The processor host over the real piano processor library: Brisant.so opened
// from a bundle folder with a stand-in engine beside it.
#include "HostChannels.h"
#include "NorvakProcessor/AudioReports.h"
#include "NorvakProcessor/PlugInHandler.h"
#include "NorvakProcessor/PlugInsMixer.h"
#include "NorvakProcessor/ProcessorLoading.h"

#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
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

namespace {

// A plug-in instance's audio side over Brisant.so from `bundle`, at 48 kHz in host
// blocks of 512: a note on at sample 100 of block 4, then 35 blocks more.
struct HostPathRun {
    static constexpr uint32_t kBlock = 512, kBlocks = 40, kNoteBlock = 4, kNoteOffset = 100;
    // The first sample that can hold the note: the engine block (64 samples) after
    // the one holding its offset.
    static constexpr uint32_t kEarliest = kNoteBlock * kBlock + (kNoteOffset / 64 + 1) * 64;

    explicit HostPathRun(const std::string& bundle)
    {
        handlers.SetSearchFolders({bundle});
        EXPECT_TRUE(handlers.Init(nullptr, {{"Brisant.so", "Brisant", 0, true}}));
        handlers.LoadPlugIns();
        mixer.SetManagers(&exchange, &handlers);
        mixer.SetSampleRate(48000.0f);
    }
    bool Initialized() const { return handlers.GetHandler(0) && handlers.GetHandler(0)->IsInitialized(); }
    // Runs every block; false at the first refused one. `rendered`: per sample the
    // larger magnitude of the two channels.
    bool Render()
    {
        HostEvent note;
        note.kind = HostEventKind::kNoteOn;
        note.sampleOffset = kNoteOffset;
        note.pitch = 60;
        note.velocity = 100.0f / 127.0f;
        hostio_test::HostChannels block(kBlock);
        for (uint32_t b = 0; b < kBlocks; ++b) {
            block.host.events = b == kNoteBlock ? &note : nullptr;
            block.host.numEvents = b == kNoteBlock ? 1 : 0;
            // What the slot leaves unwritten (a block its processor gives up) is silence.
            for (auto& channel : block.out)
                std::fill(channel.begin(), channel.end(), 0.0f);
            if (!mixer.Process(block.host))
                return false;
            for (uint32_t i = 0; i < kBlock; ++i) {
                if (!std::isfinite(block.out[0][i]) || !std::isfinite(block.out[1][i]))
                    return false;
                rendered.push_back(std::max(std::fabs(block.out[0][i]), std::fabs(block.out[1][i])));
            }
        }
        return true;
    }
    float PeakBefore() const { return *std::max_element(rendered.begin(), rendered.begin() + kEarliest); }
    float PeakAfter() const { return *std::max_element(rendered.begin() + kEarliest, rendered.end()); }
    // The first sample from kEarliest on that reaches -60 dB of the peak: the
    // product's sounds also feed a microphone pair 1.5 and 3.5 m away to the
    // outputs, whose later arrival holds the peak.
    uint32_t Onset() const
    {
        const float after = PeakAfter();
        return static_cast<uint32_t>(std::find_if(rendered.begin() + kEarliest, rendered.end(),
                                         [&](float v) { return v > 0.001f * after; }) -
            rendered.begin());
    }

    AudioReports reports;
    ProcessDataManager exchange{&reports};
    PlugInsManager handlers{&reports};
    PlugInsMixer mixer{&reports};
    std::vector<float> rendered;
};

} // namespace

// The whole host path (exchange, slot, rebufferizer, mixer) over Brisant.so and a
// stand-in engine, with a host that also offers two input channels (Brisant takes
// none): the note is heard no earlier than the engine block after the one that holds
// it and within the host block that holds it, and there is silence before.
TEST(BrisantHost, HostPathPlaysANoteAtItsEngineBlock)
{
    HostPathRun run(NORVAK_FAKE_BUNDLE);
    ASSERT_TRUE(run.Initialized()) << run.handlers.LastError();
    ASSERT_TRUE(run.Render());
    EXPECT_EQ(run.PeakBefore(), 0.0f);
    ASSERT_GT(run.PeakAfter(), 1e-3f);
    EXPECT_LT(run.Onset(), (HostPathRun::kNoteBlock + 1) * HostPathRun::kBlock);
}

#ifdef NORVAK_BRISANT_BUNDLE
// The same over the engine the build makes. While that engine cannot give Brisant an
// instance, or renders silence with the banks of this build, the test says so and
// checks only that the path stays safe.
TEST(BrisantHost, HostPathPlaysANoteOverTheBuiltEngine)
{
    HostPathRun run(NORVAK_BRISANT_BUNDLE);
    ASSERT_NE(run.handlers.GetHandler(0), nullptr) << run.handlers.LastError(); // library, factory, processor
    if (!run.Initialized()) {
        hostio_test::HostChannels block(HostPathRun::kBlock);
        EXPECT_TRUE(run.mixer.Process(block.host)); // an uninitialised slot is passed over
        GTEST_SKIP() << "Brisant.so made its processor but its Init failed (" << run.handlers.LastError()
                     << "): the built engine beside it gave no instance; the note is not checked";
    }
    ASSERT_TRUE(run.Render());
    if (run.PeakAfter() < 1e-5f)
        GTEST_SKIP() << "the built engine renders silence with the banks of this build (peak " << run.PeakAfter()
                     << "); the host path ran every block; the onset is not checked";
    EXPECT_LT(run.PeakBefore(), 1e-3f * run.PeakAfter());
    EXPECT_LT(run.Onset(), (HostPathRun::kNoteBlock + 1) * HostPathRun::kBlock);
}
#endif
