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
#include <system_error>

namespace Norvak {
namespace WrapperLib {

namespace {

std::string Trimmed(std::string folder)
{
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string Required(const xml_tools::Node* node, const char* attribute, const std::string& tag)
{
    const xml_tools::Attribute* a = node->first_attribute(attribute);
    if (!a) NORVAK_THROW(std::string("[SAMPLES MANAGER] missing ") + attribute + " for " + tag);
    return AttributeText(a);
}

namespace fs = std::filesystem;

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool AcceptedExtension(const fs::path& path, const std::vector<std::string>& extensions)
{
    const std::string ext = Lower(path.extension().string());
    return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& e) { return Lower(e) == ext; });
}

// A relative name that stays below its folder: not absolute, no "..", no empty
// or "." part.
bool CleanRelative(const fs::path& name)
{
    if (name.empty() || name.is_absolute() || name.has_root_name() || name.has_root_directory()) return false;
    return std::none_of(name.begin(), name.end(), [](const fs::path& part) {
        const std::string p = part.string();
        return p.empty() || p == "." || p == "..";
    });
}

// Whether `target`, links followed, is still inside `folder` (itself resolved).
bool ResolvesInside(const fs::path& target, const fs::path& folder)
{
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return false;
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
        const bool keep = std::isalnum(u) || std::string(" ._-()&'").find(c) != std::string::npos;
        out += keep && u < 0x80 ? c : '_';
    }
    while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(out.begin());
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out.empty() ? "Imported" : out;
}

// A regular file holding exactly `bytes`; the sizes are compared first.
bool SameContent(const fs::path& file, const std::string& bytes)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) != bytes.size() || ec) return false;
    std::ifstream in(file, std::ios::binary);
    std::string content(bytes.size(), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return in.gcount() == static_cast<std::streamsize>(bytes.size()) && content == bytes;
}

bool Exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string Generic(const std::string& path) { return fs::path(FilePathIndexer::NormalizePath(path)).generic_string(); }

} // namespace

std::string SamplesManager::MakeIndexedFileName(const std::string& path, int n)
{
    const fs::path p(path);
    const std::string stem = p.stem().string();
    const std::string indexed = stem + "_" + std::to_string(n) + p.extension().string();
    return (p.parent_path() / indexed).string();
}

void SamplesManager::ConvertPresetSamples(JuceNorvakLib::PresetData& preset,
    std::vector<JuceNorvakLib::FileToExport>& files, const SampleParameterNames& names, const std::string& prefix)
{
    for (const std::string& name : names.samples) {
        const auto value = preset.dataValues.find(prefix + name);
        if (value == preset.dataValues.end()) continue;
        AudioSample record = DeserializeAudioSample(value->second);
        const std::string path(record.path);
        if (path.empty()) continue;
        const fs::path given(plat::ToNativeSeparators(path));
        fs::path source, destination;
        if (given.is_absolute()) {
            source = given;
            destination = fs::path(preset.id.factory ? "Factory" : "User") / given.filename();
        } else {
            source = fs::path(names.samplesFolder) / given;
            destination = given.lexically_normal();
        }
        std::error_code ec;
        if (!CleanRelative(destination) || !fs::is_regular_file(source, ec) ||
            !AcceptedExtension(source, names.extensions)) {
            CLog::Log("internal", CLog::eError, "[SAMPLES MANAGER] sample not exported: ", source.string());
            continue;
        }
        record.SetPath(destination.generic_string());
        record.indexerId = 0;
        value->second = SerializeAudioSample(record);
        files.push_back({source.string(), destination.generic_string()});
    }
}

