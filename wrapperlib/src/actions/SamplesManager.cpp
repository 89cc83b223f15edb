/*
 * Keeps sample files findable when folders differ between machines, by storing a sample as a short
 * relative path plus a reference to a folder entry. The folder entries live in indexers, which may
 * hang below one another, and both the records and the tables are kept in parameters reached
 * through a reader and a writer callback. When a parameter changes, a record is resolved to a full
 * path, that path is written to the paired processor parameter and the listeners are told the
 * status. Tables have to be loaded before the records that refer to them, and `updating_` marks
 * the manager's own writes so that they are not taken for outside changes. The same resolving
 * serves the export of presets, while the import picks a place for bundled files and rewrites the
 * records to match.
 */
#include "actions/SamplesManager.h"

#include "Exception.h"
#include "FilePathIndexer.h"
#include "Log.h"
#include "actions/AudioSampleArchive.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace Norvak {
namespace WrapperLib {

namespace {

// Drops trailing separators so that a path can be appended with one of its own. A lone "/" is
// kept, as it is the root.
std::string Trimmed(std::string folder)
{
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty, or the loop would find a match without end.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string Required(const xml_tools::Node* node, const char* attribute, const std::string& missing)
{
    const xml_tools::Attribute* a = node->first_attribute(attribute);
    if (!a) NORVAK_THROW("[SAMPLES MANAGER] " + missing);
    return AttributeText(a);
}

namespace fs = std::filesystem;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Compares without regard to case and with the dot included: an entry ".wav" accepts "Kick.WAV",
// an entry "wav" accepts nothing.
bool AcceptedExtension(const fs::path& path, const std::vector<std::string>& extensions)
{
    const std::string ext = Lower(path.extension().string());
    return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& e) { return Lower(e) == ext; });
}

// A relative name that stays below its folder: not absolute, no "..", no empty
// or "." part.
bool CleanRelative(const fs::path& name)
{
    // The root name is tested apart from is_absolute because a Windows name such as "C:kick.wav"
    // has a drive and still is not absolute.
    if (name.empty() || name.is_absolute() || name.has_root_name() || name.has_root_directory()) return false;
    return std::none_of(name.begin(), name.end(), [](const fs::path& part) {
        const std::string p = part.string();
        return p.empty() || p == "." || p == "..";
    });
}

// Whether `target`, links followed, is still inside `folder` (itself resolved).
bool ResolvesInside(const fs::path& target, const fs::path& folder)
{
    const fs::path root = FilePathIndexer::ResolvePath(folder.string());
    const fs::path resolved = FilePathIndexer::ResolvePath(target.string());
    if (root.empty() || resolved.empty()) return false;
    // A target outside the folder yields a relative path that starts with "..": "/s/x" seen from
    // "/s/kits" is "../x". The folder itself gives "." and counts as inside.
    const fs::path relative = resolved.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// A pack name as a single folder name: letters, digits and " ._-()&'" kept, any
// other character "_", no leading dot.
std::string CleanFolderName(const std::string& pack)
{
    std::string out;
    for (char c : pack) {
        const auto u = static_cast<unsigned char>(c);
        // Works byte by byte, so a character of two UTF-8 bytes becomes two underscores. "../Deep"
        // becomes ".._Deep" and, once the leading dots are gone, "_Deep".
        const bool keep = std::isalnum(u) || std::string(" ._-()&'").find(c) != std::string::npos;
        out += keep && u < 0x80 ? c : '_';
    }
    while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(out.begin());
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // A name made of dots and spaces alone has nothing left at this point, and an empty folder
    // name would put the file back in the parent folder.
    return out.empty() ? "Imported" : out;
}

// A regular file holding exactly `bytes`; the sizes are compared first.
bool SameContent(const fs::path& file, const std::string& bytes)
{
    std::error_code ec;
    // The size test keeps large files that cannot match from being read, and an error while asking
    // for the size counts as different content.
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) != bytes.size() || ec) return false;
    std::ifstream in(file, std::ios::binary);
    std::string content(bytes.size(), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return in.gcount() == static_cast<std::streamsize>(bytes.size()) && content == bytes;
}

// Looks at the entry itself and does not follow a link, so a link whose target is gone still
// counts as present. An import therefore treats its name as taken.
bool Exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// One spelling with forward slashes, so that paths can be compared as plain text.
std::string Generic(const std::string& path) { return fs::path(FilePathIndexer::NormalizePath(path)).generic_string(); }

} // namespace

// Puts the number before the extension and keeps the folder: "Kits/Kick.wav" with 2 gives
// "Kits/Kick_2.wav".
std::string SamplesManager::MakeIndexedFileName(const std::string& path, int n)
{
    const fs::path p(path);
    const std::string stem = p.stem().string();
    const std::string indexed = stem + "_" + std::to_string(n) + p.extension().string();
    return (p.parent_path() / indexed).string();
}

