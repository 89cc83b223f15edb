// Painting a whole editor with the editor's look-and-feel installed: 50 panels of
// labels, each with the framework widgets the look draws (text and toggle buttons,
// combo box, linear bar, scroll bar, text editor), a resizable corner and an open
// window over a darkened editor, at 1x and 2x.
#include "GuiBench.h"
#include "Skin/ALookAndFeel.h"
#include "widgets/frame/TopLevelComponent.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using Norvak::JuceNorvakLib::ALookAndFeel;
using Norvak::JuceNorvakLib::ATopLevelComponent;
using Norvak::JuceNorvakLib::DeclarativeUI::SmartComponent;

const std::string& EditorFile()
{
    static const std::string path = [] {
        std::string xml = "<rootnode><lookandfeel><user_togglebutton/></lookandfeel>"
                          "<predefined-styles><predefined-style title='cell' bg-color='0xFF2A2A2A'"
                          " border-color='0xFF555555' rounded-corners-size='4' text-color='0xFFE0E0E0' fontsize='11'/>"
                          "</predefined-styles><components x='0' y='0' w='1200' h='800'>";
        // Ten panels to a row, in cells of 120 by 160. Panel 23 is in column 3, row 2, so x = 360
        // and y = 320. Fifty panels make five rows and fill the 1200 by 800 editor.
        for (int p = 0; p < 50; ++p) {
            xml += "<smartcomponent title='panel" + std::to_string(p) + "' x='" + std::to_string((p % 10) * 120) + "' y='" + std::to_string((p / 10) * 160) + "' w='112' h='152' bg-color='0xFF1A1A1A'>";
            // The three labels start at x = 4, 40 and 76. The last ends at 108, inside the panel's
            // width of 112, and they end at y = 24, above the first framework widget at y = 28.
            for (int c = 0; c < 3; ++c)
                xml += "<label title='cell" + std::to_string(p) + "_" + std::to_string(c) + "' x='" + std::to_string(c * 36 + 4) + "' y='4' w='32' h='20' predefined-style='cell' text='" + std::to_string(c) + "'/>";
            xml += "</smartcomponent>";
        }
        xml += "<window title='Settings' x='300' y='200' w='600' h='400' window-title='Settings'"
               " darkening-parent='1'/>";
        // Its right and bottom edges meet those of the editor: 1184 + 16 = 1200 and 784 + 16 =
        // 800.
        xml += "<resizablecornercomponent title='Corner' x='1184' y='784' w='16' h='16'/>";
        xml += "</components></rootnode>";
        return WriteGuiFile("bench_look_gui.xml", xml);
    }();
    return path;
}

// Starts the framework first and then installs the look, once for the process. Callers run this
// before they build an editor, so that its components are created with the look already in place.
void StartGuiWithLook()
{
    static const bool installed = [] {
        StartGui();
        ALookAndFeel::GetInstance()->InstallAsDefault();
        return true;
    }();
    (void)installed;
}

// The editor with the framework widgets in each panel (owned here, shown in the
// panels below their labels).
struct Editor {
    // The member gui is initialised before this body runs, so the panels exist when they are
    // looked up by the titles EditorFile gave them.
    Editor()
    {
        for (int p = 0; p < 50; ++p) {
            SmartComponent* panel = gui.builder.GetComponent("panel" + std::to_string(p));
            auto button = std::make_unique<juce::TextButton>("Apply");
            button->setBounds(4, 28, 104, 22);
            auto toggle = std::make_unique<juce::ToggleButton>("Sync");
            // On in even panels and off in odd ones, so both states are painted, 25 times each.
            // The state is set without notification, as only its drawing matters here.
            toggle->setToggleState(p % 2 == 0, juce::dontSendNotification);
            toggle->setBounds(4, 52, 104, 20);
            auto combo = std::make_unique<juce::ComboBox>();
            combo->addItem("Concert", 1);
            combo->setSelectedId(1, juce::dontSendNotification);
            combo->setBounds(4, 74, 104, 22);
            auto bar = std::make_unique<juce::Slider>(juce::Slider::LinearBar, juce::Slider::NoTextBox);
            // A slider's default range is 0 to 10, so the bar is drawn half filled.
            bar->setValue(5.0, juce::dontSendNotification);
            bar->setBounds(4, 98, 90, 14);
            auto scroll = std::make_unique<juce::ScrollBar>(true);
            // The limits have to come first: the scroll bar constrains its current range to them,
            // and its default limits are only 0 to 1. The thumb then starts at p and spans 30; for
            // the last panel that is 49 to 79, still within 100.
            scroll->setRangeLimits(0.0, 100.0);
            scroll->setCurrentRange(p, 30.0);
            scroll->setBounds(96, 98, 12, 50);
            auto text = std::make_unique<juce::TextEditor>();
            text->setText("Preset " + juce::String(p), false);
            text->setBounds(4, 116, 90, 32);
            // The panel takes no ownership through this call. The raw pointers are collected
            // before the moves below, which leave the local pointers null but do not change the
            // widgets' addresses.
            for (juce::Component* c : std::initializer_list<juce::Component*>{button.get(), toggle.get(), combo.get(),
                     bar.get(), scroll.get(), text.get()})
                panel->addAndMakeVisible(c);
            widgets.push_back(std::move(button));
            widgets.push_back(std::move(toggle));
            widgets.push_back(std::move(combo));
            widgets.push_back(std::move(bar));
            widgets.push_back(std::move(scroll));
            widgets.push_back(std::move(text));
        }
        // The window is opened last, once the panels are filled, so it is open for all measured
        // paints.
        if (auto* window = dynamic_cast<ATopLevelComponent*>(gui.builder.GetComponent("Settings")))
            window->OpenComponent({});
    }
    // Takes each widget out of its panel while both still exist, because the widgets belong to
    // this struct and not to the panels. A widget without a parent is skipped.
    ~Editor()
    {
        for (auto& widget : widgets)
            if (auto* parent = widget->getParentComponent())
                parent->removeChildComponent(widget.get());
    }
    // Declared before the widgets, so it is destroyed after them.
    BuiltGui gui{EditorFile()};
    std::vector<std::unique_ptr<juce::Component>> widgets;
};

void BM_PaintEditorWithLook(benchmark::State& state)
{
    StartGuiWithLook();
    // Built outside the measured loop, and once per call, so the figure covers painting alone.
    Editor editor;
    PaintEachIteration(state, editor.gui.root);
}
BENCHMARK(BM_PaintEditorWithLook)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