void SamplesManager::ImportSamplesFromArchive(JuceNorvakLib::PresetData& preset,
    std::vector<JuceNorvakLib::FileToImport>& imported, const SampleParameterNames& names, const std::string& prefix)
{
    const fs::path folder(names.samplesFolder);
    for (const std::string& name : names.samples) {
        const auto value = preset.dataValues.find(prefix + name);
        if (value == preset.dataValues.end()) continue;
        AudioSample record = DeserializeAudioSample(value->second);
        const std::string path = Generic(record.path);
        if (path.empty() || std::string(record.path).empty()) continue;
        const auto file = std::find_if(imported.begin(), imported.end(),
            [&](const JuceNorvakLib::FileToImport& f) { return Generic(f.path) == path; });
        if (file == imported.end()) {
            CLog::Log("internal", CLog::eError, "Couldn't find sample file ", path, " in imported archive.");
            continue;
        }
        const fs::path relative(path);
        if (!CleanRelative(relative) || !AcceptedExtension(relative, names.extensions)) {
            CLog::Log("internal", CLog::eError, "[SAMPLES MANAGER] sample file refused: ", file->path);
            imported.erase(file);
            continue;
        }
        auto place = [&](const fs::path& target) {
            if (!ResolvesInside(target, folder)) return false;
            record.SetPath(target.lexically_relative(folder).generic_string());
            record.indexerId = 0;
            value->second = SerializeAudioSample(record);
            return true;
        };
        fs::path target = folder / relative;
        if (!Exists(target)) {
            fs::path chosen = target;
            if (!relative.parent_path().has_parent_path())
                chosen = folder / relative.parent_path() / CleanFolderName(preset.id.pack) / relative.filename();
            if (!place(chosen)) {
                CLog::Log("internal", CLog::eError, "[SAMPLES MANAGER] sample file refused: ", file->path);
                imported.erase(file);
                continue;
            }
            target = chosen;
            if (!Exists(target)) {
                file->path = target.string();
                continue;
            }
        }
        // A file of that name is there: the same bytes are used as they are, a
        // different file goes under the first free indexed name.
        for (int n = 0;; ++n) {
            const fs::path candidate = n == 0 ? target : fs::path(MakeIndexedFileName(target.string(), n));
            if (!place(candidate)) {
                CLog::Log("internal", CLog::eError, "[SAMPLES MANAGER] sample file refused: ", file->path);
                imported.erase(file);
                break;
            }
            if (SameContent(candidate, file->content)) {
                imported.erase(file);
                break;
            }
            if (!Exists(candidate)) {
                file->path = candidate.string();
                break;
            }
        }
    }
}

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
            names.indexers.push_back(Required(child, "param", tag));
            if (const xml_tools::Attribute* ext = child->first_attribute("extension"); ext && names.extension.empty()) {
                const std::string list = AttributeText(ext);
                names.extension = list.substr(0, list.find(';'));
                for (size_t at = 0; at <= list.size();) {
                    const size_t end = std::min(list.find(';', at), list.size());
                    if (end > at) names.extensions.push_back(list.substr(at, end - at));
                    at = end + 1;
                }
            }
        } else if (tag == "sample") {
            names.samples.push_back(Required(child, "param", tag));
            names.processorPaths.push_back(Required(child, "processor_param", tag));
        } else {
            NORVAK_THROW("[SAMPLES MANAGER] unknown tag name" + tag);
        }
    }
    if (names.extension.empty()) names.extension = ".wav";
    if (names.extensions.empty()) names.extensions.push_back(names.extension);
    return names;
}

std::unique_ptr<SamplesManager> SamplesManager::Create(const xml_tools::Node* element, const ParamIdByName& idByName,
    const std::string& resourcesFolder)
{
    SampleParameterNames names = ReadConfiguration(element, resourcesFolder);
    for (const auto* list : {&names.samples, &names.processorPaths, &names.indexers})
        for (const std::string& name : *list)
            if (idByName(name) == 0xFFFFFFFFu) NORVAK_THROW("[SAMPLES MANAGER] unknown parameter " + name);
    std::vector<int32_t> samples, paths;
    for (const std::string& name : names.samples) samples.push_back(static_cast<int32_t>(idByName(name)));
    for (const std::string& name : names.processorPaths) paths.push_back(static_cast<int32_t>(idByName(name)));
    return std::make_unique<SamplesManager>(std::move(names), std::move(samples), std::move(paths));
}

void SamplesManager::AddListener(IListener* listener)
{
    if (listener) listeners_.insert(listener);
}

void SamplesManager::RemoveListener(IListener* listener)
{
    listeners_.erase(listener);
}

int SamplesManager::FileStatus(const std::string& path) const
{
    if (path.empty()) return kNoSample;
    std::error_code error;
    const std::filesystem::path file(path);
    if (!std::filesystem::exists(file, error)) return 6;
    const std::string extension = file.extension().string();
    if (!std::filesystem::is_regular_file(file, error) ||
        std::find(names_.extensions.begin(), names_.extensions.end(), extension) == names_.extensions.end())
        return 7;
    return kSampleInPlace;
}

void SamplesManager::SetSampleFile(const std::string& path, int32_t sampleParamId, bool sendToProcessor)
{
    const auto at = std::find(sampleIds_.begin(), sampleIds_.end(), sampleParamId);
    if (at == sampleIds_.end()) {
        CLog::Log("internal", CLog::eError, "[SAMPLES MANAGER] not a sample parameter: ", sampleParamId);
        return;
    }
    const size_t k = static_cast<size_t>(at - sampleIds_.begin());
    AudioSample record;
    record.SetPath(path);
    record.indexerId = 0;
    record.fileIndex = -1;
    if (writer_) {
        writer_(static_cast<uint32_t>(sampleParamId), SerializeAudioSample(record));
        if (sendToProcessor && k < processorPathIds_.size())
            writer_(static_cast<uint32_t>(processorPathIds_[k]), path.substr(0, std::min<size_t>(path.size(), 260)));
    }
    const int status = FileStatus(path);
    const std::set<IListener*> listeners = listeners_; // a listener may leave while told
    for (IListener* listener : listeners)
        if (listeners_.count(listener)) listener->SampleStatusChanged(sampleParamId, status, path);
}

void SamplesManager::CheckSamples()
{
    if (!reader_) return;
    for (const int32_t id : sampleIds_) {
        std::string bytes;
        if (!reader_(static_cast<uint32_t>(id), bytes)) continue;
        const AudioSample record = DeserializeAudioSample(bytes);
        const std::string path(record.path, strnlen(record.path, static_cast<size_t>(std::min<uint64_t>(record.pathLength, 255))));
        const int status = FileStatus(path);
        const std::set<IListener*> listeners = listeners_;
        for (IListener* listener : listeners)
            if (listeners_.count(listener)) listener->SampleStatusChanged(id, status, path);
    }
}

} // namespace WrapperLib
} // namespace Norvak
