// The list of user samples that cannot be found: one row per missing sample (its
// path and a "Locate" button) between a top and a bottom part with an Ok button.
// "Locate" lets the user pick the file, which the samples manager stores; rows go
// when their sample is found again and the popup closes when none is left. XML:
// "sample-missing-popup" (title "SampleMissingPopup"; children
// "SampleMissingPopup Top", "SampleMissingPopup Bottom", "SampleMissingPopup Ok
// Button"). Message thread only.
#pragma once

#include "TopLevelComponent.h"
#include "widgets/buttons/Button.h"
#include "widgets/text/TextBox.h"

#include "ISamplesManager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class SampleMissingPopup : public ATopLevelComponent,
                           public ISamplesManager::IListener,
                           public juce::MessageListener {
public:
    static const std::string ELEMENT, TITLE, TOP_CHILD, BOTTOM_CHILD, OK_CHILD;
    struct Style {
        Argb pathText = 0xFFFFFFFFu, pathBackground = kColourNone, buttonText = 0xFFFFFFFFu,
             buttonBackground = kColourNone, buttonHover = kColourNone;
        juce::Font pathFont{14.0f}, buttonFont{14.0f};
    };
    // Asks the user for one existing file; `done` gets its full path, or nothing when
    // cancelled.
    using FileChooserFn = std::function<void(const std::string& title, const std::string& startPath,
        const std::string& patterns, std::function<void(const std::string&)> done)>;

    SampleMissingPopup(const std::string& name, Style style);
    ~SampleMissingPopup() override;

    static SampleMissingPopup* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void AddSamplesManager(ISamplesManager* manager);
    void RemoveSamplesManager(ISamplesManager* manager);

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void SampleStatusChanged(int32_t sampleParamId, int status, const std::string& path) override;
    void handleMessage(const juce::Message& message) override;

    int ComputedHeight() const;
    size_t GetRowCount() const { return rows.size(); }
    TextBox* GetPathBox(size_t row) const { return rows[row].pathBox.get(); }
    Button* GetLocateButton(size_t row) const { return rows[row].button.get(); }
    Button* GetOkButton() const { return okButton; }
    FileChooserFn chooseFile;

private:
    struct Row {
        int32_t id;
        std::string path;
        std::unique_ptr<Button> button;
        std::unique_ptr<TextBox> pathBox;
    };
    struct Registered {
        ISamplesManager* manager;
        std::vector<int32_t> ids;
    };
    void AddSample(int32_t id, const std::string& path);
    void RemoveSample(int32_t id);
    void Locate(int32_t id, const std::string& path);

    std::vector<Row> rows;
    std::vector<Registered> managers;
    float topRatio = 0, bottomRatio = 0, rowRatio = 0, pathFontRatio = 1.0f, buttonFontRatio = 1.0f;
    DeclarativeUI::SmartComponent* top = nullptr;
    DeclarativeUI::SmartComponent* bottom = nullptr;
    Button* okButton = nullptr;
    bool resizing = false;
    Style style;
    std::unique_ptr<juce::FileChooser> chooser;
};

} // namespace Norvak::JuceNorvakLib
