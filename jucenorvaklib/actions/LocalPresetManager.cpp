/*
 * Saves the parameters of a target to an XML preset file and restores them from one, working on a
 * Factory and a User folder. A preset is addressed by one index that runs through the Factory
 * entries first and the User entries after them, so an index holds good only until the lists are
 * read again. Loading and saving both begin with InitParamIdsFromTarget, which fills paramList,
 * the working list that gives each value in a file its parameter by position. Failures return
 * false or an empty text and leave a code in lastError for GetErrorText. The name of the preset in
 * use is kept in a data parameter of the target, and changes of it reach the linked GuiHandler
 * through UpdateViewFromModel.
 */
#include "LocalPresetManager.h"

#include "AtomicFile.h"
#include "Base64.h"
#include "DeclarativeUI/AliasMaps.h"
#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Exception.h"
#include "Log.h"
#include "MethodLog.h"
#include "NumberText.h"
#include "PathTools.h"
#include "Resources.h"
#include "platform/Platform.h"
#include "xml_tools.h"

#include <rapidxml_print.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
namespace fs = std::filesystem;

namespace {

constexpr const char* kClass = "Norvak::JuceNorvakLib::LocalPresetManager::";

// The method argument is an ordinary expression appended to kClass, so a variable works as well as
// a literal; WritePresetFile relies on this.
#define LOCAL_PRESET_LOG(method, ...) \
    NORVAK_METHOD_LOG(LocalPresetManager::kLogCategory, CLog::eError, std::string(kClass) + (method), __VA_ARGS__)

// "%f" of a float, whatever the process locale.
std::string SixDecimals(float value)
{
    // Large enough for the longest finite float: a sign, 39 digits, the point and 6 decimals make
    // 47 characters.
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, static_cast<double>(value),
        std::chars_format::fixed, 6);
    // to_chars writes no terminating zero, so the text is built from the range up to end. 0.5
    // gives "0.500000".
    return ec == std::errc() ? std::string(text, end) : std::string("0.000000");
}

