// The controller's parameter actions (the actions file of each slot), the user-sample
// configuration they carry, the sample hooks of preset export and import, and the
// start-up check of the instrument names in the slot choices.
#include "vst3/BaseController.h"

#include "Exception.h"
#include "Log.h"
#include "Preset/InstrumentCatalogue.h"
#include "Resources.h"
#include "actions/ParamInfoModifier.h"
#include "actions/ParamReseter.h"

#include <filesystem>

namespace Norvak {
namespace WrapperLib {

namespace {

// What the name lookup of CreateParamActionsFromNode yields when the slot has no parameter of that
// name.
constexpr uint32_t kNoId = 0xFFFFFFFFu;

// Puts the resources folder back on every way out of a scope.
class ResourcesFolderRestorer {
public:
    // The folder is copied here, so the object has to be built before the first SetResourcesFolder
    // call of its scope.
    ResourcesFolderRestorer() : saved_(Resources::GetInstance()->GetResourcesFolder()) {}
    ~ResourcesFolderRestorer() { Resources::GetInstance()->SetResourcesFolder(saved_); }
    // A copy would put the folder back a second time, at the end of some other scope.
    ResourcesFolderRestorer(const ResourcesFolderRestorer&) = delete;
    ResourcesFolderRestorer& operator=(const ResourcesFolderRestorer&) = delete;

private:
    std::string saved_;
};

// A trailing separator does not count as a level: both "/a/b/c.xml" and "/a/b/c/" give "/a/b".
std::string Parent(const std::filesystem::path& p)
{
    const std::filesystem::path trimmed = p.has_filename() ? p : p.parent_path();
    return trimmed.parent_path().string();
}

// The resources folder of an instrument whose file is `filePath`: beside the
// product's folders, "<root>/<instrument>/resources", where <root> is three levels
// above the file's folder (or, in an installed "data" tree, the catalogue layout).
std::string InstrumentResourcesFolder(const std::string& instrument, const std::string& filePath)
{
    // For "/r/A/b/c/d/X_actions.xml", f0 is "/r/A/b/c/d" and f3 is "/r/A", so the result is
    // "/r/<instrument>/resources".
    const std::string f0 = Parent(filePath);
    const std::string f3 = Parent(Parent(Parent(f0)));
    // Here f3 is the data folder itself. "/r/A/data/b/c/d/X_actions.xml" gives f3 = "/r/A/data",
    // and two levels up lead to "/r/<instrument>/data/resources".
    if (std::filesystem::path(f3).filename() == "data")
        return Parent(Parent(f3)) + "/" + instrument + "/data/resources";
    return Parent(f3) + "/" + instrument + "/resources";
}

// A null e stands for an exception that is not a std::exception and so has no text to log.
void LogParseError(const std::string& path, const std::exception* e)
{
    if (e)
        CLog::Log("description", CLog::eError, "[XML] Error on parse file ", path, " : ", e->what());
    else
        CLog::Log("description", CLog::eError, "[XML] Error on parse file ", path);
}

// Gives the full path, or an empty string when the file is not found, which callers take as "no
// actions file". No separator is inserted, so the folder FindFile fills in has to end with one.
std::string FindResource(const std::string& file)
{
    std::string folder;
    return Resources::GetInstance()->FindFile(file, folder, false) ? folder + file : std::string();
}

} // namespace

// What one actions file yields before it is taken into a slot.
struct BaseController::ParsedActions {
    std::vector<std::unique_ptr<IParamListener>> actions;
    std::unique_ptr<SamplesManager> samplesManager;
    size_t made = 0; // actions and array repetitions so far, against the file's limit
};

// Parses the whole file into a local ParsedActions and moves the result into the slot only
// afterwards, so a file that fails halfway leaves the slot as it was. Parse errors are logged and
// rethrown for the caller to handle. Actions are appended: without ClearParamActions in between, a
// second call adds a second set.
void BaseController::CreateAndAddAllParamActions(uint32_t slot, const std::string& instrumentName)
{
    if (slot >= kSlotCount) {
        CLog::Log("internal", CLog::eError, __FILE__, ":", __LINE__,
            " [ Norvak::WrapperLib::BaseController::CreateAndAddAllParamActions ] Bad slot id ", slot);
        return;
    }
    const std::string path = slot == 0 ? actionsXml_ : FindResource(instrumentName + "_actions.xml");
    // Having no actions file is not an error; the slot just gets nothing added.
    if (path.empty()) return;
    ResourcesFolderRestorer restorer;
    // This must precede the parsing, because a samplesmanager element is created with the
    // resources folder current at that moment. Slot 0 works with the folder already set.
    if (slot > 0) Resources::GetInstance()->SetResourcesFolder(InstrumentResourcesFolder(instrumentName, path));
    ParsedActions parsed;
    try {
        ActionsDocument document;
        ReadActionsFile(path, document);
        CreateParamActionsFromNode(slot, document.root, nullptr, parsed);
    } catch (const std::exception& e) {
        LogParseError(path, &e);
        throw;
    } catch (...) {
        LogParseError(path, nullptr);
        throw;
    }
    Slot& s = slots_[slot];
    for (auto& action : parsed.actions) s.paramActions.push_back(std::move(action));
    // A file without a samplesmanager element leaves the slot's present manager in place.
    if (parsed.samplesManager) {
        s.samplesManager = std::move(parsed.samplesManager);
        // Both callbacks hold a bare this, so the manager must not outlive the controller; the
        // slot owns it.
        s.samplesManager->SetParameterWriter([this](uint32_t id, const std::string& bytes) {
            return SetInternalValue(id, bytes.size(), bytes.data(), kOriginController);
        });
        s.samplesManager->SetParameterReader([this](uint32_t id, std::string& bytes) {
            uint64_t size = 0;
            const void* data = nullptr;
            GetInternalValue(id, size, data);
            // A missing or empty value is reported as false and leaves bytes untouched.
            if (!data || size == 0) return false;
            bytes.assign(static_cast<const char*>(data), static_cast<size_t>(size));
            return true;
        });
        s.samplesManager->Attach(&actionHost_, presetManager_.get());
    }
}

// Walks the children of one node and appends what they describe to out, in file order. Array
// elements make it call itself once per alias set and actions child, so aliases is null only
// outside an array. Elements with other names are ignored.
void BaseController::CreateParamActionsFromNode(uint32_t slot, const xml_tools::Node* node, const AliasMap* aliases,
    ParsedActions& out)
{
    const ParamIdByName idByName = [this, slot](const std::string& name) {
        uint32_t index = 0;
        if (!Proxy().FindParamIndexByName(slot, name, index)) return kNoId;
        // The index found may carry the internal bit; it is stripped from the index and passed on
        // as the separate flag MakeParamId takes.
        return MakeParamId(slot, index & ~kInternalParamBit, IsInternalParamId(index));
    };
    // Called before the objects are made, so the one that would exceed the limit is never built.
    // Reaching the limit exactly is allowed.
    auto count = [&out](size_t n) {
        out.made += n;
        if (out.made > ActionsDocument::kMaxActions)
            NORVAK_THROW("Actions file makes more than " + std::to_string(ActionsDocument::kMaxActions) + " actions");
    };
    for (const xml_tools::Node* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        // rapidxml names need not end with a null character, hence the explicit length.
        const std::string name(child->name(), child->name_size());
        if (name == "array") {
            const AliasMap none;
            // The limit passed is one above what is left, so that an oversized array trips count()
            // instead of being cut short. With two left, up to three sets are asked for, and the
            // third makes count() throw. Since made never exceeds the maximum here, the
            // subtraction cannot wrap.
            const std::vector<AliasMap> sets = ExpandActionsArray(child, aliases ? *aliases : none,
                ActionsDocument::kMaxActions - out.made + 1);
            count(sets.size());
            // Repetitions count as well as the actions inside them: three sets over two
            // param_reseter elements add 3 + 6 = 9.
            for (const AliasMap& set : sets)
                for (const xml_tools::Node* actions = child->first_node("actions"); actions;
                     actions = actions->next_sibling("actions"))
                    CreateParamActionsFromNode(slot, actions, &set, out);
        } else if (name == "param_info_modifier") {
            count(1);
            out.actions.push_back(ParamInfoModifier::Create(child, idByName, Proxy(), &actionHost_));
        } else if (name == "param_reseter") {
            count(1);
            ParamNameResolver resolve;
            // The resolver points at the alias set of the current repetition, which is gone once
            // the array is done, so it is valid only while the action is being created.
            if (aliases) resolve = [aliases](const std::string& n) { return SubstituteAliases(n, *aliases); };
            out.actions.push_back(ParamReseter::Create(child, idByName, Proxy(), &actionHost_, resolve));
        } else if (name == "samplesmanager") {
            // If there are several such elements, the last one wins.
            out.samplesManager = SamplesManager::Create(child, idByName, Resources::GetInstance()->GetResourcesFolder());
        }
    }
}

// Empties every slot, slot 0 included; pointers obtained from GetSamplesManager are invalid
// afterwards.
void BaseController::ClearParamActions()
{
    for (Slot& slot : slots_) {
        slot.paramActions.clear();
        slot.samplesManager.reset();
    }
}

size_t BaseController::ParamActionCount(uint32_t slot) const
{
    return slot < kSlotCount ? slots_[slot].paramActions.size() : 0;
}

// The slot keeps ownership. Null means a slot number out of range or a slot without a manager.
SamplesManager* BaseController::GetSamplesManager(uint32_t slot)
{
    return slot < kSlotCount ? slots_[slot].samplesManager.get() : nullptr;
}

// ---- user samples

bool BaseController::GetInstrumentSampleParameterNames(int64_t instrumentIndex, SampleParameterNames& out)
{
    // Loaded instruments are asked first: slot 0 for the current instrument, then the first slot
    // holding the index. Only when neither matches is the instrument's actions file read from
    // disk.
    const Slot* holder = nullptr;
    if (instrumentIndex == static_cast<int64_t>(JuceNorvakLib::GetCurrentInstrumentIndex()))
        holder = &slots_[0];
    for (const Slot& slot : slots_)
        if (!holder && slot.instrumentIndex == instrumentIndex) holder = &slot;
    if (holder) {
        // A loaded instrument without a manager has no user samples, so its file is not consulted.
        if (!holder->samplesManager) return false;
        out = holder->samplesManager->GetSampleParameterNames();
        return true;
    }
    // Index 0 is refused too; the file lookup serves 1 to kInstrumentCount - 1.
    if (instrumentIndex <= 0 || instrumentIndex >= JuceNorvakLib::kInstrumentCount) return false;
    const std::string instrument = JuceNorvakLib::GetInstrumentDisplayName(static_cast<unsigned>(instrumentIndex));
    const std::string path = FindResource(instrument + "_actions.xml");
    if (path.empty()) return false;
    ResourcesFolderRestorer restorer;
    try {
        ActionsDocument document;
        ReadActionsFile(path, document);
        // Only a samplesmanager directly under the root is found, and just its configuration is
        // read; no manager is created.
        const xml_tools::Node* element = document.root->first_node("samplesmanager");
        if (!element) return false;
        const std::string folder = InstrumentResourcesFolder(instrument, path);
        Resources::GetInstance()->SetResourcesFolder(folder);
        out = SamplesManager::ReadConfiguration(element, Resources::GetInstance()->GetResourcesFolder());
        return true;
    } catch (const std::exception& e) {
        // Unlike CreateAndAddAllParamActions, a bad file ends here as a logged false, and out
        // keeps its former content.
        LogParseError(path, &e);
    } catch (...) {
        LogParseError(path, nullptr);
    }
    return false;
}

// The parameter names come from the preset's own instrument, while the manager of slot 0 does the
// work whichever instrument that is. If either is lacking, preset and files stay unchanged.
void BaseController::AddPresetSampleFilesToExport(JuceNorvakLib::PresetData& preset,
    std::vector<JuceNorvakLib::FileToExport>& files)
{
    SampleParameterNames names;
    if (!GetInstrumentSampleParameterNames(preset.id.instrumentId, names)) return;
    if (SamplesManager* manager = slots_[0].samplesManager.get()) manager->ConvertPresetSamples(preset, files, names, {});
}

// Counterpart of AddPresetSampleFilesToExport, with the same split between the preset's names and
// slot 0's manager.
void BaseController::ImportPresetSampleFiles(JuceNorvakLib::PresetData& preset,
    std::vector<JuceNorvakLib::FileToImport>& files)
{
    SampleParameterNames names;
    if (!GetInstrumentSampleParameterNames(preset.id.instrumentId, names)) return;
    if (SamplesManager* manager = slots_[0].samplesManager.get())
        manager->ImportSamplesFromArchive(preset, files, names, {});
}

// ---- instrument names

void BaseController::CheckInstrumentIds()
{
    const int32_t first = GetWellKnownParamId(kSlotChoiceWellKnown, 0);
    // Without a slot choice parameter there is nothing to check.
    if (first == -1) return;
    // The two slot choices have consecutive ids.
    for (int32_t id : {first, first + 1}) {
        const ParamDescriptor& d = Proxy().GetDescriptor(static_cast<uint32_t>(id));
        for (size_t i = 0; i < d.mItemTexts.size(); ++i) {
            // An item without a listed processor value stands for its own position: with three
            // texts and the values {0, 5}, the items are checked as instruments 0, 5 and 2.
            const int32_t value = i < d.mDiscreteProcessorValues.size() ? d.mDiscreteProcessorValues[i]
                                                                        : static_cast<int32_t>(i);
            const std::string catalogue = JuceNorvakLib::GetInstrumentName(static_cast<unsigned>(value));
            if (catalogue == d.mItemTexts[i]) continue;
            // The first mismatch ends the check, so further ones show up only after this one is
            // corrected.
            NORVAK_THROW("Error in " + paramXml_ + ":\ninstrument id " + std::to_string(value) +
                " corresponds to name '" + catalogue + "', but the name in the param xml is '" + d.mItemTexts[i] +
                "'.\nPlease modify the param xml to match the content of InstrumentIds.\n");
        }
    }
}

} // namespace WrapperLib
} // namespace Norvak