// Builds a manager that knows the folder tables of a preset and no live parameters. Its indexer
// ids are simply positions in `tables`, and the reader answers them from there. It has no sample
// ids, host or writer, so it serves for resolving paths.
std::unique_ptr<SamplesManager> SamplesManager::ForPresetFolders(const JuceNorvakLib::PresetData& preset,
    const SampleParameterNames& names, const std::string& prefix)
{
    std::vector<std::string> tables;
    std::vector<int32_t> ids;
    for (const std::string& indexer : names.indexers) {
        const auto value = preset.dataValues.find(prefix + indexer);
        // A missing table is kept as an empty string so that the positions of the following ones
        // still match their indexers.
        tables.push_back(value == preset.dataValues.end() ? std::string() : value->second);
        ids.push_back(static_cast<int32_t>(ids.size()));
    }
    auto folders = std::make_unique<SamplesManager>(names, std::vector<int32_t>{}, std::vector<int32_t>{}, ids);
    folders->SetParameterReader([tables = std::move(tables)](uint32_t id, std::string& bytes) {
        bytes = id < tables.size() ? tables[id] : std::string();
        return true;
    });
    // Needs the reader set just before; without it the tables would stay empty apart from the
    // samples folder.
    folders->LoadIndexers();
    return folders;
}

// Resolves the preset's records against the preset's own folder tables, lists the files to bundle
// and rewrites the records to their places in the bundle. A sample that cannot be resolved is
// logged, and its record stays as it was.
void SamplesManager::ConvertPresetSamples(JuceNorvakLib::PresetData& preset,
    std::vector<JuceNorvakLib::FileToExport>& files, const SampleParameterNames& names, const std::string& prefix)
{
    const auto folders = ForPresetFolders(preset, names, prefix);
    const fs::path samplesFolder(Generic(names.samplesFolder));
    for (const std::string& name : names.samples) {
        const auto value = preset.dataValues.find(prefix + name);
        if (value == preset.dataValues.end()) continue;
        AudioSample record = DeserializeAudioSample(value->second);
        if (std::string(record.path).empty()) continue;
        std::string source;
        if (folders->ResolveSamplePath(record, source) != kSampleInPlace) {
            CLog::Log("internal", CLog::eError, "[SAMPLES MANAGER] sample not exported: ", source);
            continue;
        }
        // With the samples folder "/S", "/S/Kits/a.wav" becomes "Kits/a.wav". "/other/a.wav" would
        // become "../other/a.wav", which is not a clean relative name, so it goes to "User/a.wav"
        // or "Factory/a.wav".
        fs::path destination = fs::path(Generic(source)).lexically_relative(samplesFolder);
        if (!CleanRelative(destination))
            destination = fs::path(preset.id.factory ? "Factory" : "User") / fs::path(source).filename();
        // In the bundle, and wherever it is unpacked, the file lies below the
        // samples folder: entry 0 of indexer 0.
        record.SetPath(destination.generic_string());
        record.indexerId = 0;
        record.fileIndex = 0;
        value->second = SerializeAudioSample(record);
        const bool carried = std::any_of(files.begin(), files.end(),
            [&](const JuceNorvakLib::FileToExport& f) { return f.path == destination.generic_string(); });
        if (!carried) files.push_back({source, destination.generic_string()});
    }
}

// Decides where the bundled samples will lie and points the preset's records there, but writes no
// file itself. What remains in `imported` afterwards carries the destination as its path, while
// files already on disk or refused have been taken out.
void SamplesManager::ImportSamplesFromArchive(JuceNorvakLib::PresetData& preset,
    std::vector<JuceNorvakLib::FileToImport>& imported, const SampleParameterNames& names, const std::string& prefix)
{
    const fs::path folder(names.samplesFolder);
    // Places claimed by earlier presets of an import are written once all of them
    // are read; a claim that has been written is the file itself from then on.
    std::erase_if(claims_, [](const auto& claim) { return Exists(claim.first); });
    std::map<std::string, std::string> placed; // bundle name -> record path, for samples sharing a file
    for (const std::string& name : names.samples) {
        const auto value = preset.dataValues.find(prefix + name);
        if (value == preset.dataValues.end()) continue;
        AudioSample record = DeserializeAudioSample(value->second);
        const std::string path = Generic(record.path);
        if (path.empty() || std::string(record.path).empty()) continue;
        // Stores the record as a path below entry 0 of indexer 0, the samples folder, and
        // remembers the place for later samples that name the same bundled file.
        auto keep = [&](const std::string& recordPath) {
            record.SetPath(recordPath);
            record.indexerId = 0;
            record.fileIndex = 0;
            value->second = SerializeAudioSample(record);
            placed[path] = recordPath;
        };
        if (const auto done = placed.find(path); done != placed.end()) {
            // A second copy of the file in the list would be written under its
            // bundle name.
            std::erase_if(imported, [&](const JuceNorvakLib::FileToImport& f) { return Generic(f.path) == path; });
            keep(done->second);
            continue;
        }
        const auto file = std::find_if(imported.begin(), imported.end(),
            [&](const JuceNorvakLib::FileToImport& f) { return Generic(f.path) == path; });
        if (file == imported.end()) {
            CLog::Log("internal", CLog::eError, "Couldn't find sample file ", path, " in imported archive.");
            continue;
        }
        const fs::path relative(path);
        // The name comes from the bundle, so it must stay below the samples folder and have a
        // sample extension. The file is logged before it is erased, since erasing ends the
        // iterator.
        if (!CleanRelative(relative) || !AcceptedExtension(relative, names.extensions)) {
            CLog::Log("internal", CLog::eError, "[SAMPLES MANAGER] sample file refused: ", file->path);
            imported.erase(file);
            continue;
        }
        // A file directly below one folder goes into a folder named after the pack.
        fs::path target = folder / relative;
        // "User/a.wav" from the pack "Deep" goes to "User/Deep/a.wav" and a bare "a.wav" to
        // "Deep/a.wav", while "Kits/808/a.wav" stays as it is. If something already stands at the
        // plain target, that place is tried first, so an identical file there is reused.
        if (!Exists(target) && !relative.parent_path().has_parent_path())
            target = folder / relative.parent_path() / CleanFolderName(preset.id.pack) / relative.filename();
        // The same bytes already there (or claimed) are used as they are; a different
        // file goes under the first free indexed name.
        const std::pair<size_t, size_t> key{file->content.size(), std::hash<std::string>{}(file->content)};
        for (int n = 0;; ++n) {
            const fs::path candidate = n == 0 ? target : fs::path(MakeIndexedFileName(target.string(), n));
            // Tested again for each candidate, because an existing name may be a link that leads
            // elsewhere.
            if (!ResolvesInside(candidate, folder)) {
                CLog::Log("internal", CLog::eError, "[SAMPLES MANAGER] sample file refused: ", file->path);
                imported.erase(file);
                break;
            }
            const auto claim = claims_.find(candidate.string());
            const bool there = Exists(candidate), same = there && SameContent(candidate, file->content);
            // Something else holds this name on disk, so the next number is tried: after
            // "Kick.wav" comes "Kick_1.wav".
            if (there && !same) continue;
            // The name is still free on disk but promised to a different file of an earlier
            // preset, which would be overwritten.
            if (!there && claim != claims_.end() && claim->second != key) continue;
            keep(candidate.lexically_relative(folder).generic_string());
            // Identical content on disk needs no writing, so the file leaves the list. Otherwise
            // its path becomes the full destination, and the claim holds the name until the file
            // exists.
            if (same) {
                imported.erase(file);
            } else {
                file->path = candidate.string();
                claims_[candidate.string()] = key;
            }
            break;
        }
    }
}

