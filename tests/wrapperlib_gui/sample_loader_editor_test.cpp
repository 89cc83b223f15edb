// A sample loader in the plug-in's editor: it binds to the slot's sample manager,
// which the actions file configures. The editor's missing-samples popup listens to
// the slots' sample managers while it exists.
#include "widgets/frame/SampleMissingPopup.h"
#include "widgets/text/SampleLoader.h"

#include "tests/support/widgets/SampleMissingPopupGui.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"
#include "tests/wrapperlib_gui/EditorFixture.h"

#include <filesystem>
#include <fstream>

namespace Norvak::test {
namespace {

using JuceNorvakLib::SampleLoader;

// A product whose user sample, its processor path and its folder table are data
// parameters.
class SampleEditorTest : public EditorTest {
protected:
    // Starts the product with `gui` as its editor description.
    void StartWithSampleParams(const std::string& gui)
    {
        const std::string dont = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
        const std::string data = dont + R"( datasize="512" variablesize="1" transmittedtoprocessor="0")";
        actions = R"(<rootnode><samplesmanager root-folder="/samples"><indexer param="Sample Index" extension=".wav"/>
            <sample param="User Sample" processor_param="Sample Path"/></samplesmanager></rootnode>)";
        std::string internal;
        for (const char* name : {"User Sample", "Sample Path", "Sample Index"})
            internal += "<param name=\"" + std::string(name) + "\"" + data + "/>";
        Start(Doc(Param("Gain"), internal));
        std::ofstream(controller->GuiXml(), std::ios::binary | std::ios::trunc) << gui;
    }
};

TEST_F(SampleEditorTest, SampleLoaderBindsToTheSlotsSampleManager)
{
    StartWithSampleParams(R"(<rootnode><components x="0" y="0" w="200" h="100">
        <sampleloader title="Loader" x="0" y="0" w="120" h="24" param="User Sample"/>
        </components></rootnode>)");
    ASSERT_NE(controller->GetSamplesManager(0), nullptr);
    ASSERT_NE(Open(), nullptr);
    ASSERT_NE(View().GetEditor(), nullptr);
    auto* loader = dynamic_cast<JuceNorvakLib::SampleLoader*>(View().GetEditor()->Builder()->GetComponent("Loader"));
    ASSERT_NE(loader, nullptr) << "the description did not build";
    // The manager tells the loader whether a chosen file is usable.
    const std::string wav = dir / "take.wav";
    std::ofstream(wav, std::ios::binary) << "RIFF";
    loader->LoadSample(wav);
    EXPECT_EQ(loader->GetStatusText(), "Loaded");
    loader->LoadSample(dir / "missing.wav");
    EXPECT_EQ(loader->GetStatusText(), "Error");
}

// The sample the session holds shows in the loader as soon as the editor opens, in
// an editor without the missing-samples popup too: here a file gone since it was
// chosen. A file chosen for a parameter that holds no sample reads "Error" too.
TEST_F(SampleEditorTest, TheLoaderShowsTheSampleHeldWhenTheEditorOpens)
{
    StartWithSampleParams(R"(<rootnode><components x="0" y="0" w="200" h="100">
        <sampleloader title="Loader" x="0" y="0" w="120" h="24" param="User Sample"/>
        </components></rootnode>)");
    WrapperLib::SamplesManager* samples = controller->GetSamplesManager(0);
    ASSERT_NE(samples, nullptr);
    const std::string wav = dir / "held.wav";
    std::ofstream(wav, std::ios::binary) << "RIFF";
    samples->SetSampleFile(wav, samples->GetSampleParamIds()[0], false);
    std::filesystem::remove(wav);
    ASSERT_NE(Open(), nullptr);
    ASSERT_NE(View().GetEditor(), nullptr);
    auto* loader = dynamic_cast<SampleLoader*>(View().GetEditor()->Builder()->GetComponent("Loader"));
    ASSERT_NE(loader, nullptr) << "the description did not build";
    EXPECT_EQ(loader->GetStatusText(), "Error");
    EXPECT_EQ(loader->backgroundColour, SampleLoader::kErrorColour);

    std::ofstream(wav, std::ios::binary) << "RIFF";
    SampleLoader other("Other", 12345, samples); // an id that holds no sample
    other.LoadSample(wav);
    EXPECT_EQ(other.GetStatusText(), "Error");
    loader->LoadSample(wav);
    EXPECT_EQ(loader->GetStatusText(), "Loaded");
}

TEST_F(SampleEditorTest, AMissingSampleFileShowsThePopupOnceAndEachBuildListensOnce)
{
    StartWithSampleParams(SampleMissingPopupGui(600));
    WrapperLib::SamplesManager* samples = controller->GetSamplesManager(0);
    ASSERT_NE(samples, nullptr);
    ASSERT_EQ(samples->GetSampleParamIds().size(), 1u);
    // The preset's sample file was removed since it was chosen.
    const std::string wav = dir / "removed.wav";
    std::ofstream(wav, std::ios::binary) << "RIFF";
    samples->SetSampleFile(wav, samples->GetSampleParamIds()[0], false);
    std::filesystem::remove(wav);

    ASSERT_NE(Open(), nullptr);
    WrapperLib::ControllerEditor* editor = View().GetEditor();
    JuceNorvakLib::SampleMissingPopup* popup = editor->Builder()->GetSampleMissingPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    ASSERT_EQ(popup->GetRowCount(), 1u);
    EXPECT_EQ(popup->GetPathBox(0)->text, wav);
    EXPECT_EQ(samples->ListenerCount(), 1u);

    // A rebuild lets go of the old popup and registers the new one: one listener,
    // one row; a later change reaches only the living popup.
    ASSERT_TRUE(editor->LoadGuiDescription());
    popup = editor->Builder()->GetSampleMissingPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(samples->ListenerCount(), 1u);
    EXPECT_EQ(popup->GetRowCount(), 1u);
    std::ofstream(wav, std::ios::binary) << "RIFF";
    samples->SetSampleFile(wav, samples->GetSampleParamIds()[0], false);
    EXPECT_EQ(popup->GetRowCount(), 0u);
}

} // namespace
} // namespace Norvak::test
