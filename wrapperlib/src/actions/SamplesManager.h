// The user-sample manager of one instrument slot and its configuration, read from
// the "samplesmanager" element of the parameter actions file: which parameters hold
// user samples, which processor parameters receive their paths, which parameters
// hold the indexed sample folders, the accepted file extensions and the samples
// folder.
//
// The samples of presets also travel in bundles: on export each sample file goes
// into the bundle and its record is rewritten to the file's place there; on import
// the files are placed in the samples folder without overwriting a different file
// of the same name.
//
// Configuration faults are CExceptions whose text begins with "[SAMPLES MANAGER]".
#pragma once

#include "FilePathIndexer.h"
#include "ISamplesManager.h"
#include "actions/ParamActionHost.h"
#include "xml_tools.h"

#include "Preset/IPresetManager.h"
#include "Preset/PresetBundle.h"
#include "Preset/PresetData.h"
#include "Preset/PresetRecords.h"

#include <cstdint>
#include <functional>
#include <map>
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

// It is also the editor's sample manager (the sample loaders bind to it). A chosen
// file is kept as its sample parameter's record: relative to the deepest indexed
// folder that holds it, else by its absolute path (older records, which always
// hold absolute paths, load the same way). Each indexer parameter holds a table of
// folders; entry 0 of indexer 0 is always this machine's samples folder, so a
// preset whose samples lie below it works on any machine, and a folder that moved
// is found again once its entry is set to the new place. The manager resolves each
// record to a file, writes that path to the paired processor path parameter (empty
// when the file cannot be used), and tells its listeners the status.
//
// A record's relative path stays inside its folder: absolute names, ".." and links
// that lead out are refused. All of it runs on the message thread.
class SamplesManager : public JuceNorvakLib::ISamplesManager,
                       public JuceNorvakLib::IPresetManager::IListener,
                       public IParamListener {
public:
    using IListener = JuceNorvakLib::ISamplesManager::IListener;
    // Writes a parameter's value bytes (the edit controller's internal setter).
    using ParameterWriter = std::function<bool(uint32_t id, const std::string& bytes)>;

    // Status codes of a resolution, beside kSampleInPlace and kNoSample.
    enum Status : int {
        kNotASampleParameter = 1,
        kNoIndexer = 2, // also: the indexer parameters could not be written
        kNoFolderEntry = 3,
        kFolderMissing = 4,
        kFolderIsAFile = 5,
        kFileMissing = 6,
        kNotAUsableFile = 7, // not a regular file, an extension not accepted, or leads out of its folder
        kNoParentIndexer = 8,
    };

    // Reads the element without resolving names. `resourcesFolder` stands for
    // "__RESOURCES__" in "root-folder" and is the default samples folder's parent.
    // Throws "No samplesmanager node." for a null element.
    static SampleParameterNames ReadConfiguration(const xml_tools::Node* element, const std::string& resourcesFolder);
    // As above, and every name must resolve to a parameter of the slot.
    static std::unique_ptr<SamplesManager> Create(const xml_tools::Node* element, const ParamIdByName& idByName,
        const std::string& resourcesFolder);

    // Indexer k gets identifier k; indexer 0 starts with the samples folder.
    explicit SamplesManager(SampleParameterNames names, std::vector<int32_t> sampleIds = {},
        std::vector<int32_t> processorPathIds = {}, std::vector<int32_t> indexerIds = {});
    ~SamplesManager() override;
    SamplesManager(const SamplesManager&) = delete;
    SamplesManager& operator=(const SamplesManager&) = delete;

    void SetParameterWriter(ParameterWriter writer) { writer_ = std::move(writer); }
    // Reads a parameter's value bytes; false when it has none.
    using ParameterReader = std::function<bool(uint32_t id, std::string& bytes)>;
    void SetParameterReader(ParameterReader reader) { reader_ = std::move(reader); }
    // Listens to the sample and processor path parameters of `host` and to the
    // current preset of `presets` (either may be null), then takes the indexers and
    // samples from the parameters. Needs the reader and the writer.
    void Attach(IParamActionHost* host, JuceNorvakLib::IPresetManager* presets);

    // Tells the listeners the status of each sample parameter's record as it stands
    // (a sample whose file has gone is reported missing); writes nothing.
    void CheckSamples();
    void AddListener(IListener* listener) override;
    void RemoveListener(IListener* listener) override;
    size_t ListenerCount() const { return listeners_.size(); }
    std::vector<int32_t> GetSampleParamIds() const override { return sampleIds_; }
    std::vector<std::string> GetFileExtensions() const override { return names_.extensions; }
    const std::string& GetSamplesFolder() const { return names_.samplesFolder; }
    // Stores the file as the sample's record and, when asked, sends `path` to the
    // paired processor path parameter.
    void SetSampleFile(const std::string& path, int32_t sampleParamId, bool sendToProcessor) override;
    // The user found a missing sample at `path`. When the record's folder (or a
    // folder above it in its chain of entries) is gone and `path` ends with the
    // record's path below that folder, the folder entry is set to the new place, so
    // every record kept in that folder resolves again; the highest such folder is
    // taken, but never the samples folder entry. Otherwise the file is stored as a
    // newly chosen one.
    void LocateSampleFile(const std::string& path, int32_t sampleParamId) override;

    // The indexer of that identifier, or null.
    const FilePathIndexer* GetIndexer(int32_t indexerId) const;
    // Adds a folder (node -1: absolute; else relative to entry `nodeId` of the
    // indexer's parent) to an indexer, or finds it there; false when the indexer is
    // missing or full, or the path too long.
    bool AddPathToIndexer(int32_t indexerId, const std::string& path, int& index, int32_t nodeId);
    // Replaces entry `index` of an indexer: a folder that moved is found again.
    bool SetIndexerPath(int32_t indexerId, int index, const std::string& path, int32_t nodeId);
    // Whether `path` lies in a folder of indexer 0: that folder, the rest of the
    // path and the entry's index.
    bool FindFile(const std::string& path, std::string& folder, std::string& relativePath, int& index) const;
    // The record a chosen file is kept as.
    AudioSample MakeAudioSample(const std::string& path) const;
    // The record a sample parameter holds; the empty record for any other id.
    AudioSample GetAudioSample(int32_t sampleParamId) const override;
    // The file a record names (in `path`, also when it cannot be used) and its status.
    int ResolveSamplePath(const AudioSample& sample, std::string& path) const override;
    // Resolves the record and writes the resolved path to the processor path
    // parameter (emptied when the status is not 0), with the indexers the record
    // needs; with `storeSample` the record goes into the sample parameter too.
    int ApplyAudioSample(const AudioSample& sample, int32_t sampleParamId, bool storeSample, std::string& path);
    // Takes the indexers from their parameters (entry 0 of indexer 0 becomes this
    // machine's samples folder) and applies every sample.
    void ReloadFromParameters();

    void OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin) override;
    void OnPresetsChanged() override {}
    void OnCurrentPresetChanged() override { ReloadFromParameters(); }

    const SampleParameterNames& GetSampleParameterNames() const { return names_; }

    // Export: for each sample of the preset (its data value under prefix + the
    // parameter's name) the file to carry, and its record rewritten to the file's
    // place in the bundle: "User/" or "Factory/" + the file name for a file outside
    // the samples folder, else its path below the folder. Records are resolved
    // against the preset's own folder tables (its indexer values), so a file kept
    // relative to any indexed folder is found. Only a record that resolves to a
    // usable file travels; any other sample is left out (logged). The rewritten
    // record names entry 0 of indexer 0, the samples folder of whichever machine
    // unpacks the bundle.
    virtual void ConvertPresetSamples(JuceNorvakLib::PresetData& preset,
        std::vector<JuceNorvakLib::FileToExport>& files, const SampleParameterNames& names, const std::string& prefix);
    // Import: each sample of the preset is matched with its file in `imported`, which
    // is given its place below the samples folder (a file directly below one folder
    // goes into a sub-folder named after the preset's pack), or removed from the list
    // when a file with the same bytes is already there; a different file of the same
    // name (on disk, or placed by an earlier preset of the same import) is placed
    // under the first free name with "_1", "_2", ... Samples of the preset that share
    // a file share its place. The records follow, relative to this machine's samples
    // folder (indexer 0, entry 0). Names that are absolute, climb out with "..", or lead out of the folder
    // through a link are refused: such files are removed from the list (logged).
    virtual void ImportSamplesFromArchive(JuceNorvakLib::PresetData& preset,
        std::vector<JuceNorvakLib::FileToImport>& imported, const SampleParameterNames& names,
        const std::string& prefix);
    // `path` with "_" + n between its stem and its extension.
    static std::string MakeIndexedFileName(const std::string& path, int n);

