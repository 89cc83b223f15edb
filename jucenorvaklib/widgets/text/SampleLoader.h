// The field of a user sample: bound to one sample parameter, it takes a chosen file
// (slot "FileSelected", typically from a file chooser or a drop target), hands it to
// the samples manager, announces the file's name ("SampleNameLoaded",
// "SampleNameLoadedNoExt", then "SampleLoaded") and shows the outcome the manager
// reports: "Loaded" on green, "Error" on red, nothing on green when no sample is set.
// A sample already set when the field is built shows its status at once.
// While hovered it reads "Load".
//
// XML "sampleloader" with "param"; the builder's samples manager is required.
// Message thread only (the manager reports there).
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "ISamplesManager.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class SampleLoader : public DeclarativeUI::SmartComponent, public ISamplesManager::IListener {
public:
    static const std::string ELEMENT, SIGNAL_SAMPLE_NAME_LOADED, SIGNAL_SAMPLE_NAME_LOADED_NO_EXT, SIGNAL_SAMPLE_LOADED,
        SLOT_FILE_SELECTED;
    static constexpr Argb kLoadedColour = 0xFF11C468u;
    static constexpr Argb kErrorColour = 0xFFC41111u;

    SampleLoader(const std::string& title, int32_t paramId, ISamplesManager* samplesManager);
    ~SampleLoader() override;

    static SampleLoader* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context, ISamplesManager* samplesManager);
    // The text of a samples manager's status code (empty for an unknown code).
    static std::string StatusText(int code);

    virtual void LoadSample(const std::string& path);
    virtual void ShowStatus(int code, const std::string& path);

    // Shows the status of the sample the parameter already holds, if any.
    void UpdateAfterChildrenLoading() override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void SampleStatusChanged(int32_t sampleParamId, int status, const std::string& path) override;

    const std::string& GetStatusText() const { return mStatusText; }

private:
    ISamplesManager* mSamplesManager;
    int32_t mParamId;
    std::string mStatusText;
    DeclarativeUI::SignalString mSampleNameLoaded;
    DeclarativeUI::SignalString mSampleNameLoadedNoExt;
    DeclarativeUI::SignalVoid mSampleLoaded;
};

} // namespace Norvak::JuceNorvakLib
