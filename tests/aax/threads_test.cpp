// The wrapper with the host's three threads running at once: the audio thread
// playing blocks with MIDI, the parameter thread applying automation, and the user-
// interface thread running the loader's timer, the GUI wake-ups and editor edits.
// Under ThreadSanitizer this shows the hand-overs race-free; in every build, that
// the last automated value arrives.
#include "tests/aax/AaxDriver.h"
#include "tests/aax/fixture/recording_plugin.h"

#include "FakeHostVST3.h"
#include "WrapperGUI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace fennick_test;

TEST(WrapperThreads, AudioParameterAndInterfaceThreadsTogether)
{
    ManualTimers timers;
    Fennick_Parameters::Options options;
    options.searchFolders = {FENNICK_FIXTURE_DIR};
    Instance instance(options);
    ASSERT_NE(instance.Host(), nullptr);
    const auto getRecord = LoadedSymbol<fixture::Record* (*)()>(instance.parameters->PluginPath(), "FennickFixtureRecord");
    ASSERT_NE(getRecord, nullptr);
    fixture::Record* record = getRecord();
    record->emitOutputChange = 3;
    std::unique_ptr<EffectGUI> gui(CWrapperGUI::Create());
    gui->SetEffectParameters(instance.parameters.get());
    gui->CreateViewContainer();
    CVST3Loader* loader = static_cast<CFakeHostVST3*>(instance.Host())->Loader();

    constexpr int kRounds = 3000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; !done.load() || i < kRounds; ++i) {
            instance.midiIn.Add(0xB0, 7, static_cast<uint8_t>(i % 128), 3);
            if (i % 50 == 0)
                instance.midiIn.Add(0x90, 60, 90, 10);
            instance.Render(64);
            if (i > 100 * kRounds)
                break;
        }
    });
    std::thread parameters([&] {
        for (int i = 1; i <= kRounds; ++i)
            instance.parameters->SetParameterNormalizedValue("2", i / double(kRounds), 1);
    });
    std::thread ui([&] {
        for (int i = 0; i < kRounds / 10; ++i) {
            timers.Tick();
            gui->TimerWakeup();
            loader->beginEdit(0);
            loader->performEdit(0, (i % 10) / 10.0);
            loader->endEdit(0);
        }
    });
    parameters.join();
    ui.join();
    done.store(true);
    audio.join();
    gui->DeleteViewContainer();

    instance.Render(64);
    EXPECT_DOUBLE_EQ(record->processorValue[2], 1.0);
    double value = 0.0;
    EXPECT_EQ(instance.parameters->GetParameterNormalizedValue("2", value), kSuccess);
    EXPECT_DOUBLE_EQ(value, 1.0);
}