private:
    int SampleIndex(int32_t sampleParamId) const; // its position, -1 for other ids
    bool Write(int32_t id, const std::string& bytes);
    std::string ReadText(int32_t id) const;
    void Notify(int32_t sampleParamId, int status, const std::string& path);
    void ApplyAndNotify(int32_t sampleParamId);
    // The folder of entry `index` of an indexer, following the entries' parents.
    int ReconstructPath(const FilePathIndexer& indexer, int index, std::string& folder) const;
    bool FindInIndexer(const FilePathIndexer& indexer, const std::string& fullPath, std::string& folder,
        std::string& relativePath, int& index) const;
    // The number of parents above an indexer; -1 when the chain breaks or loops.
    int ChainLength(const FilePathIndexer& indexer) const;
    // Writes an indexer and its parents into their parameters.
    bool SendIndexerChain(int32_t indexerId);
    int StoreAudioSample(const AudioSample& sample, int32_t sampleParamId);
    void Detach();
    // Takes the indexers from their parameters; entry 0 of indexer 0 becomes this
    // machine's samples folder.
    void LoadIndexers();
    // Re-points the moved folder of a missing record (see LocateSampleFile).
    bool RepointMovedFolder(const std::string& located, int32_t sampleParamId);
    // A manager without parameters whose indexers are the preset's folder tables.
    static std::unique_ptr<SamplesManager> ForPresetFolders(const JuceNorvakLib::PresetData& preset,
        const SampleParameterNames& names, const std::string& prefix);

    SampleParameterNames names_;
    std::vector<int32_t> sampleIds_, processorPathIds_; // paired by position
    std::vector<int32_t> indexerIds_; // indexer k's parameter at position k
    std::vector<FilePathIndexer> indexers_;
    std::set<IListener*> listeners_;
    ParameterWriter writer_;
    ParameterReader reader_;
    IParamActionHost* host_ = nullptr;
    JuceNorvakLib::IPresetManager* presets_ = nullptr;
    bool updating_ = false; // set while the manager writes parameters itself
    // Places given to imported files not yet written: path -> (size, hash) of the
    // bytes, so that presets of one bundle do not take one name for different files.
    std::map<std::string, std::pair<size_t, size_t>> claims_;
};

} // namespace WrapperLib
} // namespace Norvak