// Turns the configuration element into parameter names and does not look up any id, so it can be
// used without a parameter table. Unknown elements and missing parameter names throw.
SampleParameterNames SamplesManager::ReadConfiguration(const xml_tools::Node* element,
    const std::string& resourcesFolder)
{
    if (!element) NORVAK_THROW("No samplesmanager node.");
    SampleParameterNames names;
    const std::string resources = Trimmed(resourcesFolder);
    if (const xml_tools::Attribute* root = element->first_attribute("root-folder")) {
        names.samplesFolder = AttributeText(root);
        const std::string programData = plat::GetKnownFolder(plat::KnownFolder::SystemData);
        if (!programData.empty()) {
            ReplaceAll(names.samplesFolder, "__PROGRAM_DATA__", Trimmed(programData));
            ReplaceAll(names.samplesFolder, "__RESOURCES__", resources);
        }
    } else {
        names.samplesFolder = resources + "/Samples";
    }
    for (const xml_tools::Node* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        const std::string tag(child->name(), child->name_size());
        if (tag == "indexer") {
            names.indexers.push_back(Required(child, "param", "missing param id for indexer " + tag));
            // Every indexer's extensions are accepted, in file order.
            if (const xml_tools::Attribute* ext = child->first_attribute("extension")) {
                const std::string list = AttributeText(ext);
                // Empty parts are skipped: ".wav;;.aif" gives ends at 4, 5 and 10 and so the two
                // entries ".wav" and ".aif". Taking the smaller of the find result and the size
                // lets the last part end at the end of the text.
                for (size_t at = 0; at <= list.size();) {
                    const size_t end = std::min(list.find(';', at), list.size());
                    if (end > at) names.extensions.push_back(list.substr(at, end - at));
                    at = end + 1;
                }
            }
        } else if (tag == "sample") {
            const std::string missing = "missing param id for sample and/or processor path " + tag;
            // Both names are added together, so position k in one list belongs to position k in
            // the other. Later code pairs a sample with its processor path by that position.
            names.samples.push_back(Required(child, "param", missing));
            names.processorPaths.push_back(Required(child, "processor_param", missing));
        } else {
            NORVAK_THROW("[SAMPLES MANAGER] unknown tag name" + tag);
        }
    }
    if (names.extensions.empty()) names.extensions.push_back(".wav");
    names.extension = names.extensions.front();
    return names;
}

std::unique_ptr<SamplesManager> SamplesManager::Create(const xml_tools::Node* element, const ParamIdByName& idByName,
    const std::string& resourcesFolder)
{
    SampleParameterNames names = ReadConfiguration(element, resourcesFolder);
    auto ids = [&idByName](const std::vector<std::string>& list) {
        std::vector<int32_t> out;
        for (const std::string& name : list) {
            const uint32_t id = idByName(name);
            // This value is the lookup's answer for an unknown name; letting it through would tie
            // a sample to no parameter at all.
            if (id == 0xFFFFFFFFu) NORVAK_THROW("[SAMPLES MANAGER] unknown parameter " + name);
            out.push_back(static_cast<int32_t>(id));
        }
        return out;
    };
    // The ids are looked up before `names` is moved into the new object below.
    std::vector<int32_t> samples = ids(names.samples), paths = ids(names.processorPaths),
                         indexers = ids(names.indexers);
    if (indexers.empty()) NORVAK_THROW("[SAMPLE MGR] Indexer count insufficient");
    return std::make_unique<SamplesManager>(std::move(names), std::move(samples), std::move(paths),
        std::move(indexers));
}

