#include "widgets/frame/SampleMissingPopup.h"
#include "widgets/text/TextBox.h"

#include "DeclarativeUI/UIBuilder.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PointerThroughPeer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/widgets/SampleMissingPopupGui.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace Norvak::JuceNorvakLib;
using DeclarativeUI::SmartComponent;

namespace {

struct FakeMissingSamples : ISamplesManager {
    void AddListener(IListener* l) override { listeners.insert(l); }
    void RemoveListener(IListener* l) override { listeners.erase(l); }
    std::vector<int32_t> GetSampleParamIds() const override { return {11, 12, 13}; }
    std::vector<std::string> GetFileExtensions() const override { return {".wav", ".flac"}; }
    void SetSampleFile(const std::string& path, int32_t id, bool send) override
    {
        stored.push_back(path + " -> " + std::to_string(id) + (send ? " sent" : ""));
        Report(id, kSampleInPlace, path);
    }
    void LocateSampleFile(const std::string& path, int32_t id) override
    {
        stored.push_back(path + " -> " + std::to_string(id) + " located");
        Report(id, kSampleInPlace, path);
    }
    void Report(int32_t id, int status, const std::string& path)
    {
        const std::set<IListener*> copy = listeners;
        for (IListener* l : copy)
            l->SampleStatusChanged(id, status, path);
    }
    std::set<IListener*> listeners;
    std::vector<std::string> stored;
};

using Norvak::test::PumpMessages;

// An editor holding the popup, built from its description, on the desktop (clicks
// come through the window's peer).
struct PopupEditor {
    PopupEditor()
    {
        std::ofstream(path) << Norvak::test::SampleMissingPopupGui(800);
        root.setSize(800, 800);
        built = builder.BuildUI(path, "", false);
        root.addToDesktop(0);
        root.setVisible(true);
    }
    TempFolder folder;
    const std::string path = folder.path() + "/samples_gui.xml";
    SmartComponent root{"Root"};
    DeclarativeUI::UIBuilder builder{&root, 1};
    bool built = false;
};

} // namespace

TEST(SampleMissingPopups, RowsComeAndGoWithTheSamplesStatus)
{
    PopupEditor editor;
    ASSERT_TRUE(editor.built);
    SampleMissingPopup* popup = editor.builder.GetSampleMissingPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(popup->getHeight(), 120); // top and bottom only

    FakeMissingSamples samples;
    popup->AddSamplesManager(&samples);
    popup->AddSamplesManager(&samples);
    EXPECT_EQ(samples.listeners.size(), 1u);

    samples.Report(11, 4, "/gone/first.wav");
    EXPECT_TRUE(popup->isVisible());
    samples.Report(11, 5, "/gone/second.wav");
    ASSERT_EQ(popup->GetRowCount(), 1u);
    EXPECT_EQ(popup->GetPathBox(0)->text, "/gone/second.wav");
    EXPECT_EQ(popup->GetLocateButton(0)->text, "Locate");
    EXPECT_EQ(popup->getHeight(), 220);
    // Row unit 100 at width 600: items 80 high, path boxes at x 20, 400 wide.
    EXPECT_EQ(popup->GetPathBox(0)->getBounds(), juce::Rectangle<int>(20, 70, 400, 80));
    samples.Report(12, 2, "/gone/other.flac");
    EXPECT_EQ(popup->GetRowCount(), 2u);

    // Locate goes through a posted message, then the chooser, then the manager.
    std::string asked;
    popup->chooseFile = [&](const std::string& title, const std::string& start, const std::string& patterns,
                            std::function<void(const std::string&)> done) {
        asked = title + "|" + start + "|" + patterns;
        done("/found/first.wav");
    };
    Norvak::test::ClickThroughPeer(*popup->GetLocateButton(0));
    EXPECT_TRUE(asked.empty());
    PumpMessages();
    EXPECT_EQ(asked, "Locate Sample|/gone/second.wav|*.wav;*.flac");
    EXPECT_EQ(samples.stored, std::vector<std::string>{"/found/first.wav -> 11 located"});
    ASSERT_EQ(popup->GetRowCount(), 1u);
    EXPECT_EQ(popup->GetPathBox(0)->text, "/gone/other.flac");

    // Ok closes the popup and keeps the rows.
    Norvak::test::ClickThroughPeer(*popup->GetOkButton());
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(popup->GetRowCount(), 1u);
    popup->OpenComponent({});

    // Status 9 for an unknown sample changes nothing; for the last row it closes.
    samples.Report(13, ISamplesManager::kNoSample, "");
    EXPECT_TRUE(popup->isVisible());
    samples.Report(12, ISamplesManager::kNoSample, "");
    EXPECT_EQ(popup->GetRowCount(), 0u);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(popup->getHeight(), 120);

    popup->RemoveSamplesManager(&samples);
    EXPECT_TRUE(samples.listeners.empty());
}

