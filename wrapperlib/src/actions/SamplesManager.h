// The user-sample configuration of one instrument slot, read from the
// "samplesmanager" element of the parameter actions file: which parameters hold
// user samples, which processor parameters receive their paths, which parameters
// index sample folders, the accepted file extension and the samples folder.
//
// This is the part of the user-sample manager that the edit controller needs now:
// the configuration and the sample parameter names. Converting a preset's samples
// for export and copying them out of an imported bundle are hooks that do nothing
// here; the full manager overrides them.
//
// Configuration faults are CExceptions whose text begins with "[SAMPLES MANAGER]".
#pragma once

#include "actions/ParamActionHost.h"
#include "xml_tools.h"

#include "Preset/PresetBundle.h"
#include "Preset/PresetData.h"
#include "Preset/PresetRecords.h"

#include <memory>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

struct SampleParameterNames {
    std::vector<std::string> samples; // parameters holding a sample reference
    std::vector<std::string> processorPaths; // their processor path parameters, same order
    std::vector<std::string> indexers; // file-index parameters
    std::string extension; // the first accepted extension, dot included
    std::string samplesFolder;
    bool operator==(const SampleParameterNames&) const = default;
};

class SamplesManager {
public:
    // Reads the element without resolving names. `resourcesFolder` stands for
    // "__RESOURCES__" in "root-folder" and is the default samples folder's parent.
    // Throws "No samplesmanager node." for a null element.
    static SampleParameterNames ReadConfiguration(const xml_tools::Node* element, const std::string& resourcesFolder);
    // As above, and every name must resolve to a parameter of the slot.
    static std::unique_ptr<SamplesManager> Create(const xml_tools::Node* element, const ParamIdByName& idByName,
        const std::string& resourcesFolder);

    explicit SamplesManager(SampleParameterNames names) : names_(std::move(names)) {}
    virtual ~SamplesManager() = default;

    const SampleParameterNames& GetSampleParameterNames() const { return names_; }

    // Export and import hooks (see above).
    virtual void ConvertPresetSamples(JuceNorvakLib::PresetData&, std::vector<JuceNorvakLib::FileToExport>&,
        const SampleParameterNames&, const std::string& /*partName*/)
    {
    }
    virtual void ImportSamplesFromArchive(JuceNorvakLib::PresetData&, std::vector<JuceNorvakLib::FileToImport>&,
        const SampleParameterNames&, const std::string& /*partName*/)
    {
    }

private:
    SampleParameterNames names_;
};

} // namespace WrapperLib
} // namespace Norvak