// An indexer's identifier is its position in `indexerIds`. There is at least one indexer even
// without ids, because entry 0 of indexer 0 has to hold the samples folder.
SamplesManager::SamplesManager(SampleParameterNames names, std::vector<int32_t> sampleIds,
    std::vector<int32_t> processorPathIds, std::vector<int32_t> indexerIds)
    : names_(std::move(names)), sampleIds_(std::move(sampleIds)), processorPathIds_(std::move(processorPathIds)),
      indexerIds_(std::move(indexerIds))
{
    for (size_t k = 0; k < std::max<size_t>(indexerIds_.size(), 1); ++k)
        indexers_.emplace_back(static_cast<int32_t>(k), FilePathIndexer::kDefaultCapacity);
    int index = -1;
    if (!names_.samplesFolder.empty()) indexers_[0].AddPath(names_.samplesFolder, index, -1);
}

// The host and the preset manager hold plain pointers to this object, so it must leave them before
// it is gone.
SamplesManager::~SamplesManager() { Detach(); }

// Detaches first, so attaching twice does not register twice. Both pointers are kept without
// ownership and must stay valid until Detach. The reload at the end applies what the parameters
// already hold, since no change would be reported for it.
void SamplesManager::Attach(IParamActionHost* host, JuceNorvakLib::IPresetManager* presets)
{
    Detach();
    host_ = host;
    presets_ = presets;
    if (presets_) presets_->AddListener(this);
    if (host_)
        for (const auto* ids : {&sampleIds_, &processorPathIds_, &indexerIds_})
            for (const int32_t id : *ids)
                if (BaseParameter* p = host_->GetParamInterface(static_cast<uint32_t>(id))) p->AddListener(this);
    ReloadFromParameters();
}

void SamplesManager::Detach()
{
    if (presets_) presets_->RemoveListener(this);
    if (host_)
        for (const auto* ids : {&sampleIds_, &processorPathIds_, &indexerIds_})
            for (const int32_t id : *ids)
                if (BaseParameter* p = host_->GetParamInterface(static_cast<uint32_t>(id))) p->RemoveListener(this);
    // Cleared last, as the loops above still need them; a second call then finds nothing to do.
    host_ = nullptr;
    presets_ = nullptr;
}

void SamplesManager::AddListener(IListener* listener)
{
    if (listener) listeners_.insert(listener);
}

void SamplesManager::RemoveListener(IListener* listener)
{
    listeners_.erase(listener);
}

// Returns the position and not merely whether the id is known, because the same position selects
// the paired processor path.
int SamplesManager::SampleIndex(int32_t sampleParamId) const
{
    const auto at = std::find(sampleIds_.begin(), sampleIds_.end(), sampleParamId);
    return at == sampleIds_.end() ? -1 : static_cast<int>(at - sampleIds_.begin());
}

// Marks the write as the manager's own, for notifications that come back during it. The former
// state is restored and not simply cleared, because OnParamChanged may already have set the flag
// around a whole series of writes.
bool SamplesManager::Write(int32_t id, const std::string& bytes)
{
    if (!writer_) return false;
    const bool was = updating_;
    updating_ = true;
    const bool written = writer_(static_cast<uint32_t>(id), bytes);
    updating_ = was;
    return written;
}

std::string SamplesManager::ReadText(int32_t id) const
{
    std::string bytes;
    if (!reader_ || !reader_(static_cast<uint32_t>(id), bytes)) return {};
    // Parameter bytes may be padded, so the text ends at the first zero byte, or at the end if
    // there is none.
    return bytes.substr(0, bytes.find('\0'));
}

void SamplesManager::Notify(int32_t sampleParamId, int status, const std::string& path)
{
    const std::set<IListener*> listeners = listeners_; // a listener may leave while told
    // The copy keeps the loop valid when a listener removes itself or another, and the second look
    // at the live set keeps a removed one from being called.
    for (IListener* listener : listeners)
        if (listeners_.count(listener)) listener->SampleStatusChanged(sampleParamId, status, path);
}

// Searches by the identifier stored in the indexer and returns null for negative ones, as -1 means
// that there is no parent.
const FilePathIndexer* SamplesManager::GetIndexer(int32_t indexerId) const
{
    if (indexerId < 0) return nullptr;
    const auto at = std::find_if(indexers_.begin(), indexers_.end(),
        [indexerId](const FilePathIndexer& i) { return i.GetId() == indexerId; });
    return at == indexers_.end() ? nullptr : &*at;
}

namespace {

// The indexer of that identifier among `indexers`, or null (logged).
FilePathIndexer* FindIndexer(std::vector<FilePathIndexer>& indexers, int32_t indexerId)
{
    for (FilePathIndexer& indexer : indexers)
        if (indexerId >= 0 && indexer.GetId() == indexerId) return &indexer;
    CLog::Log("internal", CLog::eError, "Unable to find indexer with id ", indexerId, " ", __FILE__, ":", __LINE__);
    return nullptr;
}

} // namespace

