// The mapping model: sources, pages, names and views, and the value propagation.
#include "Params/ParamMappingMgr.h"

#include "Exception.h"
#include "Log.h"
#include "Params/IParamManager.h"
#include "Params/MappingSettings.h"
#include "Preset/InstrumentCatalogue.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Norvak {
namespace WrapperLib {

namespace {

constexpr const char* kPagesCategory = "parameters";
constexpr float kTabStep = 0.33333334f;

// The line comes in as an argument because __LINE__ in here would name this function's own line.
std::string Where(int line, const char* method)
{
    return std::string(NORVAK_SOURCE_FILE) + ":" + std::to_string(line) + " [ Norvak::WrapperLib::ParamMappingMgr::" +
        method + " ] ";
}

float Clamp01(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// The decimal number after the first `prefixLength` characters (0 when none).
int64_t NumberAfter(const std::string& text, size_t prefixLength)
{
    int64_t n = 0;
    for (size_t i = prefixLength; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        // Stops a long run of digits before it can overflow: the largest result is 10000000009,
        // which fits in 64 bits.
        if (n > 1000000000) break;
    }
    return n;
}

} // namespace

ParamMappingMgr::ParamMappingMgr()
{
    // A page's index is its slot number; the lookups use it to resolve families whose destination
    // slot is "current".
    for (int32_t k = 0; k < kSlotCount; ++k) pages[static_cast<size_t>(k)].index = k;
    baseValues.reserve(100);
}

ParamMappingMgr::ParamMappingMgr(IParamManager* controller_, const InstrumentParamDescProxy* descriptors_)
    : ParamMappingMgr()
{
    Bind(controller_, descriptors_);
}

ParamMappingMgr::~ParamMappingMgr() = default;

// Also passes the controller to the tab handler. The lookups below answer null or false while
// nothing is bound, so a manager that only reads the file works without this call.
void ParamMappingMgr::Bind(IParamManager* controller_, const InstrumentParamDescProxy* descriptors_)
{
    controller = controller_;
    descriptors = descriptors_;
    tabHandler.SetController(controller_);
}

// ---- parameter access

BaseParameter* ParamMappingMgr::Param(int32_t id) const
{
    // Turns an id into its parameter, or null. Slot and index are checked against the descriptors
    // first, so ids that come from stored data can be passed in as they are.
    if (!controller || !descriptors || id == -1) return nullptr;
    const auto uid = static_cast<uint32_t>(id);
    const uint32_t slot = SlotOfParamId(uid), index = IndexOfParamId(uid);
    if (slot >= kSlotCount) return nullptr;
    // Internal and ordinary parameters are numbered separately, each with its own count per slot.
    const uint32_t count = IsInternalParamId(uid) ? descriptors->GetInternalParamCount(slot)
                                                  : descriptors->GetVstParamCount(slot);
    if (index >= count) return nullptr;
    try {
        return controller->GetParamInterface(uid);
    } catch (const std::out_of_range&) {
        // An id the descriptors know but the controller rejects counts as absent as well.
        return nullptr;
    }
}

BaseParameter* ParamMappingMgr::WellKnown(uint32_t index) const
{
    return controller ? controller->GetWellKnownParam(index) : nullptr;
}

float ParamMappingMgr::FloatOf(int32_t id) const
{
    BaseParameter* p = Param(id);
    const ParamValue* v = p ? p->GetValue() : nullptr;
    // A missing or non-float parameter reads as 0, so a missing source adds nothing to a
    // modulation sum.
    return v && v->IsFloat() ? v->GetFloat() : 0.0f;
}

void ParamMappingMgr::SetFloat(BaseParameter* p, float value, uint32_t origin)
{
    if (p && controller) controller->SetValue(origin, p->GetId(), ParamValue(value));
}

bool ParamMappingMgr::FindInSlot(int32_t slot, const std::string& name, int32_t& id) const
{
    uint32_t index = 0;
    if (!descriptors || slot < 0 || slot >= kSlotCount ||
        !descriptors->FindParamIndexByName(static_cast<uint32_t>(slot), name, index))
        return false;
    // The index found carries the internal flag as a bit. It is taken out of the index and passed
    // separately, so that MakeParamId can build the id from its parts.
    id = static_cast<int32_t>(MakeParamId(static_cast<uint32_t>(slot), index & ~kInternalParamBit,
        (index & kInternalParamBit) != 0));
    return true;
}

const ParamMappingMgr::SourceInfo* ParamMappingMgr::Source(int32_t id) const
{
    // The pointer goes into a map, so it stays valid when other sources are added, but not after
    // Init clears the map.
    const auto it = sources.find(id);
    return it == sources.end() ? nullptr : &it->second;
}

ParamMappingMgr::MappingPage* ParamMappingMgr::PageOf(const SourceInfo& s)
{
    const int32_t slot = ResolvedSlot(s);
    // Null for a source whose fixed slot lies outside the three pages; callers treat that as
    // having no mapping.
    return slot >= 0 && slot < kSlotCount ? &pages[static_cast<size_t>(slot)] : nullptr;
}

ParamMappingMgr::FamilyMappings* ParamMappingMgr::EntryOf(const SourceInfo& s)
{
    MappingPage* page = PageOf(s);
    if (!page) return nullptr;
    // The page has an entry only after SetCurrentSlot has found mapping parameters of this family
    // in the slot.
    const auto it = page->families.find(s.family.name);
    return it == page->families.end() ? nullptr : &it->second;
}

// ---- lifecycle

void ParamMappingMgr::Init(JuceNorvakLib::IPresetManager* presetManager_, IMappingPresetContext* context)
{
    presetManager = presetManager_;
    presetContext = context;
    // Registered before the early return below, so Terminate has to follow even when there are no
    // parameters.
    if (presetManager) presetManager->AddListener(this);
    for (int32_t k = 0; k < kSlotCount; ++k) pages[static_cast<size_t>(k)].index = k;

    sources.clear();
    views.clear();
    macros.clear();
    macroNameParams.clear();
    if (!descriptors || !controller) return;
    // Sources are looked for among the ordinary parameters of slot 0 only, so a source's id equals
    // its index.
    const uint32_t vstCount = descriptors->GetVstParamCount(0);
    for (uint32_t i = 0; i < vstCount; ++i) {
        const ParamDescriptor& d = descriptors->GetDescriptor(0, i);
        if (!d.mMappable) continue;
        const std::string family = FamilyNameOf(d.mMappingParam);
        const MappingFamily* f = FindFamily(family);
        if (!f) {
            CLog::Log(kPagesCategory, CLog::eError, "Couldn't find parameter ", family, " in the list of mapped parameters.");
            // Without its family the parameter does not become a source and its changes are not
            // propagated.
            continue;
        }
        SourceInfo s;
        // A copy, so a later LoadFile does not change it, whereas FindFamily then answers from the
        // new list.
        s.family = *f;
        s.mappingParam = d.mMappingParam;
        s.amountParam = d.mAmountParam;
        s.nbMapping = d.mMappingCount;
        // The cap keeps the value positive after the cast. A slot that large fails the range check
        // in PageOf.
        s.mappedSlot = d.mMappedSlot == kNoIndex ? -1 : static_cast<int32_t>(std::min<uint32_t>(d.mMappedSlot, 1000));
        const auto id = static_cast<int32_t>(i);
        sources[id] = std::move(s);
        views[id];
        // More than one mapping is what makes a source a macro. A macro's position in this list is
        // also its index in macroNameParams and macroNames.
        if (d.mMappingCount > 1) macros.push_back(id);
    }
    const uint32_t internalCount = descriptors->GetInternalParamCount(0);
    for (uint32_t i = 0; i < internalCount; ++i) {
        const uint32_t id = MakeParamId(0, i, true);
        if (!descriptors->GetDescriptor(id).mIsMacroNameParam) continue;
        macroNameParams.push_back(static_cast<int32_t>(id));
        Listen(static_cast<int32_t>(id));
    }
    // No name parameters at all is a valid setup: each macro gets -1. Any other mismatch is logged
    // and the list cut or padded to match.
    if (macroNameParams.empty()) macroNameParams.assign(macros.size(), -1);
    if (macroNameParams.size() != macros.size()) {
        CLog::Log(kPagesCategory, CLog::eError, "There is ", macros.size(), " macro parameters, but there is ",
            macroNameParams.size(),
            " parameters to give the name of these macros. These numbers should be equal.");
        macroNameParams.resize(macros.size(), -1);
    }
    macroNames.assign(macros.size(), std::string());

    controlListened.clear();
    // Without sources the control parameters have nothing to act on, so none is listened to.
    if (sources.empty()) return;
    auto listenControl = [this](BaseParameter* p) {
        if (!p) return;
        controller->AddListener(p->GetId(), this);
        // Remembered because these ids belong to no page; Terminate removes them from this list.
        controlListened.push_back(p->GetId());
    };
    listenControl(Param(static_cast<int32_t>(kMidiAssignId)));
    for (uint32_t k : {kWellKnownMapAssignModeOn, kWellKnownMapControllerTab, kWellKnownMacroEdited,
             kWellKnownMacroAssignIndex})
        listenControl(WellKnown(k));
    // The three tab buttons have consecutive ids, starting at the well-known one.
    if (BaseParameter* tab = WellKnown(kWellKnownTabSelect1))
        for (uint32_t b = 0; b < 3; ++b) listenControl(Param(static_cast<int32_t>(tab->GetId() + b)));
}

void ParamMappingMgr::Terminate()
{
    tabHandler.Stop();
    // Unloading needs the controller to drop the listeners of each page and to clear destinations
    // stored in the pages not yet unloaded.
    for (int32_t k = 0; k < kSlotCount; ++k) UnloadSlot(k);
    if (controller)
        for (uint32_t id : controlListened) controller->RemoveListener(id, this);
    controlListened.clear();
    if (presetManager) presetManager->RemoveListener(this);
    presetManager = nullptr;
}

// Finds the source that a mapping or amount parameter of a slot belongs to, or -1. A source names
// only its first parameter; the others follow from its mapping count.
int32_t ParamMappingMgr::FindOwner(const std::string& name, int32_t slot, bool amount) const
{
    const std::string nameFamily = FamilyNameOf(name);
    for (const auto& [id, s] : sources) {
        if (ResolvedSlot(s) != slot) continue;
        const std::string& own = amount ? s.amountParam : s.mappingParam;
        if (own.empty()) continue;
        // An exact match is enough for a source with one mapping; only macros go on to the number
        // range.
        if (own == name) return id;
        if (s.nbMapping < 2) continue;
        const std::string ownFamily = FamilyNameOf(own);
        if (ownFamily != nameFamily) continue;
        const int64_t b = NumberAfter(own, ownFamily.size());
        const int64_t c = NumberAfter(name, ownFamily.size());
        // With own name "MacroMap5" and four mappings, b is 5 and the numbers 5 to 8 match:
        // "MacroMap8" belongs to this source, "MacroMap9" does not.
        if (b <= c && c < b + s.nbMapping) return id;
    }
    return -1;
}

// Rebuilds the page of a slot from its internal parameters, then loads the destinations. Init must
// have run, since the owners are looked up among the sources.
bool ParamMappingMgr::SetCurrentSlot(int32_t slot, int32_t instrument)
{
    if (sources.empty()) return true;
    if (slot < 0 || slot >= kSlotCount) return false;
    // Instrument 0 leaves a page empty, but slot 0 has mappings of its own, so it is given
    // instrument 1.
    if (slot == 0 && instrument == 0) instrument = 1;
    // Set before anything else because FindOwner, Listen and LoadCurrentSlot work on the loading
    // slot.
    loadingSlot = slot;
    MappingPage& page = pages[static_cast<size_t>(slot)];
    page.families.clear();
    if (instrument != 0 && descriptors) {
        const uint32_t count = descriptors->GetInternalParamCount(static_cast<uint32_t>(slot));
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = MakeParamId(static_cast<uint32_t>(slot), i, true);
            const ParamDescriptor& d = descriptors->GetDescriptor(id);
            if (d.mIsMappingParam) {
                FamilyMappings& entry = page.families[FamilyNameOf(d.mName)];
                entry.mappingParams.push_back(static_cast<int32_t>(id));
                // Kept even without an owner (-1), so that mappingParams and owners stay the same
                // length and share their index.
                entry.owners.push_back(FindOwner(d.mName, slot, false));
            } else if (d.mIsMappingAmountParam) {
                const int32_t owner = FindOwner(d.mName, slot, true);
                if (owner == -1) continue;
                // Filed under the family of the owner's mapping parameter, not under the amount
                // parameter's own name, so that both lists meet in one entry.
                page.families[sources.at(owner).family.name].amountParams.push_back(static_cast<int32_t>(id));
                Listen(static_cast<int32_t>(id));
            }
        }
    }
    // Pads the amounts so that index j is valid in both lists. An amount of -1 marks a direct
    // source, one that sets the base value instead of modulating it.
    for (auto& [name, entry] : page.families) entry.amountParams.resize(entry.mappingParams.size(), -1);
    page.instrument = instrument;
    LoadCurrentSlot();
    // Sources without a fixed slot resolve through loadingSlot, so between loads it has to equal
    // the current slot.
    loadingSlot = currentSlot;
    SetFloat(WellKnown(kWellKnownMapControllerTab), static_cast<float>(currentSlot) * 0.5f, kOriginManager);
    return true;
}

void ParamMappingMgr::ClearViews()
{
    for (auto& [id, list] : views)
        for (IMappingView* v : list) {
            v->SetMappingText({});
            v->RepaintMapping();
        }
}

void ParamMappingMgr::EraseBaseValue(int32_t id)
{
    // Ids are unique in the list, so removing the first match removes the base value altogether.
    const auto it = std::find_if(baseValues.begin(), baseValues.end(), [id](const BaseValue& b) { return b.id == id; });
    if (it != baseValues.end()) baseValues.erase(it);
}

// Drops the listeners, base values and mappings of one slot, then goes through the other pages for
// destinations that lie in it.
void ParamMappingMgr::UnloadSlot(int32_t slot)
{
    if (slot < 0 || slot >= kSlotCount) return;
    ClearViews();
    MappingPage& page = pages[static_cast<size_t>(slot)];
    // Done before the set is cleared, as it is the only record of what this page listens to.
    for (int32_t id : page.listened) {
        if (controller) controller->RemoveListener(static_cast<uint32_t>(id), this);
        EraseBaseValue(id);
    }
    page.listened.clear();
    page.families.clear();
    for (MappingPage& other : pages) {
        for (auto& [name, entry] : other.families) {
            for (size_t j = 0; j < entry.mappingParams.size(); ++j) {
                const SourceInfo* owner = Source(entry.owners[j]);
                if (!owner) continue;
                int32_t destSlot = owner->family.destSlot;
                if (destSlot == MappingFamily::kCurrentSlot) destSlot = owner->mappedSlot < 0 ? slot : owner->mappedSlot;
                const int32_t stored = ReadStoredDestination(entry.mappingParams[j], destSlot);
                // A family with "any" slot stores full ids, so its destination's slot is taken
                // from the id; for the others the family's slot decides.
                if (destSlot == slot ||
                    (stored != -1 && static_cast<int32_t>(SlotOfParamId(static_cast<uint32_t>(stored))) == slot))
                    StoreDestination(entry.mappingParams[j], destSlot, -1);
            }
        }
        for (auto it = other.listened.begin(); it != other.listened.end();) {
            if (static_cast<int32_t>(SlotOfParamId(static_cast<uint32_t>(*it))) == slot) {
                if (controller) controller->RemoveListener(static_cast<uint32_t>(*it), this);
                EraseBaseValue(*it);
                // erase answers the next valid iterator, so only the other branch steps forward.
                it = other.listened.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Picks which destination list of a family applies now: the single one, the one of the loaded
// instrument, or the one of the slot.
size_t ParamMappingMgr::GetCurrentMappingPage(int32_t type) const
{
    switch (type) {
    case MappingFamily::kDefault: return 0;
    case MappingFamily::kInstrument:
        return static_cast<size_t>(std::max(0, pages[static_cast<size_t>(loadingSlot)].instrument));
    case MappingFamily::kSlot: return static_cast<size_t>(loadingSlot);
    default: {
        const std::string text = "unknown param mapping type" + std::to_string(type);
        CLog::Log(kPagesCategory, CLog::eError, Where(__LINE__, "GetCurrentMappingPage"), text);
        // Thrown instead of answering a default, which would pick a wrong list without notice.
        throw std::out_of_range(text);
    }
    }
}

// Resolves each mapping parameter of the loading slot to a destination, filling in defaults where
// nothing is stored. It collects the results first and updates base values and names afterwards,
// when the whole page is known.
void ParamMappingMgr::LoadCurrentSlot()
{
    ClearViews();
    // A single preset plays on slot 1 when the product hosts instruments there.
    if (presetContext && !presetContext->IsCurrentPresetMulti() && descriptors && descriptors->IsSlotMapped(1))
        currentSlot = loadingSlot = 1;
    if (loadingSlot < 0 || loadingSlot >= kSlotCount) return;
    MappingPage& page = pages[static_cast<size_t>(loadingSlot)];
    // One mapping to show later: its number within the source, what it drives and who owns it.
    struct Remembered {
        int32_t index, destination, owner;
    };
    std::vector<Remembered> remembered;
    std::set<int32_t> destinations;
    for (auto& [name, entry] : page.families) {
        const MappingFamily* family = FindFamily(name);
        if (!family) {
            CLog::Log(kPagesCategory, CLog::eError, Where(__LINE__, "LoadCurrentSlot"), "Can't find mapping family ", name);
            continue;
        }
        const int32_t o = family->destSlot == MappingFamily::kCurrentSlot ? loadingSlot : family->destSlot;
        // Slot families take effect only for the slot in use, as in
        // GetAllMappablesAndAmountsForMapped.
        if (family->type == MappingFamily::kSlot && loadingSlot != currentSlot) continue;
        const size_t u = GetCurrentMappingPage(family->type);
        // A family with lists for slots 0 and 1 has nothing to offer slot 2.
        if (u >= family->destinations.size()) {
            std::string where;
            if (family->type == MappingFamily::kInstrument)
                where = " in instrument " + JuceNorvakLib::GetInstrumentName(static_cast<unsigned>(u));
            else if (family->type == MappingFamily::kSlot)
                where = " in slot " + std::to_string(u);
            CLog::Log(kPagesCategory, CLog::eError, Where(__LINE__, "LoadCurrentSlot"), "No mapping for param ", name, where);
            continue;
        }
        const std::vector<MappingChoice>& list = family->destinations[u];
        int32_t index = -1, previousOwner = -1;
        for (size_t j = 0; j < entry.mappingParams.size(); ++j) {
            const int32_t owner = entry.owners[j];
            // Numbers the mappings within each run of one owner: owners A, A, B give 0, 1, 0. This
            // is the index the views are matched by.
            index = (owner == -1 || owner != previousOwner) ? 0 : index + 1;
            previousOwner = owner;
            int32_t d = ReadStoredDestination(entry.mappingParams[j], o);
            if (d == -1) {
                // The default for mapping j is entry j of the list, so a third mapping with two
                // choices has none. Its views show "-" and it is left out of the later steps.
                if (!family->defaultMapping || j >= list.size()) {
                    if (owner != -1)
                        for (IMappingView* v : views[owner]) {
                            v->SetMappingText("-");
                            v->RepaintMapping();
                        }
                    continue;
                }
                // "any" is no slot a name can be looked up in, so the owner's fixed slot is taken,
                // or else the loading one.
                int32_t f = o;
                if (f == MappingFamily::kAnySlot) {
                    const SourceInfo* s = Source(owner);
                    f = s && s->mappedSlot >= 0 ? s->mappedSlot : loadingSlot;
                }
                int32_t found = -1;
                if (FindInSlot(f, list[j].name, found)) {
                    d = found;
                    // Written back to the parameter, so that later lookups read the default like
                    // any stored destination.
                    StoreDestination(entry.mappingParams[j], o, d);
                } else {
                    CLog::Log(kPagesCategory, CLog::eError, "ParamMappingMgr: Can't find parameter '", list[j].name,
                        "' in slot ", f);
                }
            } else if (BaseParameter* p = Param(d)) {
                const std::string dname = descriptors->GetDescriptor(static_cast<uint32_t>(d)).mName;
                // A stored destination the family does not list stays in force; its name is noted
                // in extraNames.
                if (std::none_of(list.begin(), list.end(), [&](const MappingChoice& c) { return c.name == dname; }))
                    entry.extraNames.insert(dname);
                (void)p;
            }
            // d may still be -1 here when the default was not found; Listen ignores it, and the
            // views then get an empty text.
            Listen(d);
            remembered.push_back({index, d, owner});
            if (d != -1) destinations.insert(d);
        }
    }
    // Has to wait until all destinations of the page are stored: a base value is the current value
    // less the sum of every macro on it. The set makes sure a destination shared by several
    // sources is handled once.
    for (int32_t d : destinations) UpdateBaseValue(d, FloatOf(d));
    for (const Remembered& r : remembered) {
        UpdateMappingViews(r.owner, r.destination, r.index);
        // Names come last because a source's name follows its destination, which can be a source
        // itself.
        NotifyMappedName(r.owner);
    }
}

void ParamMappingMgr::Listen(int32_t id)
{
    if (id == -1 || loadingSlot < 0 || loadingSlot >= kSlotCount) return;
    // The insert succeeds only for an id new to this page, so the page registers once and one
    // removal undoes it.
    if (pages[static_cast<size_t>(loadingSlot)].listened.insert(id).second && controller)
        controller->AddListener(static_cast<uint32_t>(id), this);
}

// ---- stored destinations

int32_t ParamMappingMgr::ReadStoredDestination(int32_t mappingParam, int32_t slot)
{
    BaseParameter* p = Param(mappingParam);
    const ParamValue* v = p ? p->GetValue() : nullptr;
    // A destination is stored as four bytes of data; a parameter without a value, or with a
    // shorter one, counts as unmapped.
    if (!v || !v->IsData() || v->GetDataSize() < 4) return -1;
    int32_t stored = -1;
    // Copied bytewise because the buffer need not be aligned for an int32_t.
    std::memcpy(&stored, v->Bytes(), 4);
    if (stored == -1) return -1;
    // With "any" the stored number is a full id. For a fixed slot it is an index inside that slot,
    // checked against the slot's parameter count.
    if (slot == MappingFamily::kAnySlot) return stored;
    if (slot < 0 || slot >= kSlotCount || stored < 0 || !descriptors ||
        static_cast<uint32_t>(stored) >= descriptors->GetVstParamCount(static_cast<uint32_t>(slot)))
        return -1;
    // The reverse of StoreDestination: stored 5 with slot 1 gives kParamsPerSlot + 5.
    return slot * static_cast<int32_t>(kParamsPerSlot) + stored;
}

void ParamMappingMgr::StoreDestination(int32_t mappingParam, int32_t slot, int32_t destination)
{
    // Writes -1 to clear a mapping, a full id for "any", or the bare index for a fixed slot. Both
    // functions must be given the same slot, or the number is read back as another parameter.
    int32_t stored = destination;
    if (destination != -1 && slot != MappingFamily::kAnySlot) {
        uint32_t destSlot = 0;
        if (!descriptors || !descriptors->GetSlotIdFromParamId(static_cast<uint32_t>(destination), destSlot) ||
            static_cast<int32_t>(destSlot) != slot) {
            CLog::Log(kPagesCategory, CLog::eError, "Can't set mapping: paramid ", destination, " doesn't belong to slot ", slot);
            // The old destination stays when the new one belongs to another slot.
            return;
        }
        stored = static_cast<int32_t>(IndexOfParamId(static_cast<uint32_t>(destination)));
    }
    if (!controller || mappingParam == -1) return;
    ParamValue v;
    v.SetData(&stored, 4);
    controller->SetValue(kOriginManager, static_cast<uint32_t>(mappingParam), v);
}

// ---- queries

bool ParamMappingMgr::GetMappedParam(int32_t source, int32_t n, int32_t& destination)
{
    // Set first, so the caller gets -1 on every failure.
    destination = -1;
    if (sources.empty() || loadingSlot > 2) return false;
    const SourceInfo* s = Source(source);
    if (!s || n < 0 || n >= s->nbMapping) return false;
    FamilyMappings* entry = EntryOf(*s);
    if (!entry) return false;
    const int32_t page = ResolvedSlot(*s);
    int32_t k = 0;
    for (size_t j = 0; j < entry->mappingParams.size(); ++j) {
        if (entry->owners[j] != source) continue;
        // k counts only this source's parameters, so n = 1 finds its second mapping wherever other
        // owners stand in between.
        if (k++ != n) continue;
        const int32_t slot = s->family.destSlot == MappingFamily::kCurrentSlot ? page : s->family.destSlot;
        destination = ReadStoredDestination(entry->mappingParams[j], slot);
        return destination != -1;
    }
    return false;
}

int32_t ParamMappingMgr::GetSingleMappedParam(int32_t source)
{
    const SourceInfo* s = Source(source);
    int32_t destination = -1;
    // A macro gives -1 even when only one of its mappings has a destination.
    if (s && s->nbMapping == 1) GetMappedParam(source, 0, destination);
    return destination;
}

bool ParamMappingMgr::GetAllMappedParams(int32_t source, std::vector<int32_t>& destinations)
{
    destinations.clear();
    if (sources.empty() || loadingSlot > 2) return false;
    const SourceInfo* s = Source(source);
    if (!s) return false;
    FamilyMappings* entry = EntryOf(*s);
    if (!entry) return false;
    const int32_t slot = s->family.destSlot == MappingFamily::kCurrentSlot ? ResolvedSlot(*s) : s->family.destSlot;
    for (size_t j = 0; j < entry->mappingParams.size(); ++j) {
        if (entry->owners[j] != source) continue;
        const int32_t d = ReadStoredDestination(entry->mappingParams[j], slot);
        // Empty mappings are left out, so a position in the result is not a mapping number.
        if (d != -1) destinations.push_back(d);
    }
    // True says the source has an entry on its page; the list may still be empty.
    return true;
}

bool ParamMappingMgr::GetMappingAt(int32_t source, int32_t n, int32_t& mappingParam, int32_t& amountParam)
{
    mappingParam = amountParam = -1;
    const SourceInfo* s = Source(source);
    if (!s || n < 0 || n >= s->nbMapping || loadingSlot < 0 || loadingSlot > 2) return false;
    MappingPage& page = pages[static_cast<size_t>(loadingSlot)];
    const auto it = page.families.find(s->family.name);
    if (it == page.families.end()) return false;
    const FamilyMappings& entry = it->second;
    int32_t k = 0;
    for (size_t j = 0; j < entry.mappingParams.size(); ++j) {
        // The count goes up only for this source's parameters, since the owner test comes first.
        if (entry.owners[j] != source || k++ != n) continue;
        mappingParam = entry.mappingParams[j];
        // -1 tells the caller that the mapping has no amount parameter.
        amountParam = j < entry.amountParams.size() ? entry.amountParams[j] : -1;
        return true;
    }
    return false;
}

// The reverse lookup: scans all pages for mappings whose stored destination is this one. It reads
// the parameters each time and keeps no index that could go stale.
std::vector<ParamMappingMgr::Pair> ParamMappingMgr::GetAllMappablesAndAmountsForMapped(int32_t destination)
{
    std::vector<Pair> pairs;
    if (destination == -1) return pairs;
    for (MappingPage& page : pages) {
        for (auto& [name, entry] : page.families) {
            const MappingFamily* family = FindFamily(name);
            if (!family) {
                CLog::Log(kPagesCategory, CLog::eError, Where(__LINE__, "GetAllMappablesAndAmountsForMapped"),
                    "Can't find mapping family ", name);
                continue;
            }
            // Resolved against the page being scanned, not the loading slot, so mappings of other
            // slots are found too.
            const int32_t slot = family->destSlot == MappingFamily::kCurrentSlot ? page.index : family->destSlot;
            for (size_t j = 0; j < entry.mappingParams.size(); ++j) {
                if (ReadStoredDestination(entry.mappingParams[j], slot) != destination) continue;
                const int32_t owner = entry.owners[j];
                if (family->type == MappingFamily::kSlot) {
                    const SourceInfo* s = Source(owner);
                    if (!s || (s->mappedSlot < 0 ? page.index : s->mappedSlot) != currentSlot) continue;
                }
                // The owner can be -1 for a mapping parameter no source claims; callers have to
                // skip such pairs.
                pairs.push_back({owner, j < entry.amountParams.size() ? entry.amountParams[j] : -1});
            }
        }
    }
    return pairs;
}

// Goes from the sources to their destinations, then from each destination back to every pair that
// drives it, and ends with one value for each id met on the way.
void ParamMappingMgr::FillSettings(MappingSettings& out)
{
    out.sources.clear();
    out.destinations.clear();
    out.values.clear();
    // Sets, so an id reached by several routes is published once.
    std::set<int32_t> involved;
    std::set<int32_t> destinationIds;
    std::vector<int32_t> found;
    for (const auto& [id, s] : sources) {
        ::Norvak::WrapperLib::MappingSource entry;
        entry.id = static_cast<uint32_t>(id);
        for (int32_t n = 0; n < s.nbMapping; ++n) {
            int32_t d = -1;
            if (!GetMappedParam(id, n, d)) continue;
            entry.destinations.push_back(static_cast<uint32_t>(d));
            destinationIds.insert(d);
        }
        // A source that drives nothing is not published at all.
        if (entry.destinations.empty()) continue;
        involved.insert(id);
        out.sources.push_back(std::move(entry));
    }
    for (int32_t d : destinationIds) {
        MappingDestination dest;
        dest.id = static_cast<uint32_t>(d);
        dest.mappable = IsSource(d);
        const auto it = std::find_if(baseValues.begin(), baseValues.end(), [d](const BaseValue& b) { return b.id == d; });
        if (it != baseValues.end()) {
            dest.hasBase = true;
            dest.base = it->base;
        }
        for (const Pair& p : GetAllMappablesAndAmountsForMapped(d)) {
            if (p.source == -1) continue;
            dest.pairs.push_back({p.source, p.amount});
            // Pairs can bring in ids the first loop did not collect, and their values are needed
            // for the sum as well.
            involved.insert(p.source);
            if (p.amount != -1) involved.insert(p.amount);
        }
        involved.insert(d);
        out.destinations.push_back(std::move(dest));
    }
    for (int32_t id : involved) out.values.emplace_back(static_cast<uint32_t>(id), FloatOf(id));
}

// ---- names and views

std::string ParamMappingMgr::BuildMappedName(int32_t id, std::string& prefix)
{
    // Follows the mapping from id until it reaches a parameter that is no source, a macro, or a
    // source without destination, and answers that one's name. Each step appends its slot prefix,
    // so a prefix passed in is kept in front.
    std::string name;
    // The hop limit ends the walk when mappings form a circle.
    for (uint32_t hops = 0; hops <= kMaxNesting; ++hops) {
        name = descriptors ? descriptors->GetDescriptor(static_cast<uint32_t>(id)).mDisplayName : std::string();
        const SourceInfo* s = Source(id);
        if (!s) break;
        const auto macro = std::find(macros.begin(), macros.end(), id);
        if (macro != macros.end()) {
            const std::string& own = macroNames[static_cast<size_t>(macro - macros.begin())];
            // A macro ends the chain under its own name, or its display name while it has none.
            if (!own.empty()) name = own;
            break;
        }
        int32_t d = -1;
        if (sources.empty() || loadingSlot > 2 || !GetMappedParam(id, 0, d)) break;
        id = d;
        // Slots above 2 would use the last prefix, which keeps the index inside the three entries.
        prefix += s->family.slotPrefixes[std::min<size_t>(SlotOfParamId(static_cast<uint32_t>(d)), 2)];
    }
    return name;
}

std::string ParamMappingMgr::GetMappedParamName(int32_t id, bool withPrefix)
{
    std::string prefix;
    const std::string name = BuildMappedName(id, prefix);
    if (!withPrefix) return name;
    // No name gives no text at all rather than a lone prefix.
    return name.empty() ? std::string() : prefix + name;
}

std::string ParamMappingMgr::GetHostName(int32_t id)
{
    const std::string mapped = GetMappedParamName(id, true);
    // A macro's mapped name is already its own, so it gets no brackets.
    if (std::find(macros.begin(), macros.end(), id) != macros.end()) return mapped;
    const std::string own = descriptors ? descriptors->GetDescriptor(static_cast<uint32_t>(id)).mDisplayName : std::string();
    // An unmapped source resolves to itself, and "Knob 1 (Knob 1)" would say nothing.
    if (mapped.empty() || mapped == own) return own;
    return own + " (" + mapped + ")";
}

void ParamMappingMgr::NotifyMappedName(int32_t id)
{
    if (id == -1 || !controller || !Param(id)) return;
    controller->SetParamName(static_cast<uint32_t>(id), GetHostName(id));
    // A direct source that drives this parameter shows its name, so it is renamed as well. Macros,
    // whose pairs have an amount, keep their name.
    for (const Pair& p : GetAllMappablesAndAmountsForMapped(id))
        if (p.amount == -1 && p.source != -1 && p.source != id && Param(p.source))
            controller->SetParamName(static_cast<uint32_t>(p.source), GetHostName(p.source));
}

void ParamMappingMgr::UpdateMappingViews(int32_t source, int32_t destination, int32_t index)
{
    const SourceInfo* s = Source(source);
    if (!s) return;
    std::string name, prefix;
    if (destination != -1) {
        // The first step from source to destination is taken here, so its prefix goes in before
        // BuildMappedName adds those of any further steps.
        prefix = s->family.slotPrefixes[std::min<size_t>(SlotOfParamId(static_cast<uint32_t>(destination)), 2)];
        name = BuildMappedName(destination, prefix);
    }
    const std::string withPrefix = name.empty() ? std::string() : prefix + name;
    const auto macro = std::find(macros.begin(), macros.end(), source);
    for (IMappingView* v : views[source]) {
        const std::string text = v->ShowsPrefix() ? withPrefix : name;
        // Views of this very mapping get its text. A view with index -1 shows the source as a
        // whole: the same text for a direct source, the macro's name for a macro. The remaining
        // views are left as they are.
        if (v->MappingIndex() == index) {
            v->SetMappingText(text);
        } else if (v->MappingIndex() == -1 && index != -1) {
            if (macro == macros.end()) {
                v->SetMappingText(text);
            } else {
                const std::string& own = macroNames[static_cast<size_t>(macro - macros.begin())];
                v->SetMappingText(own.empty() ? descriptors->GetDescriptor(static_cast<uint32_t>(source)).mDisplayName : own);
            }
        } else {
            continue;
        }
        v->RepaintMapping();
    }
}

void ParamMappingMgr::AddMappingView(const std::string& sourceName, IMappingView* view)
{
    int32_t id = -1;
    // Sources live in slot 0, so the name is looked up there; a name that is no source is ignored.
    // The manager keeps the bare pointer and calls through it, so the view has to be removed
    // before it is destroyed.
    if (view && FindInSlot(0, sourceName, id) && IsSource(id)) views[id].push_back(view);
}

void ParamMappingMgr::RemoveMappingView(const std::string& sourceName, IMappingView* view)
{
    int32_t id = -1;
    if (FindInSlot(0, sourceName, id)) {
        const auto it = views.find(id);
        if (it != views.end()) it->second.remove(view);
    }
}

// Works out the slot the new preset is edited on and loads every page again, since the stored
// destinations may have changed with the preset.
void ParamMappingMgr::OnCurrentPresetChanged()
{
    currentSlot = 1;
    if (presetContext && presetContext->IsCurrentPresetMulti()) {
        const int32_t target = presetContext->LoadTarget();
        // Any target other than 1 or 2 falls back to slot 0.
        currentSlot = target == 2 ? 2 : (target == 1 ? 1 : 0);
    } else if (!descriptors || !descriptors->IsSlotMapped(1)) {
        currentSlot = 0; // a product without hosted instruments maps on its own slot
    }
    for (int32_t k = 0; k < kSlotCount; ++k) {
        if (k == currentSlot) continue;
        loadingSlot = k;
        LoadCurrentSlot();
    }
    // The current slot goes last, so that loadingSlot ends on it and the views show its mappings.
    loadingSlot = currentSlot;
    LoadCurrentSlot();
    SetFloat(WellKnown(kWellKnownMapControllerTab), static_cast<float>(currentSlot) * kTabStep, kOriginManager);
    BaseParameter* edited = WellKnown(kWellKnownMacroEdited);
    if (edited && FloatOf(static_cast<int32_t>(edited->GetId())) > 0.0f && currentSlot != 0)
        SetFloat(edited, 0.0f, kOriginManager);
}

// ---- propagation

float ParamMappingMgr::ModulationSum(const std::vector<Pair>& pairs, int32_t excluded) const
{
    // Adds up what the macros contribute. An amount of 0.5 is neutral: amount 0.75 with source
    // value 0.4 gives 0.2, and amount 0.25 gives -0.2. Direct sources have no amount and are left
    // out, as they are the base itself.
    float sum = 0.0f;
    for (const Pair& p : pairs)
        if (p.source != -1 && p.amount != -1 && p.source != excluded)
            sum += (FloatOf(p.amount) - 0.5f) * 2.0f * FloatOf(p.source);
    return sum;
}

// Never changes an existing base. The value x is recorded only for a destination seen for the
// first time.
float ParamMappingMgr::GetOrAddBaseValue(int32_t id, float x, std::vector<BaseValue>& bases)
{
    for (const BaseValue& b : bases)
        if (b.id == id) return b.base;
    bases.push_back({id, x});
    return x;
}

// Overwrites in place, which keeps one entry per id, as the lookups and EraseBaseValue expect.
void ParamMappingMgr::SetBaseValue(int32_t id, float x, std::vector<BaseValue>& bases)
{
    for (BaseValue& b : bases)
        if (b.id == id) {
            b.base = x;
            return;
        }
    bases.push_back({id, x});
}

// Decides what a source's move means for the destination. A direct source sets the base to its own
// value. A macro leaves the base alone, and one not yet known is taken from the destination's
// present value.
float ParamMappingMgr::GetBaseValue(int32_t source, float value, int32_t destination, const std::vector<Pair>& pairs,
    std::vector<BaseValue>& bases) const
{
    const auto it = std::find_if(pairs.begin(), pairs.end(), [source](const Pair& p) { return p.source == source; });
    if (it != pairs.end() && it->source != -1 && it->amount == -1) {
        SetBaseValue(destination, value, bases);
        return value;
    }
    return GetOrAddBaseValue(destination, FloatOf(destination), bases);
}

// Brings the direct sources of a destination to its base value, so a knob shows the unmodulated
// setting while macros move the destination.
void ParamMappingMgr::SyncDirectSources(const std::vector<Pair>& pairs, int32_t destination, float base)
{
    for (const Pair& p : pairs) {
        if (p.source == -1 || p.amount != -1) continue;
        BaseParameter* s = Param(p.source);
        const ParamValue* v = s ? s->GetValue() : nullptr;
        // Writes only on a difference, which spares a change notice for a value that is already
        // right.
        if (s && !(v && v->IsFloat() && v->GetFloat() == base)) SetFloat(s, base, kOriginMirrored);
        UpdateMappingViews(p.source, destination, 0);
    }
}

void ParamMappingMgr::Propagate(int32_t source, float value, uint32_t origin)
{
    // A propagated value is one the manager wrote itself. ApplyToDestination follows the chain
    // with the original origin, so reacting to this one would apply it twice.
    if (origin == kOriginNotifyOnly || origin == kOriginPropagated) return;
    const SourceInfo* s = Source(source);
    if (!s) return;
    const int32_t count = s->nbMapping;
    for (int32_t i = 0; i < count && !sources.empty() && loadingSlot <= 2; ++i) {
        int32_t d = -1;
        // Mappings without destination are skipped, and the loop goes on to the next.
        if (GetMappedParam(source, i, d)) ApplyToDestination(source, value, d, origin, false, false);
    }
}

// Computes the value of one destination and sends it on. With base 0.5, macro value 0.4 and amount
// 0.75 the destination gets 0.5 + 0.2 = 0.7. Leaving the source out of the sum gives the value
// without its share.
void ParamMappingMgr::ApplyToDestination(int32_t source, float value, int32_t destination, uint32_t origin,
    bool excludeSource, bool final)
{
    // A mapping that comes back to one of its own sources stops at the depth bound.
    static thread_local uint32_t depth = 0;
    if (depth > kMaxNesting) return;
    ++depth;
    const std::vector<Pair> pairs = GetAllMappablesAndAmountsForMapped(destination);
    // Comes before the sum and the sync because it may replace the stored base, which both
    // outcomes rest on.
    const float base = GetBaseValue(source, value, destination, pairs, baseValues);
    const float v = Clamp01(base + ModulationSum(pairs, excludeSource ? source : -1));
    if (controller && Param(destination))
        controller->SetValue(final ? kOriginFinal : kOriginPropagated, static_cast<uint32_t>(destination), ParamValue(v));
    // The direct sources follow the base, not v, or the modulation would be added again at their
    // next move.
    SyncDirectSources(pairs, destination, base);
    // A destination that is itself a source passes its new value on, unless this was a final
    // value.
    if (IsSource(destination) && origin != kOriginFinal) Propagate(destination, v, origin);
    --depth;
}

void ParamMappingMgr::UpdateBaseValue(int32_t destination, float value)
{
    const std::vector<Pair> pairs = GetAllMappablesAndAmountsForMapped(destination);
    // The clamp keeps the base in range when the share is larger than the value: 0.1 less 0.2
    // gives 0, not -0.1.
    const float base = Clamp01(value - ModulationSum(pairs, -1));
    SetBaseValue(destination, base, baseValues);
    SyncDirectSources(pairs, destination, base);
}

} // namespace WrapperLib
} // namespace Norvak
