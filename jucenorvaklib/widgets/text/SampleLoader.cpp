/*
 * Passes a chosen file to the samples manager and shows the status that comes back for one
 * parameter. The result does not return from LoadSample: it arrives through SampleStatusChanged,
 * which forwards matching reports to ShowStatus. When the view is built,
 * UpdateAfterChildrenLoading takes the same route for a sample that is already set. The status is
 * kept in mStatusText apart from the visible text, which the hover handlers replace for a while.
 * The object is a listener of the manager for its whole life, so the manager has to outlive it.
 */
#include "SampleLoader.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "Log.h"

#include <filesystem>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string SampleLoader::ELEMENT = "sampleloader";
const std::string SampleLoader::SIGNAL_SAMPLE_NAME_LOADED = "SampleNameLoaded";
const std::string SampleLoader::SIGNAL_SAMPLE_NAME_LOADED_NO_EXT = "SampleNameLoadedNoExt";
const std::string SampleLoader::SIGNAL_SAMPLE_LOADED = "SampleLoaded";
const std::string SampleLoader::SLOT_FILE_SELECTED = "FileSelected";

SampleLoader::SampleLoader(const std::string& title, int32_t paramId, ISamplesManager* samplesManager)
    : SmartComponent(title), mSamplesManager(samplesManager), mParamId(paramId)
{
    // Thrown before AddListener: the destructor does not run for an object whose constructor
    // failed, so a registration made earlier would stay behind.
    if (!mSamplesManager)
        throw CException("[SAMPLE LOADER] Unable to find samples manager", "Norvak::JuceNorvakLib::SampleLoader::SampleLoader",
            __LINE__);
    mSamplesManager->AddListener(this);
    RegisterSignal(SIGNAL_SAMPLE_NAME_LOADED, &mSampleNameLoaded);
    RegisterSignal(SIGNAL_SAMPLE_NAME_LOADED_NO_EXT, &mSampleNameLoadedNoExt);
    RegisterSignal(SIGNAL_SAMPLE_LOADED, &mSampleLoaded);
    // LoadSample is virtual, so a file arriving by the slot reaches a derived class's override.
    RegisterSlot<void(const std::string&)>(SLOT_FILE_SELECTED, [this](const std::string& path) { LoadSample(path); });
}

SampleLoader::~SampleLoader()
{
    if (mSamplesManager)
        mSamplesManager->RemoveListener(this);
}

SampleLoader* SampleLoader::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context,
    ISamplesManager* samplesManager)
{
    // Only the single parameter id is used; a list of ids in the element has no effect here.
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    return new SampleLoader(title, parameters.paramId, samplesManager);
}

std::string SampleLoader::StatusText(int code)
{
    // The position is the code: 0 gives "Success", 6 "File not found on filesystem". The bound 10
    // below has to change together with this list.
    static const char* const kTexts[] = {"Success", "Internal error", "Indexer not found", "Path not found in indexer",
        "Path doesn't exist on filesystem", "Invalid folder path format", "File not found on filesystem",
        "Invalid filename format", "Invalid node dependency", "Empty sample"};
    return code >= 0 && code < 10 ? kTexts[code] : "";
}

void SampleLoader::LoadSample(const std::string& path)
{
    // The manager reports the outcome to its listeners, this one included.
    mSamplesManager->SetSampleFile(path, mParamId, true);
    // For "/kits/kick.v2.wav" the names sent are "kick.v2.wav" and "kick.v2", as only the last
    // extension is dropped. They go out whatever the manager reported, and before the final
    // signal, so its handlers can count on having the name.
    const std::filesystem::path file(path);
    mSampleNameLoaded(file.filename().string());
    mSampleNameLoadedNoExt(file.stem().string());
    mSampleLoaded();
}

void SampleLoader::ShowStatus(int code, const std::string&)
{
    if (code == ISamplesManager::kSampleInPlace) {
        mStatusText = "Loaded";
        backgroundColour = kLoadedColour;
    } else if (code == ISamplesManager::kNoSample) {
        mStatusText.clear();
        backgroundColour = kLoadedColour;
    } else {
        mStatusText = "Error";
        backgroundColour = kErrorColour;
        CLog::Log("internal", CLog::eError, "[SAMPLE LOADER] Error loading sample: ", StatusText(code));
    }
    // Replaces the text even under the pointer; "Load" then returns with the next mouseEnter.
    SetText(mStatusText);
    repaint();
}

void SampleLoader::UpdateAfterChildrenLoading()
{
    SmartComponent::UpdateAfterChildrenLoading();
    const ISamplesManager::AudioSample sample = mSamplesManager->GetAudioSample(mParamId);
    // Without a stored path the method leaves text and colour as they are and asks the manager for
    // nothing more.
    if (sample.pathLength == 0 || sample.path[0] == '\0')
        return;
    std::string path;
    const int code = mSamplesManager->ResolveSamplePath(sample, path);
    ShowStatus(code, path);
}

void SampleLoader::SampleStatusChanged(int32_t sampleParamId, int status, const std::string& path)
{
    // The manager's reports carry the parameter they concern; those for other samples are dropped.
    if (sampleParamId == mParamId)
        ShowStatus(status, path);
}

void SampleLoader::mouseEnter(const juce::MouseEvent& event)
{
    // Not stored in mStatusText, so mouseExit can restore the status, including one that arrived
    // during the hover.
    SetText("Load");
    SmartComponent::mouseEnter(event);
}

void SampleLoader::mouseExit(const juce::MouseEvent& event)
{
    SetText(mStatusText);
    SmartComponent::mouseExit(event);
}

} // namespace Norvak::JuceNorvakLib