// A row's path is shown in the editor's text box, read-only, on the popup's path
// background ("BROWSER_INFOS_CONTAINER_BG_COLOR") in the path colour; a box that
// cannot be edited draws its disabled colour, so the look must hold once the
// popup's enablement has changed too.
TEST(SampleMissingPopups, PathBoxesAreReadOnlyTextBoxesOnThePathBackground)
{
    PopupEditor editor;
    ASSERT_TRUE(editor.built);
    SampleMissingPopup* popup = editor.builder.GetSampleMissingPopup();
    ASSERT_NE(popup, nullptr);
    FakeMissingSamples samples;
    popup->AddSamplesManager(&samples);
    samples.Report(11, 4, "/gone/first.wav");
    ASSERT_EQ(popup->GetRowCount(), 1u);
    auto* box = dynamic_cast<TextBox*>(popup->GetPathBox(0));
    ASSERT_NE(box, nullptr) << "the path box is not a text box";
    EXPECT_FALSE(box->IsEditable());
    EXPECT_EQ(box->GetText(), "/gone/first.wav");
    bool clicks = true, childClicks = true;
    box->getInterceptsMouseClicks(clicks, childClicks);
    EXPECT_FALSE(clicks || childClicks) << "the path takes clicks";

    // Pixels of the box on the path background, and in the path colour.
    const auto look = [&] {
        const juce::Image shot = Norvak::test::SnapshotViaPng(*popup);
        const juce::Rectangle<int> area = box->getBounds();
        int background = 0, text = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x) {
                const juce::Colour c = shot.getPixelAt(x, y);
                background += c == juce::Colour(0xFF202020);
                text += c.getBrightness() > 0.9f;
            }
        return std::pair{background, text};
    };
    const auto [background, text] = look();
    EXPECT_GT(background, box->getWidth() * box->getHeight() * 3 / 4);
    EXPECT_GT(text, 20);
    // The popup greyed and back (its boxes hear of it) keeps the look.
    popup->setEnabled(false);
    popup->setEnabled(true);
    EXPECT_EQ(look(), std::pair(background, text));
    popup->RemoveSamplesManager(&samples);
}

// The Ok button must be the editor's button: a plain component in its place fails
// the build.
TEST(SampleMissingPopups, OkMustBeAButton)
{
    std::string gui = Norvak::test::SampleMissingPopupGui(800);
    const std::string button = "<button monostable=\"1\" title=\"SampleMissingPopup Ok Button\"";
    const size_t at = gui.find(button);
    ASSERT_NE(at, std::string::npos);
    gui.replace(at, button.size(), "<smartcomponent title=\"SampleMissingPopup Ok Button\"");
    TempFolder folder;
    const std::string path = folder.path() + "/samples_gui.xml";
    std::ofstream(path) << gui;
    SmartComponent root("Root");
    root.setSize(800, 800);
    DeclarativeUI::UIBuilder builder(&root, 1);
    Norvak::test::LogCapture log({"gui"});
    EXPECT_FALSE(builder.BuildUI(path, "", false));
    CLog::Flush();
    EXPECT_TRUE(log.Contains("Missing mandatory Ok Button in SampleMissingPopup"));
}
