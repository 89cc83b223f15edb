// The kit of the widget tests: one element built from an XML text through the real
// UI builder against the fake parameter model (which records BeginEdit,
// SetValueNormalized, EndEdit and OnParamClicked in order), snapshots at scale 1
// and 2 kept as PNG files, and mouse gestures either as direct calls or injected
// through the window's peer with the main mouse source, so that the framework's
// hit tests, drags and double-click detection run.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"

#include "tests/jucenorvaklib/DeclarativeUI/FakeParameters.h"
#include "tests/jucenorvaklib/Skin/SkinFixture.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace Norvak::test {

// A builder whose parameter controllers come from the fake model.
class FakeModelBuilder : public JuceNorvakLib::DeclarativeUI::UIBuilder {
public:
    FakeModelBuilder(JuceNorvakLib::DeclarativeUI::SmartComponent* root, FakeParameters& parameters_)
        : UIBuilder(root, 1), parameters(parameters_)
    {
    }
    JuceNorvakLib::DeclarativeUI::IParameterController* CreateParameterController(int32_t id, void* owner,
        JuceNorvakLib::DeclarativeUI::IViewControlled* view) override
    {
        return parameters.CreateParameterController(id, owner, view);
    }
    void RebindParameterController(JuceNorvakLib::DeclarativeUI::IParameterController* controller,
        int32_t id) override
    {
        parameters.RebindParameterController(controller, id);
    }

private:
    FakeParameters& parameters;
};

// Calls the slot `name` of `slots` with `args`; false when there is no such slot.
template <class Signature, class... Args>
bool CallSlot(JuceNorvakLib::DeclarativeUI::Slots& slots, const std::string& name, Args... args)
{
    JuceNorvakLib::DeclarativeUI::SignalSlotEntry entry;
    if (!slots.HasSlot(name) || !slots.GetSlot(name, entry))
        return false;
    boost::any_cast<std::function<Signature>>(entry.value)(args...);
    return true;
}

class WidgetKit : public SkinResources {
protected:
    // Builds `element` (titled "W") alone in a w x h editor; `head` goes before the
    // components (constants, styles). Answers the widget, or null with `error` set to
    // the builder's error line.
    JuceNorvakLib::DeclarativeUI::SmartComponent* Build(const std::string& element, int w = 200, int h = 200,
        const std::string& head = {})
    {
        error.clear();
        builder.reset();
        root.reset();
        parameters.model.views.clear(); // the views of the last build are gone
        root = std::make_unique<JuceNorvakLib::DeclarativeUI::SmartComponent>("Root");
        root->setSize(w, h);
        builder = std::make_unique<FakeModelBuilder>(root.get(), parameters);
        const std::string path = WriteScratch("kit_gui.xml",
            "<rootnode>" + head + "<components x='0' y='0' w='" + std::to_string(w) + "' h='" + std::to_string(h) + "'>" + element + "</components></rootnode>");
        LogCapture log({"gui"});
        const bool built = builder->BuildUI(path, "", false);
        CLog::Flush();
        buildLines = log.Lines();
        if (!built) {
            for (const auto& line : log.Lines())
                if (const size_t at = line.find("[XML] Error on parse file"); at != std::string::npos)
                    error = line.substr(at);
            errorLines = log.Lines();
            return nullptr;
        }
        return builder->GetComponent("W");
    }

    // Whether the builder's error line carries `text` (the editor w x h).
    ::testing::AssertionResult FailsWith(const std::string& element, const std::string& text, int w = 200, int h = 200)
    {
        if (Build(element, w, h))
            return ::testing::AssertionFailure() << "built";
        if (error.find(text) == std::string::npos)
            return ::testing::AssertionFailure() << "error: " << error;
        return ::testing::AssertionSuccess();
    }

    // Whether the stored finding `file` (tests/data/fuzz-findings: the elements of a
    // 600 x 400 editor) is refused with `text` in the builder's error line.
    ::testing::AssertionResult StoredFailsWith(const std::string& file, const std::string& text)
    {
        return FailsWith(ReadWholeFile(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/" + file), text, 600, 400)
            << " (" << file << ")";
    }

    // The component drawn at `scale`, passed through PNG, and also kept as
    // <name>@<scale>x.png in the kit's output folder ($NORVAK_TEST_TMP/widgets).
    juce::Image Snapshot(juce::Component& component, float scale, const std::string& name = {})
    {
        const juce::Image image = SnapshotViaPng(component, scale);
        if (!name.empty()) {
            const char* base = std::getenv("NORVAK_TEST_TMP");
            const std::filesystem::path folder = std::filesystem::path(base && *base ? base : scratch.path()) / "widgets";
            std::filesystem::create_directories(folder);
            const juce::File file(
                (folder / (name + "@" + std::to_string(static_cast<int>(scale)) + "x.png")).string());
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(image, out);
        }
        return image;
    }

    // Puts the editor on the desktop, so that events can go through its peer.
    juce::ComponentPeer* Show()
    {
        root->addToDesktop(0);
        root->setVisible(true);
        return root->getPeer();
    }
    // One event through the peer at (x, y) of the editor; the time advances `ms`.
    // The keys of `mods` (Shift, Ctrl, Alt) are held as the window system reports
    // them: the peer takes only the buttons from the event.
    void Inject(float x, float y, juce::ModifierKeys mods, int ms = 10)
    {
        peerTime += ms;
        juce::ModifierKeys::currentModifiers = mods;
        root->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {x, y}, mods,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, peerTime);
    }
    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = {};
        if (root && root->isOnDesktop())
            root->removeFromDesktop();
        builder.reset();
        root.reset();
        SkinResources::TearDown();
    }

    FakeParameters parameters;
    std::unique_ptr<JuceNorvakLib::DeclarativeUI::SmartComponent> root;
    std::unique_ptr<FakeModelBuilder> builder;
    std::string error;
    std::vector<std::string> errorLines;
    std::vector<std::string> buildLines; // the "gui" log of the last build
    int64_t peerTime = juce::Time::currentTimeMillis();
};

} // namespace Norvak::test
