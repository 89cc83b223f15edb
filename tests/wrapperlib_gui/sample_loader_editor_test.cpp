// A sample loader in the plug-in's editor: it binds to the slot's sample manager,
// which the actions file configures.
#include "widgets/SampleLoader.h"

#include "tests/wrapperlib_gui/EditorFixture.h"

#include <fstream>

namespace Norvak::test {
namespace {

using JuceNorvakLib::SampleLoader;

TEST_F(EditorTest, SampleLoaderBindsToTheSlotsSampleManager)
{
    actions = R"(<rootnode><samplesmanager root-folder="/samples"><indexer param="Tremolo Speed" extension=".wav"/>
        <sample param="Tremolo Depth" processor_param="Tremolo Mono"/></samplesmanager></rootnode>)";
    StartWith(R"(<rootnode><components x="0" y="0" w="200" h="100">
        <sampleloader title="Loader" x="0" y="0" w="120" h="24" param="Tremolo Depth"/>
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

} // namespace
} // namespace Norvak::test