bool IsDirectory(const fs::path& path)
{
    // The error_code overload answers false for a missing or unreachable path instead of throwing.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A folder that can take new files (it is created when missing).
bool IsWritableFolder(const std::string& folder)
{
    std::error_code ec;
    // The outcome is not read from ec: the test below decides, and it covers a folder that was
    // already there as well as one that could not be created.
    fs::create_directories(folder, ec);
    // Adding a file to a folder takes both write and search permission on it, hence the two flags.
    return IsDirectory(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The User folder of the same layout under the per-user data folder.
std::string PerUserFolder(const std::string& path)
{
    const std::string data = plat::GetKnownFolder(plat::KnownFolder::UserData);
    // An empty result means there is no per-user folder; SetPresetFolder tests for it before use.
    if (data.empty())
        return {};
    std::string product = Resources::GetInstance()->GetProductName();
    if (product.empty())
        product = "Norvak";
    return data + "/Norvak/" + product + "/resources/" + path + "/User/";
}

// A resolved form of the path for the containment check (the path itself when it
// cannot be resolved).
fs::path Resolved(const fs::path& path)
{
    // weakly_canonical follows links in the part of the path that exists and accepts a missing
    // tail, so two spellings of one folder compare equal.
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

// Compares the folders name by name rather than as text, so "/p/User2/a" is not taken to be under
// "/p/User". The parent of the file is resolved but not the file itself, which means a link in
// last place counts by where the link lies, not by what it points to. Files in deeper subfolders
// count as under the folder too.
bool IsUnder(const fs::path& file, const fs::path& folder)
{
    const fs::path base = Resolved(folder);
    const fs::path parent = Resolved(file.parent_path());
    auto b = base.begin(), p = parent.begin();
    for (; b != base.end(); ++b, ++p) {
        if (b->empty())
            continue; // the trailing separator of a folder
        if (p == parent.end() || *b != *p)
            return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- handler link

LocalPresetManager::GuiHandler::~GuiHandler()
{
    // The link is held on both sides, so whichever object is destroyed first clears the pointer of
    // the other. The handler test leaves a manager alone that has since been linked to another
    // handler.
    if (localPresetManager && localPresetManager->handler == this)
        localPresetManager->handler = nullptr;
    localPresetManager = nullptr;
}

// ---------------------------------------------------------------- creation

LocalPresetManager* LocalPresetManager::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    // Reads the blocks first, because the constructor needs the complete list of parameter ids.
    // The path, the handler and the other settings follow on the finished object.
    UIBuilderContext& context = builder.GetContext();
    std::vector<std::vector<TargetEntry>> targetList;
    std::vector<int32_t> nameParams;
    std::vector<int32_t> allIds;

    const auto resolve = [&](const std::string& text) {
        bool internal = false;
        // -1 stands for "no parameter" here and in the name parameter list.
        return context.paramIdResolver ? context.paramIdResolver(title, text, internal) : -1;
    };
    const auto parseBlock = [&](XmlNode* block) {
        // Every block adds one entry to targetList and one to nameParams, even without a name
        // parameter, so the position of a block is its target number in both lists.
        targetList.emplace_back();
        const std::string nameParam = GetStringAttribute("preset-name-param", block, nullptr, "", context);
        if (!nameParam.empty()) {
            const int32_t id = resolve(nameParam);
            allIds.push_back(id);
            nameParams.push_back(id);
        } else {
            nameParams.push_back(-1);
        }
        for (XmlNode* controlled = block->first_node("controlled"); controlled;
             controlled = controlled->next_sibling("controlled")) {
            const std::string name = GetStringAttribute("name", controlled, nullptr, "", context);
            const std::string param = GetStringAttribute("param", controlled, nullptr, "", context);
            if (!name.empty() && !param.empty())
                NORVAK_THROW(title + ": controlled can't have both 'name' and 'param' attribute.");
            if (name.empty() && param.empty())
                NORVAK_THROW(title + ": controlled requires either 'name' or 'param' attribute.");
            if (!name.empty()) {
                IViewControlled* view = nullptr;
                // The component tree is searched first and the registered listeners second. A name
                // found in neither, or one that is not an IViewControlled, is left out of the
                // target without an error.
                if (SmartComponent* root = builder.GetRoot())
                    view = dynamic_cast<IViewControlled*>(root->GetChild(name, true));
                if (!view)
                    view = dynamic_cast<IViewControlled*>(builder.GetComponentListener(name));
                if (!view)
                    continue;
                // The view itself is stored, and its bindings are asked for again at each load or
                // save. The ids collected below serve the constructor only.
                targetList.back().push_back({view, -1});
                for (size_t i = 0; i < view->GetBindingCount(); ++i)
                    allIds.push_back(view->GetParamIdFromIdx(static_cast<int>(i)));
            } else {
                const int32_t id = resolve(param);
                allIds.push_back(id);
                targetList.back().push_back({nullptr, id});
            }
        }
    };
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        const std::string childName(child->name(), child->name_size());
        if (childName == "controlled-block") {
            parseBlock(child);
        } else if (childName == "array") {
            for (const AliasEntry& entry : ReplaceNodeGetListOfAliasMap(child, context.numericConstants)) {
                // The aliases of an array entry are applied before its blocks are parsed, since
                // parseBlock reads its attributes through the same context.
                ApplyAliasMap(entry.aliases, context.stringConstants);
                for (XmlNode* block = entry.node->first_node("controlled-block"); block;
                     block = block->next_sibling("controlled-block"))
                    parseBlock(block);
            }
        }
    }

    // The unique_ptr frees the manager if a later step throws, for example when the handler is not
    // found. On success the caller receives a raw pointer and owns it.
    auto manager = std::make_unique<LocalPresetManager>(title, context.generator, allIds);
    manager->SetTargets(std::move(targetList), std::move(nameParams));
    // The extension has to be set before SetPresetFolder, which lists the files at once and
    // filters them by extension.
    manager->extension = GetRequiredStringAttribute("extension", node, nullptr, context, title);
    const std::string path = GetRequiredStringAttribute("path", node, nullptr, context, title);
    manager->SetPresetFolder(StripTrailingSeparators(Resources::GetInstance()->GetResourcesFolder()), path);
    if (const XmlAttribute* show = FindAttribute("show-subfolders", node, nullptr))
        manager->showSubfolders = xml_tools::GetAttributeBool(show, title);
    const std::string handlerTitle = GetRequiredStringAttribute("handler", node, nullptr, context, title);
    SmartComponent* root = builder.GetRoot();
    auto* gui = dynamic_cast<GuiHandler*>(root ? root->GetChild(handlerTitle, true) : nullptr);
    if (!gui)
        NORVAK_THROW("Local Preset Manager : handler " + handlerTitle + " not found.");
    manager->LinkHandler(gui);
    if (const XmlAttribute* prioritary = node->first_attribute("prioritary-param"))
        manager->prioritaryBinding = ReadIntAttribute(prioritary);
    return manager.release();
}

LocalPresetManager::LocalPresetManager(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& allParamIds)
    : IViewControlled(generator, allParamIds, nullptr), ISmartComponentListener(title)
{
    // The default writer; it reports the stream state so that a failed write is noticed.
    // WritePresetFile goes through this member, so another function can take its place.
    writeContents = [](std::ostream& out, const std::string& text) {
        out << text;
        return static_cast<bool>(out);
    };
}

LocalPresetManager::~LocalPresetManager()
{
    if (handler && handler->localPresetManager == this)
        handler->localPresetManager = nullptr;
}

void LocalPresetManager::SetTargets(std::vector<std::vector<TargetEntry>> targetList, std::vector<int32_t> nameParams)
{
    targets = std::move(targetList);
    targetNameParams = std::move(nameParams);
    // Keeps one name parameter per target: missing ones become -1 and surplus ones are dropped.
    targetNameParams.resize(targets.size(), -1);
}

void LocalPresetManager::LinkHandler(GuiHandler* gui)
{
    // Keeps the link one to one. The previous handler of this manager is released first, then the
    // previous manager of the new handler; otherwise one of them would keep a pointer that its
    // partner no longer clears on destruction. A null gui just unlinks.
    if (handler && handler != gui && handler->localPresetManager == this)
        handler->localPresetManager = nullptr;
    handler = gui;
    if (gui) {
        if (gui->localPresetManager && gui->localPresetManager != this)
            gui->localPresetManager->handler = nullptr;
        gui->localPresetManager = this;
    }
}

// ---------------------------------------------------------------- folders and lists

void LocalPresetManager::SetPresetFolder(const std::string& base, const std::string& path)
{
    if (path.empty())
        NORVAK_THROW("Local Preset Manager : The preset path is empty.");
    // With base "/app" and path "Synth" the User folder is "/app/resources/Synth/User/". The
    // closing slash matters, because file paths are made by appending the entry name directly.
    presetFolder = base + "/resources/" + path + "/";
    factoryFolder = presetFolder + "Factory/";
    userFolder = presetFolder + "User/";
    // Errors are ignored here, as creation may well fail in a read-only install; the check of the
    // User folder below deals with that case.
    std::error_code ec;
    fs::create_directories(presetFolder, ec);
    fs::create_directory(factoryFolder, ec);
    if (!IsWritableFolder(userFolder)) {
        // A read-only install: the user's presets live in the per-user data folder.
        const std::string perUser = PerUserFolder(path);
        // When the per-user folder cannot be used either, userFolder keeps its first value, so
        // presets found there are still listed.
        if (!perUser.empty() && IsWritableFolder(perUser))
            userFolder = perUser;
    }
    RefreshPresetLists();
}

void LocalPresetManager::ListPresetFiles(const std::string& folder, std::vector<std::string>& list,
    const std::string& prefix) const
{
    // An error while opening or advancing ends the loop quietly, and the entries found so far stay
    // in the list.
    std::error_code ec;
    const std::string wanted = "." + extension;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec so that one entry whose status cannot be read is skipped instead of
        // ending the whole listing.
        std::error_code statError;
        if (!it->is_regular_file(statError))
            continue;
        const fs::path& file = it->path();
        if (file.extension().string() != wanted)
            continue;
        // Only the last extension is removed: with the extension "xml", "a.b.xml" gives "a.b".
        // With the prefix "Bass", a file "Deep.xml" becomes the entry "Bass/Deep", which is also
        // its relative path.
        const std::string stem = file.stem().string();
        list.push_back(prefix.empty() ? stem : prefix + "/" + stem);
    }
}

void LocalPresetManager::ListGroup(const std::string& folder, std::vector<std::string>& list) const
{
    // The order made here fixes the preset indexes. Top-level files come first, sorted by
    // character code, so "Zed" precedes "Bass/Deep".
    ListPresetFiles(folder, list, "");
    std::sort(list.begin(), list.end());
    if (!showSubfolders)
        return;
    const size_t topLevel = list.size();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        // Goes down one level only; files in deeper folders are not listed.
        if (it->is_directory(statError))
            ListPresetFiles(it->path().string(), list, it->path().filename().string());
    }
    // Sorting just the added part keeps the top-level files in front and brings the entries of one
    // subfolder together, as they share the text before the slash.
    std::sort(list.begin() + static_cast<std::ptrdiff_t>(topLevel), list.end());
}

void LocalPresetManager::RefreshPresetLists()
{
    // Any index obtained earlier may point to another preset after this call. Without a Factory
    // folder both lists stay empty, the User list included.
    factoryEntries.clear();
    userEntries.clear();
    if (!IsDirectory(factoryFolder))
        return;
    ListGroup(factoryFolder, factoryEntries);
    if (IsDirectory(userFolder))
        ListGroup(userFolder, userEntries);
}

std::string LocalPresetManager::GetPresetNameFromIdx(size_t index)
{
    // With 3 Factory and 2 User entries the valid indexes are 0 to 4, and index 4 is
    // userEntries[1].
    if (index >= factoryEntries.size() + userEntries.size()) {
        LOCAL_PRESET_LOG("GetPresetNameFromIdx", " Preset idx out of bounds.");
        lastError = kFileNotFound;
        return {};
    }
    const std::string& entry = index < factoryEntries.size() ? factoryEntries[index]
                                                             : userEntries[index - factoryEntries.size()];
    const size_t slash = entry.find('/');
    // The folder part is dropped for display, so "Bass/Deep" gives "Deep". GetPresetPathFromIdx
    // uses the full entry instead.
    return showSubfolders && slash != std::string::npos ? entry.substr(slash + 1) : entry;
}

std::string LocalPresetManager::GetPresetPathFromIdx(size_t index)
{
    if (index >= factoryEntries.size() + userEntries.size()) {
        LOCAL_PRESET_LOG("GetPresetPathFromIdx", " Preset idx out of bounds.");
        lastError = kFileNotFound;
        return {};
    }
    const bool factory = index < factoryEntries.size();
    const std::string& entry = factory ? factoryEntries[index] : userEntries[index - factoryEntries.size()];
    const std::string path = (factory ? factoryFolder : userFolder) + entry + "." + extension;
    std::error_code ec;
    // The file may have gone since the lists were read, so it is looked up again. An empty path
    // tells the callers to stop, with the reason already in lastError.
    if (!fs::is_regular_file(path, ec)) {
        lastError = kCorrupted;
        return {};
    }
    return path;
}

// ---------------------------------------------------------------- target names

std::string LocalPresetManager::GetTargetPresetName(size_t target)
{
    // A target that does not exist and one without a name parameter both give an empty name.
    if (target >= targetNameParams.size() || targetNameParams[target] == -1)
        return {};
    IParameterController* controller = GetParameterController(targetNameParams[target]);
    return controller ? controller->GetDataAsString() : std::string();
}

void LocalPresetManager::SetTargetPresetName(size_t target, const std::string& name)
{
    if (target >= targetNameParams.size() || targetNameParams[target] == -1)
        return;
    const int32_t id = targetNameParams[target];
    IParameterController* controller = GetParameterController(id);
    if (!controller)
        return;
    std::vector<uint8_t> bytes(name.begin(), name.end());
    // The data parameter has a fixed size: with 8 bytes, a name of 5 is followed by 3 zeros and
    // one of 10 loses its last 2.
    bytes.resize(controller->GetData().size, 0);
    SetData(id, {bytes.data(), static_cast<uint32_t>(bytes.size())}, false);
}

void LocalPresetManager::UpdateViewFromModel(int32_t paramId)
{
    // -1 must be turned away before the search, because it would match the first target that has
    // no name parameter.
    if (!handler || paramId == -1)
        return;
    const auto it = std::find(targetNameParams.begin(), targetNameParams.end(), paramId);
    if (it == targetNameParams.end())
        return;
    IParameterController* controller = GetParameterController(paramId);
    handler->OnPresetNameChanged(static_cast<int>(it - targetNameParams.begin()),
        controller ? controller->GetDataAsString() : std::string());
}

// ---------------------------------------------------------------- parameter list

void LocalPresetManager::AppendParamIds(const TargetEntry& entry)
{
    if (!entry.view) {
        paramList.push_back(entry.paramId);
        return;
    }
    for (size_t i = 0; i < entry.view->GetBindingCount(); ++i) {
        const int32_t id = entry.view->GetParamIdFromIdx(static_cast<int>(i));
        // prioritaryBinding is a position within a view, and that parameter goes to the front so
        // that LoadPreset sets it before the others. With views bound to (10, 11) and (20, 21) and
        // the value 1, the list becomes 21, 11, 10, 20: the last view comes first.
        if (static_cast<int32_t>(i) == prioritaryBinding)
            paramList.insert(paramList.begin(), id);
        else
            paramList.push_back(id);
    }
}

bool LocalPresetManager::InitParamIdsFromTarget(size_t target)
{
    // On success paramList is filled and the caller clears it when done. Files hold values without
    // ids, so reordering the controlled entries of a target would give the values of existing
    // files to other parameters.
    if (target >= targets.size()) {
        LOCAL_PRESET_LOG("InitParamIdsFromTarget", " Trying to set param ids from an out of bounds target");
        lastError = kBadTarget;
        return false;
    }
    paramList.clear();
    for (const TargetEntry& entry : targets[target])
        AppendParamIds(entry);
    // The same filter runs for saving and loading. IsSetModified has to answer alike both times,
    // or the positions in the file no longer match the list.
    paramList.erase(std::remove_if(paramList.begin(), paramList.end(),
                        [this](int32_t id) {
                            IParameterController* controller = GetParameterController(id);
                            if (!controller)
                                return true;
                            const auto* storage = dynamic_cast<const ILocalPresetStorage*>(controller);
                            return storage && !storage->IsSetModified();
                        }),
        paramList.end());
    return true;
}

// ---------------------------------------------------------------- files

rapidxml::xml_node<char>* LocalPresetManager::OpenPreset(const std::string& path,
    rapidxml::xml_document<char>& document, std::string& text)
{
    // lastError is left alone here, since GetPresetPathFromIdx has already stored why the path is
    // empty.
    if (path.empty()) {
        LOCAL_PRESET_LOG("OpenPreset", " OpenPreset : specified path is empty.");
        return nullptr;
    }
    const auto fail = [&] {
        LOCAL_PRESET_LOG("OpenPreset", " Error on opening XML file (", path, ")");
        lastError = kCannotOpen;
        document.clear();
        return nullptr;
    };
    std::error_code ec;
    // The size is checked before reading, so an oversized file is never brought into memory.
    const auto size = fs::file_size(path, ec);
    if (ec || size == 0 || size > static_cast<uintmax_t>(kMaxFileBytes))
        return fail();
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return fail();
    if (text.empty())
        return fail();
    // rapidxml needs a terminating zero and parses in place: it changes text, and the nodes point
    // into it. The caller therefore owns both text and document and must keep them unchanged while
    // it uses the root.
    text.push_back('\0');
    try {
        document.parse<0>(text.data());
    } catch (const std::exception&) {
        return fail();
    }
    rapidxml::xml_node<char>* root = document.first_node(xml_tools::kRootNodeName);
    if (!root)
        return fail();
    return root;
}

bool LocalPresetManager::IsPresetValid(const rapidxml::xml_node<char>* root)
{
    const auto invalid = [this](const char* message) {
        LOCAL_PRESET_LOG("IsPresetValid", message);
        lastError = kCorrupted;
        return false;
    };
    const rapidxml::xml_node<char>* size = root ? root->first_node("size") : nullptr;
    if (!size)
        return invalid(" Invalid preset : no size node found.");
    const XmlAttribute* count = size->first_attribute("nb-params");
    if (!count)
        return invalid(" Invalid preset : invalid size node format.");
    // Read wide and checked: a count that does not fit is not the number of elements.
    long long declared = -1;
    if (!ParseLeadingNumber(AttributeText(count), declared))
        declared = -1;
    long long params = 0;
    for (auto* param = root->first_node("param"); param; param = param->next_sibling("param"))
        ++params;
    // A count that cannot be read stays -1, which no number of nodes equals. A file that declares
    // 3 parameters but holds 2 is refused.
    if (declared != params)
        return invalid(" Invalid preset : inconsistent nb of param between size node and param nodes.");
    return true;
}

bool LocalPresetManager::IsFactory(const rapidxml::xml_node<char>* root)
{
    const rapidxml::xml_node<char>* protection = root ? root->first_node("protection") : nullptr;
    const XmlAttribute* flag = protection ? protection->first_attribute("flag") : nullptr;
    // A missing root, node or flag counts as User, so a file that cannot be parsed does not pass
    // for a factory preset.
    if (!flag)
        return false;
    const std::string value = AttributeText(flag);
    if (value == "Factory")
        return true;
    if (value != "User")
        LOCAL_PRESET_LOG("IsFactory", " Unkonwn protection flag. Set to User by default");
    return false;
}

bool LocalPresetManager::LoadPreset(size_t index, size_t target)
{
    lastError = kNoError;
    // Works in two passes: all values are read before the first parameter is set, so a file
    // refused on the way leaves the target as it was.
    if (!InitParamIdsFromTarget(target))
        return false;
    rapidxml::xml_document<char> document;
    std::string text;
    rapidxml::xml_node<char>* root = OpenPreset(GetPresetPathFromIdx(index), document, text);
    if (!root || !IsPresetValid(root)) {
        paramList.clear();
        return false;
    }
    std::vector<std::string> values;
    for (auto* param = root->first_node("param"); param; param = param->next_sibling("param")) {
        // More values than parameters is an error, but fewer are accepted: with 3 values for 5
        // parameters the first 3 are set and the last 2 keep their value.
        if (values.size() == paramList.size()) {
            LOCAL_PRESET_LOG("LoadPreset", " Error while reading preset (idx = ", values.size(), ")");
            lastError = kCannotRead;
            paramList.clear();
            return false;
        }
        const XmlAttribute* value = param->first_attribute("value");
        if (!value) {
            lastError = kCannotRead;
            paramList.clear();
            return false;
        }
        values.push_back(AttributeText(value));
    }
    for (size_t j = 0; j < values.size(); ++j) {
        const int32_t id = paramList[j];
        IParameterController* controller = GetParameterController(id);
        if (!controller)
            continue;
        if (controller->IsData()) {
            const uint32_t size = controller->GetData().size;
            std::vector<uint8_t> bytes;
            bytes.reserve(size);
            if (!Base64::Decode(values[j], bytes)) {
                // Half-decoded bytes would be a corrupted value: keep the current one.
                LOCAL_PRESET_LOG("LoadPreset", " Error while reading preset (bad data for param index ", j,
                    " - name ", controller->GetName(), ")");
                continue;
            }
            // Fits the decoded bytes to the present size of the parameter: shorter data is filled
            // with zeros, longer data is cut.
            bytes.resize(size, 0);
            SetData(id, {bytes.data(), size}, false);
        } else {
            float value = 0.0f;
            if (!ParseLeadingNumber(values[j], value))
                value = 0.0f; // as the C library reads a text without a number
            // Tested before the clamp, because NaN fails both comparisons of std::clamp and would
            // come through unchanged. A finite 1.5 is simply limited to 1.
            if (!std::isfinite(value)) {
                LOCAL_PRESET_LOG("LoadPreset", " Error while reading preset (value ", values[j],
                    " not finite for param index ", j, " - name ", controller->GetName(), ")");
                continue;
            }
            SetValueNormalized(id, std::clamp(value, 0.0f, 1.0f), false);
        }
    }
    paramList.clear();
    // The name changes only after the values were applied, so a refused load keeps the former
    // name.
    SetTargetPresetName(target, GetPresetNameFromIdx(index));
    return true;
}

bool LocalPresetManager::IsValidPresetName(const std::string& name)
{
    return IsUsablePresetFileName(name);
}

bool LocalPresetManager::SavePreset(const std::string& name, size_t target, bool checkExisting)
{
    lastError = kNoError;
    // The name becomes part of a path below, so it has to be checked before anything else is done
    // with it.
    if (!IsValidPresetName(name)) {
        LOCAL_PRESET_LOG("SavePreset", " Invalid preset name (", name.size(), " bytes).");
        lastError = kCannotCreate;
        return false;
    }
    if (!InitParamIdsFromTarget(target))
        return false;
    std::error_code ec;
    // Brings the folder back if it was removed after SetPresetFolder ran; when it exists already,
    // nothing happens.
    fs::create_directory(userFolder, ec);
    const std::string path = userFolder + name + "." + extension;
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // an existing preset.
    if (checkExisting && fs::exists(fs::symlink_status(path, ec))) {
        lastError = kAlreadyExisting;
        paramList.clear();
        return false;
    }
    if (!WritePresetFile(path)) {
        paramList.clear();
        return false;
    }
    paramList.clear();
    // The new file may shift the indexes of other User presets, which is why the target is given
    // the name and not an index.
    RefreshPresetLists();
    SetTargetPresetName(target, name);
    return true;
}

bool LocalPresetManager::WritePresetFile(const std::string& path)
{
    // Writes the parameters in paramList, which the caller must have filled. OverwritePreset comes
    // through here too, so its failures are also logged under this method name.
    const char* method = "SavePreset";
    try {
        rapidxml::xml_document<char> document;
        rapidxml::xml_node<char>* root = xml_tools::CreateDocument(&document);
        if (!root) {
            LOCAL_PRESET_LOG(method, " Error on creating XML document.");
            lastError = kCannotCreate;
            return false;
        }
        xml_tools::CreateAttribute(&document, xml_tools::CreateNode(&document, "protection", root), "flag", "User");
        // The loop below adds exactly one node per id, which makes this count pass the check in
        // IsPresetValid.
        xml_tools::CreateAttribute(&document, xml_tools::CreateNode(&document, "size", root), "nb-params",
            std::to_string(paramList.size()));
        for (const int32_t id : paramList) {
            IParameterController* controller = GetParameterController(id);
            std::string value;
            if (controller && controller->IsData()) {
                const ParamData data = controller->GetData();
                value = Base64::Encode(static_cast<const uint8_t*>(data.data), data.data ? data.size : 0);
            } else {
                // A parameter without a controller is written as "0.000000" rather than skipped,
                // since a gap would move all later values by one position.
                value = SixDecimals(controller ? controller->GetValueNormalized() : 0.0f);
            }
            xml_tools::CreateAttribute(&document, xml_tools::CreateNode(&document, "param", root), "value", value);
        }
        std::string printed;
        rapidxml::print(std::back_inserter(printed), document);
        // The whole text exists in memory before the file is touched, so an exception while
        // building or printing it does not affect an existing preset. An empty writeContents
        // counts as a failed write.
        const bool written = WriteFileAtomically(
            path,
            [&](std::ostream& out) { return writeContents && writeContents(out, printed); }, 0644);
        if (!written) {
            LOCAL_PRESET_LOG(method, " Failed to save preset ", path);
            lastError = kCannotCreate;
            return false;
        }
    } catch (const std::exception& e) {
        LOCAL_PRESET_LOG(method, "[XML] Error on write preset file ", path, " : ", e.what());
        lastError = kCannotWrite;
        return false;
    } catch (...) {
        LOCAL_PRESET_LOG(method, "[XML] Error on write preset file ", path);
        lastError = kCannotWrite;
        return false;
    }
    return true;
}

bool LocalPresetManager::OverwritePreset(size_t index, size_t target)
{
    lastError = kNoError;
    if (!InitParamIdsFromTarget(target))
        return false;
    const std::string path = GetPresetPathFromIdx(index);
    // The index decides here, not the flag in the file. An empty path keeps the error code set by
    // GetPresetPathFromIdx.
    if (path.empty() || index < factoryEntries.size()) {
        if (!path.empty())
            lastError = kCorrupted; // a factory file is never written
        paramList.clear();
        return false;
    }
    const bool written = WritePresetFile(path);
    paramList.clear();
    if (!written)
        return false;
    // The name is fetched before the lists are read again, because the index could stand for
    // another preset afterwards.
    const std::string name = GetPresetNameFromIdx(index);
    RefreshPresetLists();
    SetTargetPresetName(target, name);
    return true;
}

bool LocalPresetManager::IsInsidePresetFolders(const std::string& path) const
{
    return IsUnder(path, factoryFolder) || IsUnder(path, userFolder);
}

bool LocalPresetManager::DeletePreset(size_t index)
{
    lastError = kNoError;
    const std::string path = GetPresetPathFromIdx(index);
    if (path.empty())
        return false;
    {
        rapidxml::xml_document<char> document;
        std::string text;
        // The protection flag inside the file decides, not the folder it lies in. A file that
        // cannot be opened as a preset counts as User and goes on to the checks below. The braces
        // release the document and its text before the file is removed.
        const bool factory = IsFactory(OpenPreset(path, document, text));
        if (factory) {
            lastError = kFactoryDelete;
            return false;
        }
    }
    std::error_code ec;
    // GetPresetPathFromIdx follows links, but this status does not: a link is not a regular file
    // and is refused here, even if it leads to a valid preset.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status) || !IsInsidePresetFolders(path)) {
        LOCAL_PRESET_LOG("DeletePreset", " Refused to delete ", path, " : not a preset file of this manager.");
        lastError = kCorrupted;
        return false;
    }
    // remove also answers false when the file has vanished in the meantime, so that case is
    // reported as a failure too.
    if (!fs::remove(path, ec)) {
        LOCAL_PRESET_LOG("DeletePreset", " Could not delete ", path);
        lastError = kCorrupted;
        return false;
    }
    // Later presets move down by one: after deleting index 3, the former 4 is 3. Callers must not
    // go on using an index they kept.
    RefreshPresetLists();
    return true;
}

std::string LocalPresetManager::GetErrorText(int32_t code)
{
    switch (code) {
    case kNoError: return "No error.";
    case kBadTarget: return "Could not load/save parameters.";
    case kFileNotFound: return "File not found.";
    case kCannotOpen: return "Could not open file.";
    case kCorrupted: return "Corrupted file.";
    case kCannotRead: return "Could not read file.";
    case kAlreadyExisting: return "Preset already existing. Please choose another name.";
    case kCannotCreate: return "Could not create file.";
    case kCannotWrite: return "Could not write in file.";
    case kFactoryDelete: return "Removing factory presets is not allowed.";
    // An unknown code gives an empty text, so a new error code needs its own line here to be
    // shown.
    default: return {};
    }
}

std::string LocalPresetManager::GetErrorText() const
{
    // Loading, saving, overwriting and deleting reset lastError when they start, so this is to be
    // read after a failure and before the next of these calls.
    return GetErrorText(lastError);
}

} // namespace Norvak::JuceNorvakLib