bool SamplesManager::AddPathToIndexer(int32_t indexerId, const std::string& path, int& index, int32_t nodeId)
{
    FilePathIndexer* indexer = FindIndexer(indexers_, indexerId);
    return indexer && indexer->AddPath(path, index, nodeId);
}

bool SamplesManager::SetIndexerPath(int32_t indexerId, int index, const std::string& path, int32_t nodeId)
{
    FilePathIndexer* indexer = FindIndexer(indexers_, indexerId);
    return indexer && indexer->SetPath(index, path, nodeId);
}

// An entry is either an absolute folder (node -1) or a folder relative to entry
// `node` of the parent indexer. Each step climbs to a parent indexer, so a chain
// longer than the number of indexers loops (the parents come from parameter data).
int SamplesManager::ReconstructPath(const FilePathIndexer& start, int index, std::string& folder) const
{
    const FilePathIndexer* indexer = &start;
    fs::path accumulated;
    for (size_t step = 0; step <= indexers_.size(); ++step) {
        // Indices come from stored data, so they are checked against the table before use.
        if (index < 0 || index >= static_cast<int>(indexer->GetNodes().size())) return kNoFolderEntry;
        const FilePathIndexer::PathNode& entry = indexer->GetNodes()[static_cast<size_t>(index)];
        if (entry.IsEmpty()) return kNoFolderEntry;
        const fs::path part(plat::ToNativeSeparators(entry.Path()));
        // An entry below a parent has to stay below it; an absolute part would otherwise replace
        // the parent's folder when the two are joined.
        if (entry.id != -1 && !CleanRelative(part)) return kNoFolderEntry;
        // Parents are put in front. If indexer 1 holds "808" with node 0, and entry 0 of indexer 0
        // is "/S", the first step gives "808" and the second "/S/808".
        accumulated = accumulated.empty() ? part : part / accumulated;
        if (entry.id == -1) {
            folder = accumulated.string();
            return kSampleInPlace;
        }
        if (indexer->GetNextId() == -1) return kNoParentIndexer;
        indexer = GetIndexer(indexer->GetNextId());
        if (!indexer) return kNoIndexer;
        index = entry.id;
    }
    CLog::Log("internal", CLog::eError, "[SAMPLES MANAGER] the parents of indexer ", start.GetId(), " loop ", __FILE__,
        ":", __LINE__);
    return kNoIndexer;
}

// Counts the steps to the topmost indexer: 0 for one without a parent, 1 for one directly below
// it. A missing parent or a loop gives -1.
int SamplesManager::ChainLength(const FilePathIndexer& indexer) const
{
    const FilePathIndexer* at = &indexer;
    for (int length = 0; length <= static_cast<int>(indexers_.size()); ++length) {
        if (at->GetNextId() == -1) return length;
        at = GetIndexer(at->GetNextId());
        if (!at) return -1;
    }
    return -1;
}

// Turns a record into a full path and a status that names the first obstacle. `path` is filled on
// failure too, as far as it is known, so that listeners can show which file is meant.
int SamplesManager::ResolveSamplePath(const AudioSample& sample, std::string& path) const
{
    // The record's path is a fixed buffer that may be full to the last byte, so the length is
    // bounded by its size.
    const std::string text(sample.path, strnlen(sample.path, sizeof(sample.path)));
    path = text;
    if (text.empty()) return kNoSample;
    const fs::path given(plat::ToNativeSeparators(text));
    std::error_code ec;
    fs::path file;
    if (sample.fileIndex == -1 && given.is_absolute()) {
        // An absolute record (a file outside every indexed folder, or an older record).
        if (!Exists(given)) return kFileMissing;
        file = given;
    } else {
        // Relative to a folder entry; a relative record without one (as bundles of
        // older versions wrote them) is relative to the samples folder.
        const FilePathIndexer* indexer = GetIndexer(sample.fileIndex == -1 ? 0 : sample.indexerId);
        if (!indexer) return kNoIndexer;
        std::string folderText;
        const int found = ReconstructPath(*indexer, sample.fileIndex == -1 ? 0 : sample.fileIndex, folderText);
        if (found != kSampleInPlace) return found;
        const fs::path folder(folderText);
        file = folder / given;
        path = file.string();
        // The folder is tested before the file, which lets the caller tell a moved folder from a
        // single missing sample.
        if (!fs::exists(folder, ec)) return kFolderMissing;
        if (fs::is_regular_file(folder, ec)) return kFolderIsAFile;
        // The name itself must be clean, and a file that exists must also lie inside the folder
        // once links are followed.
        if (!CleanRelative(given) || (Exists(file) && !ResolvesInside(file, folder))) {
            CLog::Log("internal", CLog::eError, "[SAMPLES MANAGER] sample path leads out of its folder: ", text, " ",
                __FILE__, ":", __LINE__);
            return kNotAUsableFile;
        }
        if (!Exists(file)) return kFileMissing;
    }
    if (!fs::is_regular_file(file, ec)) return kNotAUsableFile;
    const std::string extension = file.extension().string();
    if (std::find(names_.extensions.begin(), names_.extensions.end(), extension) == names_.extensions.end())
        return kNotAUsableFile;
    return kSampleInPlace;
}

