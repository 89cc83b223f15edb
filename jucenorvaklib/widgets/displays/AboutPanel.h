// Three small widgets of the editor: the processing-load meter ("cpumeter", up to
// eleven bars for one parameter in tenths), the about box ("aboutpanel", an overlay
// that fills in the product's name, version, architecture and build time and closes
// on any click and on Escape) and the developer's colour picker (shared component
// "color_selector"), which writes its named colours to "color.txt" on the desktop
// at every change. Message thread only.
#pragma once

#include "widgets/frame/TopLevelComponent.h"

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/Signals.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

namespace DeclarativeUI {
class UIBuilder;
}

class CpuMeter : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;

    CpuMeter(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId);
    static CpuMeter* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void UpdateViewFromModel(int32_t paramId) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    int GetLevel() const { return level; }

private:
    int level = 0;
};

class AboutPanel : public ATopLevelComponent {
public:
    static const std::string ELEMENT;
    static constexpr const char* kProductName = "Ostinel";

    explicit AboutPanel(const std::string& name);
    ~AboutPanel() override;
    static AboutPanel* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void UpdateAfterChildrenLoading() override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;

    // Four numbers, the last the build number.
    static std::string VersionText();
    // yyyymmdd-HHhMMmSS_build
    static std::string BuildTimeText();

private:
    std::vector<DeclarativeUI::SmartComponent*> listened;
};

// Opens the about box of an editor: its component titled "AboutPanel", when that
// is an about panel (else logs "No component called AboutPanel"). True when it
// opened; with `onlyCheck`, opens nothing and tells whether it would.
bool OpenAboutBox(const DeclarativeUI::UIBuilder& builder, bool onlyCheck = false);

class ColorSelector : public juce::DocumentWindow, public DeclarativeUI::Signals, public juce::ChangeListener {
public:
    static const std::string SIGNAL_COLOR_CHANGED;
    struct Entry {
        uint32_t colour;
        std::string name;
    };

    ColorSelector();
    ~ColorSelector() override;

    void SetColours(std::vector<Entry> entries);
    void Open();
    bool keyPressed(const juce::KeyPress& key) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void closeButtonPressed() override { setVisible(false); }

    // Writes "name : argb" lines, replacing the file only once it is complete.
    bool WriteFile() const;
    // The desktop's "color.txt"; tests point it elsewhere.
    std::string filePath;
    juce::ColourSelector& GetSelector() { return selector; }
    const std::vector<Entry>& GetEntries() const { return entries; }
    int GetCurrentIndex() const { return current; }

private:
    void ShowCurrent();

    juce::ColourSelector selector;
    std::vector<Entry> entries;
    int current = -1;
    DeclarativeUI::SignalVoid colorChanged;
};

} // namespace Norvak::JuceNorvakLib
