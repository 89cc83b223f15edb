// The user-sample configuration of one instrument slot, read from the
// "samplesmanager" element of the parameter actions file: which parameters hold
// user samples, which processor parameters receive their paths, which parameters
// index sample folders, the accepted file extension and the samples folder.
//
// This is the part of the user-sample manager that the edit controller needs now:
// the configuration and the sample parameter names, and the samples of presets
// that travel in bundles: on export each sample file goes into the bundle and its
// record is rewritten to the file's place there; on import the files are placed in
// the samples folder without overwriting a different file of the same name.
//
// Configuration faults are CExceptions whose text begins with "[SAMPLES MANAGER]".
#pragma once

#include "ISamplesManager.h"
#include "actions/ParamActionHost.h"
#include "xml_tools.h"

#include "Preset/PresetBundle.h"
#include "Preset/PresetData.h"
#include "Preset/PresetRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

struct SampleParameterNames {
    std::vector<std::string> samples; // parameters holding a sample reference
    std::vector<std::string> processorPaths; // their processor path parameters, same order
    std::vector<std::string> indexers; // file-index parameters
    std::string extension; // the first accepted extension, dot included
    std::vector<std::string> extensions; // every accepted extension, dots included
    std::string samplesFolder;
    bool operator==(const SampleParameterNames&) const = default;
};

// It is also the editor's sample manager (the sample loaders bind to it): a chosen
// file is stored as its sample parameter's record, with its absolute path, and its
// path is sent on to the paired processor path parameter; the listeners then hear
// whether the file is usable.
class SamplesManager : public JuceNorvakLib::ISamplesManager {
public:
    // Writes a parameter's value bytes (the edit controller's internal setter).
    using ParameterWriter = std::function<bool(uint32_t id, const std::string& bytes)>;

    // Reads the element without resolving names. `resourcesFolder` stands for
    // "__RESOURCES__" in "root-folder" and is the default samples folder's parent.
    // Throws "No samplesmanager node." for a null element.
    static SampleParameterNames ReadConfiguration(const xml_tools::Node* element, const std::string& resourcesFolder);
    // As above, and every name must resolve to a parameter of the slot.
    static std::unique_ptr<SamplesManager> Create(const xml_tools::Node* element, const ParamIdByName& idByName,
        const std::string& resourcesFolder);

    explicit SamplesManager(SampleParameterNames names, std::vector<int32_t> sampleIds = {},
        std::vector<int32_t> processorPathIds = {})
        : names_(std::move(names)), sampleIds_(std::move(sampleIds)), processorPathIds_(std::move(processorPathIds))
    {
    }
    ~SamplesManager() override = default;

    void SetParameterWriter(ParameterWriter writer) { writer_ = std::move(writer); }
    // Reads a parameter's value bytes; false when it has none.
    using ParameterReader = std::function<bool(uint32_t id, std::string& bytes)>;
    void SetParameterReader(ParameterReader reader) { reader_ = std::move(reader); }
    // Tells the listeners the status of each sample parameter's file as it stands
    // (a sample whose file has gone is reported missing). Needs the reader.
    void CheckSamples();
    void AddListener(IListener* listener) override;
    void RemoveListener(IListener* listener) override;
    size_t ListenerCount() const { return listeners_.size(); }
    std::vector<int32_t> GetSampleParamIds() const override { return sampleIds_; }
    std::vector<std::string> GetFileExtensions() const override { return names_.extensions; }
    void SetSampleFile(const std::string& path, int32_t sampleParamId, bool sendToProcessor) override;
    // The status code of a file: in place (0), no path (9), missing (6), not a
    // regular file or its extension not accepted (7).
    int FileStatus(const std::string& path) const;

    const SampleParameterNames& GetSampleParameterNames() const { return names_; }

    // Export: for each sample of the preset (its data value under prefix + the
    // parameter's name) the file to carry, and its record rewritten to the file's
    // place in the bundle: "User/" or "Factory/" + the file name for a file outside
    // the samples folder, else its path below the folder. Only regular files with an
    // accepted extension travel; any other sample is left out (logged).
    virtual void ConvertPresetSamples(JuceNorvakLib::PresetData& preset,
        std::vector<JuceNorvakLib::FileToExport>& files, const SampleParameterNames& names, const std::string& prefix);
    // Import: each sample of the preset is matched with its file in `imported`, which
    // is given its place below the samples folder (a file directly below one folder
    // goes into a sub-folder named after the preset's pack), or removed from the list
    // when a file with the same bytes is already there; a different file of the same
    // name is placed under the first free name with "_1", "_2", ... The records
    // follow. Names that are absolute, climb out with "..", or lead out of the folder
    // through a link are refused: such files are removed from the list (logged).
    virtual void ImportSamplesFromArchive(JuceNorvakLib::PresetData& preset,
        std::vector<JuceNorvakLib::FileToImport>& imported, const SampleParameterNames& names,
        const std::string& prefix);
    // `path` with "_" + n between its stem and its extension.
    static std::string MakeIndexedFileName(const std::string& path, int n);

private:
    SampleParameterNames names_;
    std::vector<int32_t> sampleIds_, processorPathIds_; // paired by position
    std::set<IListener*> listeners_;
    ParameterWriter writer_;
    ParameterReader reader_;
};

} // namespace WrapperLib
} // namespace Norvak