// A folder holds a path when the path continues it with a separator: "/a/b" holds
// "/a/b/x.wav" but not "/a/bc/x.wav".
bool SamplesManager::FindInIndexer(const FilePathIndexer& indexer, const std::string& fullPath, std::string& folder,
    std::string& relativePath, int& index) const
{
    for (int i = 0; i < indexer.GetCount() && i < static_cast<int>(indexer.GetNodes().size()); ++i) {
        std::string entry;
        if (ReconstructPath(indexer, i, entry) != kSampleInPlace) {
            if (!indexer.GetNodes()[static_cast<size_t>(i)].IsEmpty())
                CLog::Log("internal", CLog::eError, "Unable to reconstruct path ", i, " for indexer ", indexer.GetId(),
                    " ", __FILE__, ":", __LINE__);
            continue;
        }
        entry = FilePathIndexer::NormalizePath(entry);
        // A plain prefix test comes first; the separator test below then sorts out names that
        // merely begin alike.
        if (entry.empty() || fullPath.compare(0, entry.size(), entry) != 0) continue;
        const bool separated = fullPath.size() == entry.size() || entry.back() == '/' || fullPath[entry.size()] == '/';
        if (!separated) continue;
        folder = entry;
        // Removes the folder and its separator: "/a/b/x.wav" below "/a/b" is cut at 4 + 1 and
        // leaves "x.wav". The root "/" already ends in the separator, so nothing more is skipped.
        // The minimum covers a path equal to the folder, which leaves an empty name.
        relativePath = fullPath.substr(std::min(fullPath.size(), entry.size() + (entry.back() == '/' ? 0 : 1)));
        index = i;
        return true;
    }
    // Without a match the whole path comes back with index -1.
    relativePath = fullPath;
    index = -1;
    return false;
}

// Searches the top folder table, indexer 0, and no deeper one; MakeAudioSample is the search
// through all usable indexers.
bool SamplesManager::FindFile(const std::string& path, std::string& folder, std::string& relativePath, int& index) const
{
    const FilePathIndexer* indexer = GetIndexer(0);
    if (!indexer) {
        CLog::Log("internal", CLog::eError, "Unable to find indexer ", 0, " ", __FILE__, ":", __LINE__);
        return false;
    }
    return FindInIndexer(*indexer, FilePathIndexer::NormalizePath(path), folder, relativePath, index);
}

// The deepest indexed folder that holds the file wins: indexers with longer parent
// chains are tried first, in identifier order among equals.
AudioSample SamplesManager::MakeAudioSample(const std::string& path) const
{
    const std::string full = FilePathIndexer::NormalizePath(path);
    std::vector<std::pair<int, const FilePathIndexer*>> order;
    // Indexers with a broken or looping chain are left out, as their folders could not be rebuilt
    // later.
    for (const FilePathIndexer& indexer : indexers_)
        if (const int length = ChainLength(indexer); length >= 0) order.emplace_back(length, &indexer);
    // If indexer 0 holds "/S" and its child holds "808", then "/S/808/a.wav" is found through the
    // child as "a.wav" and not through the parent as "808/a.wav". The stable sort keeps the
    // identifier order among equal lengths.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    AudioSample record;
    for (const auto& [length, indexer] : order) {
        std::string folder, relative;
        int index = -1;
        if (FindInIndexer(*indexer, full, folder, relative, index)) {
            record.SetPath(relative);
            record.indexerId = indexer->GetId();
            record.fileIndex = index;
            return record;
        }
    }
    // No folder holds the file, so the path is stored as given; index -1 tells ResolveSamplePath
    // that there is no folder entry.
    record.SetPath(path);
    record.indexerId = 0;
    record.fileIndex = -1;
    return record;
}

// An unknown parameter or a failed read gives a default record.
AudioSample SamplesManager::GetAudioSample(int32_t sampleParamId) const
{
    std::string bytes;
    if (SampleIndex(sampleParamId) < 0 || !reader_ || !reader_(static_cast<uint32_t>(sampleParamId), bytes))
        return AudioSample();
    return DeserializeAudioSample(bytes);
}

// Writes the table of the indexer and then those of its parents, because a record needs the whole
// chain to be resolved. The step limit ends a loop among the parents. On failure, tables sent
// before the faulty one stay written.
bool SamplesManager::SendIndexerChain(int32_t indexerId)
{
    for (size_t step = 0; indexerId != -1; ++step) {
        const FilePathIndexer* indexer = GetIndexer(indexerId);
        if (!indexer || step > indexers_.size() || static_cast<size_t>(indexerId) >= indexerIds_.size()) return false;
        if (!Write(indexerIds_[static_cast<size_t>(indexerId)], indexer->Serialize())) return false;
        indexerId = indexer->GetNextId();
    }
    return true;
}

int SamplesManager::StoreAudioSample(const AudioSample& sample, int32_t sampleParamId)
{
    if (SampleIndex(sampleParamId) < 0) return kNotASampleParameter;
    // The tables go out before the record, so whoever receives the record can already resolve it.
    // If the chain cannot be sent, the record is not written.
    if (!SendIndexerChain(sample.indexerId)) return kNoIndexer;
    Write(sampleParamId, SerializeAudioSample(sample));
    return kSampleInPlace;
}

// Stores the file as a record for the parameter and, if asked, sends the full path to the paired
// processor parameter, cut to 260 bytes. It does not check that the file exists; that happens when
// the record is resolved.
void SamplesManager::SetSampleFile(const std::string& path, int32_t sampleParamId, bool sendToProcessor)
{
    const int k = SampleIndex(sampleParamId);
    if (k < 0) {
        CLog::Log("internal", CLog::eError, "[SAMPLES MANAGER] not a sample parameter: ", sampleParamId);
        Notify(sampleParamId, kNotASampleParameter, path); // the field that asked shows the refusal
        return;
    }
    StoreAudioSample(MakeAudioSample(path), sampleParamId);
    if (sendToProcessor && static_cast<size_t>(k) < processorPathIds_.size())
        Write(processorPathIds_[static_cast<size_t>(k)], path.substr(0, std::min<size_t>(path.size(), 260)));
}

// Tries to mend the folder first, since one moved folder may hold many samples. If that does not
// lead to the located file, this one sample is set.
void SamplesManager::LocateSampleFile(const std::string& path, int32_t sampleParamId)
{
    if (!RepointMovedFolder(path, sampleParamId)) SetSampleFile(path, sampleParamId, true);
}

// Climbs the record's chain of folder entries while their folders are gone. Below
// each entry's folder the file is `suffix` (the record's path, then the entries'
// own parts prepended); the highest gone folder whose suffix ends the located path
// is set to the rest of that path.
bool SamplesManager::RepointMovedFolder(const std::string& located, int32_t sampleParamId)
{
    const AudioSample record = GetAudioSample(sampleParamId);
    std::string resolved;
    // There is nothing to mend when the record still resolves or has no folder entry.
    if (SampleIndex(sampleParamId) < 0 || record.fileIndex < 0 ||
        ResolveSamplePath(record, resolved) == kSampleInPlace)
        return false;
    const std::string file = Generic(located);
    std::string suffix = Generic(record.path);
    const FilePathIndexer* indexer = GetIndexer(record.indexerId);
    int index = record.fileIndex;
    struct {
        int32_t indexerId = -1;
        int index = -1;
        std::string folder;
    } best;
    for (size_t step = 0; indexer && step <= indexers_.size(); ++step) {
        if (index < 0 || index >= static_cast<int>(indexer->GetNodes().size())) break;
        const FilePathIndexer::PathNode& entry = indexer->GetNodes()[static_cast<size_t>(index)];
        if (entry.IsEmpty()) break;
        std::string folder;
        std::error_code ec;
        // A folder that exists has not moved, and neither have its parents, so the climb ends.
        if (ReconstructPath(*indexer, index, folder) == kSampleInPlace && fs::exists(folder, ec)) break;
        // The samples folder comes from the configuration, and LoadIndexers would put it back, so
        // that entry is not repointed.
        const bool samplesFolderEntry = indexer->GetId() == 0 && index == 0;
        // The file must end in "/" plus the suffix. The size test comes first so that the
        // character before the suffix exists and the remaining folder is not empty.
        const bool ends = file.size() > suffix.size() + 1 &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            file[file.size() - suffix.size() - 1] == '/';
        // Later steps replace earlier finds, so the highest folder wins. For the located
        // "/new/Kits/808/a.wav", an entry "808" below "/old/Kits" first gives "/new/Kits/808" and
        // then, with the suffix "808/a.wav", "/new/Kits".
        if (ends && !samplesFolderEntry) best = {indexer->GetId(), index, file.substr(0, file.size() - suffix.size() - 1)};
        if (entry.id == -1) break;
        suffix = Generic(entry.Path()) + "/" + suffix;
        index = entry.id;
        indexer = indexer->GetNextId() == -1 ? nullptr : GetIndexer(indexer->GetNextId());
    }
    if (best.indexerId < 0) return false;
    // A copy and not a reference, because SetIndexerPath changes the entry and the old content may
    // have to be restored.
    const FilePathIndexer::PathNode old = GetIndexer(best.indexerId)->GetNodes()[static_cast<size_t>(best.index)];
    if (!SetIndexerPath(best.indexerId, best.index, best.folder, -1)) return false;
    // The change counts only if the record now leads to the very file that was located; otherwise
    // the entry is put back and nothing has been sent.
    if (ResolveSamplePath(record, resolved) != kSampleInPlace || Generic(resolved) != file) {
        SetIndexerPath(best.indexerId, best.index, old.Path(), old.id);
        return false;
    }
    SendIndexerChain(best.indexerId);
    // Other samples may use the same folder, so all of them are resolved again and their listeners
    // told.
    for (const int32_t id : sampleIds_) ApplyAndNotify(id);
    return true;
}

// Resolves a record and passes the result to the processor. `storeSample` says whether the record
// itself is written as well, which is needed when it did not come from the parameter.
int SamplesManager::ApplyAudioSample(const AudioSample& sample, int32_t sampleParamId, bool storeSample,
    std::string& path)
{
    path.clear();
    const int k = SampleIndex(sampleParamId);
    if (k < 0) return kNotASampleParameter;
    const bool paired = static_cast<size_t>(k) < processorPathIds_.size();
    const int status = ResolveSamplePath(sample, path);
    if (status != kSampleInPlace) {
        // Clears the processor's path but leaves the record alone, so the sample can be found
        // again once its folder is back.
        if (paired) Write(processorPathIds_[static_cast<size_t>(k)], {});
        return status;
    }
    if (!SendIndexerChain(sample.indexerId)) return kNoIndexer;
    if (paired) Write(processorPathIds_[static_cast<size_t>(k)], path.substr(0, std::min<size_t>(path.size(), 260)));
    if (storeSample) Write(sampleParamId, SerializeAudioSample(sample));
    return kSampleInPlace;
}

// The record was just read from its parameter, so it is not stored again; doing so could set off
// another notification.
void SamplesManager::ApplyAndNotify(int32_t sampleParamId)
{
    std::string path;
    const int status = ApplyAudioSample(GetAudioSample(sampleParamId), sampleParamId, false, path);
    Notify(sampleParamId, status, path);
}

// Rebuilds the indexers from their parameters. It has to run before records are resolved, and an
// empty or unreadable table still leaves a usable indexer with the right identifier.
void SamplesManager::LoadIndexers()
{
    for (size_t k = 0; k < indexerIds_.size() && k < indexers_.size(); ++k) {
        std::string bytes;
        if (reader_ && !reader_(static_cast<uint32_t>(indexerIds_[k]), bytes)) bytes.clear();
        const auto id = static_cast<int32_t>(k);
        if (bytes.empty()) {
            indexers_[k] = FilePathIndexer(id, FilePathIndexer::kDefaultCapacity);
        } else {
            // A stored table that cannot be read leaves an empty one of the same kind.
            const FilePathIndexer loaded(bytes.data(), static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX)));
            indexers_[k] = loaded.GetId() < 0 ? FilePathIndexer(id, loaded.GetCapacity()) : loaded;
        }
        // Entry 0 is overwritten with the configured samples folder even when a table was loaded.
        // The table may have been stored on another machine, and records relative to entry 0 then
        // resolve below the folder used here.
        if (k == 0) {
            int index = -1;
            if (indexers_[0].GetCount() == 0)
                indexers_[0].AddPath(names_.samplesFolder, index, -1);
            else
                indexers_[0].SetPath(0, names_.samplesFolder, -1);
        }
    }
}

// Tables first, then the records that are resolved against them.
void SamplesManager::ReloadFromParameters()
{
    LoadIndexers();
    for (const int32_t id : sampleIds_) ApplyAndNotify(id);
}

void SamplesManager::OnParamChanged(uint32_t id, const ParamValue*, uint32_t)
{
    const auto sampleId = static_cast<int32_t>(id);
    // The manager's own record writes are applied here too. That does not go round in circles,
    // because ApplyAndNotify does not store the record.
    if (SampleIndex(sampleId) >= 0) {
        ApplyAndNotify(sampleId);
        return;
    }
    // A folder table set from outside (a preset or the host's state, often before
    // the records that use it) is taken at once: a record applied next must resolve
    // against it, and its write-back must not put the previous table over it.
    if (std::find(indexerIds_.begin(), indexerIds_.end(), sampleId) != indexerIds_.end()) {
        // A table the manager has just written is already in memory, and reloading in the middle
        // of a chain would mix new tables with old ones.
        if (!updating_) LoadIndexers();
        return;
    }
    const auto at = std::find(processorPathIds_.begin(), processorPathIds_.end(), sampleId);
    // A path that the manager wrote itself needs no record made from it.
    if (updating_ || at == processorPathIds_.end()) return;
    const size_t k = static_cast<size_t>(at - processorPathIds_.begin());
    if (k >= sampleIds_.size()) return;
    // An empty path is what the manager itself writes when a record cannot be
    // used: coming back, it must not wipe that record.
    std::string text = ReadText(sampleId);
    if (text.empty()) return;
    // Held over the whole exchange, so table and path writes that come back are not handled as
    // outside changes.
    updating_ = true;
    const bool relative = !fs::path(plat::ToNativeSeparators(text)).is_absolute();
    // A relative path from outside is taken as lying below the samples folder.
    if (relative) text = names_.samplesFolder + "/" + text;
    std::string resolved;
    // If the current record already leads to this file, it is kept and nothing is written.
    // Otherwise a new record is made, and the full path is sent back just for a relative text,
    // since an absolute one is already in the parameter.
    if (ResolveSamplePath(GetAudioSample(sampleIds_[k]), resolved) != kSampleInPlace ||
        FilePathIndexer::NormalizePath(resolved) != FilePathIndexer::NormalizePath(text))
        SetSampleFile(text, sampleIds_[k], relative);
    updating_ = false;
}

// Resolves the records again and reports their status without writing any parameter, so it can
// show files that have vanished or come back since.
void SamplesManager::CheckSamples()
{
    for (const int32_t id : sampleIds_) {
        std::string path;
        const int status = ResolveSamplePath(GetAudioSample(id), path);
        Notify(id, status, path);
    }
}

} // namespace WrapperLib
} // namespace Norvak
