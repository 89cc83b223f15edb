// The mapping manager's reactions to the parameters it listens to, and the ways a
// user changes mappings: map-assign mode (a source, then a destination), macro
// assignment (which mapping of a macro, then a destination), macro editing and the
// current slot.
#include "Params/ParamMappingMgr.h"

#include "Log.h"
#include "ParamMath.h"
#include "Params/IParamManager.h"

#include <algorithm>
#include <cstring>

namespace Norvak {
namespace WrapperLib {

namespace {

// A parameter that was not found is null and matches no id, so its branch in OnParamChanged is
// simply passed over.
bool IsParam(BaseParameter* p, uint32_t id)
{
    return p && p->GetId() == id;
}

int32_t ItemCount(const ParamDescriptor& d)
{
    return static_cast<int32_t>(d.mItemTexts.size());
}

} // namespace

// Hands a change to the first branch that knows the id: the mode switches, the slot tab and the
// tab buttons are matched by id, and what is left is judged by its description. A value that is
// missing or not a float counts as 0, and so as off.
void ParamMappingMgr::OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin)
{
    if (origin == kOriginNotifyOnly) return;
    const bool isFloat = value && value->IsFloat();
    const float x = isFloat ? value->GetFloat() : 0.0f;
    const bool on = x > 0.0f;
    BaseParameter* mapAssign = WellKnown(kWellKnownMapAssignModeOn);
    BaseParameter* macroAssign = WellKnown(kWellKnownMacroAssignIndex);
    BaseParameter* macroEdited = WellKnown(kWellKnownMacroEdited);
    BaseParameter* tab = WellKnown(kWellKnownMapControllerTab);
    BaseParameter* midiAssign = Param(static_cast<int32_t>(kMidiAssignId));

    if (IsParam(mapAssign, id)) {
        if (on) {
            // The assignment modes exclude one another: turning this one on switches the others
            // off and drops the selected source, so that the next parameter touched starts a new
            // mapping.
            SetFloat(midiAssign, 0.0f, kOriginManager);
            SetFloat(macroAssign, 0.0f, kOriginManager);
            SetFloat(macroEdited, 0.0f, kOriginManager);
            SetFloat(Param(static_cast<int32_t>(kMidiAssignSelectedId)), -1.0f, kOriginManager);
            SelectMapSource(-1, true);
        }
        mapAssignMode = on;
        return;
    }
    if (IsParam(macroAssign, id)) {
        if (on) {
            SetFloat(midiAssign, 0.0f, kOriginManager);
            SetFloat(mapAssign, 0.0f, kOriginManager);
            // Macro Edited is left standing here, unlike in map-assign mode, so a macro already
            // being edited becomes the source at once.
            if (macroEdited && FloatOf(static_cast<int32_t>(macroEdited->GetId())) > 0.0f) SelectEditedMacro();
        }
        macroAssignMode = on;
        return;
    }
    // Set for Macro Edited, the one id branch that does not return: it skips the other id branches
    // but still reaches the description rules below, where its base value can be updated.
    bool rule7 = false;
    if (IsParam(macroEdited, id)) {
        if (macroAssign && FloatOf(static_cast<int32_t>(macroAssign->GetId())) > 0.0f) SelectEditedMacro();
        rule7 = true;
    }
    if (!rule7 && IsParam(midiAssign, id)) {
        if (on) {
            SetFloat(mapAssign, 0.0f, kOriginManager);
            SetFloat(macroAssign, 0.0f, kOriginManager);
        }
        return;
    }
    if (!rule7 && IsParam(tab, id)) {
        const int32_t w = ParamMath::NormalizedToIndex(x, 3);
        // Taken before currentSlot is overwritten, because the comparison below needs the old
        // slot. While a preset loads, currentSlot stays as it is, yet a different tab still ends
        // macro assignment; macro editing ends too unless currentSlot is 0.
        const int32_t previous = currentSlot;
        if (!(presetManager && presetManager->IsPresetLoading())) {
            currentSlot = loadingSlot = w;
            LoadCurrentSlot();
        }
        if (w != previous) {
            SetFloat(macroAssign, 0.0f, kOriginManager);
            if (currentSlot != 0) SetFloat(macroEdited, 0.0f, kOriginManager);
        }
        return;
    }
    BaseParameter* tab1 = WellKnown(kWellKnownTabSelect1);
    // The three tab buttons have consecutive ids: with the first at 40, id 42 is button 2. Testing
    // id against the first one beforehand keeps the unsigned subtraction from wrapping round.
    if (!rule7 && tab1 && tab && isFloat && id >= tab1->GetId() && id - tab1->GetId() < 3) {
        if (mapAssignMode || macroAssignMode) {
            CLog::Log("gui", CLog::eNotice, "Cannot process hw event to select slot : mapping in progress");
            // The slot must not change under a running assignment, so the tab gets its own present
            // value written back.
            SetFloat(tab, FloatOf(static_cast<int32_t>(tab->GetId())), kOriginManager);
            return;
        }
        // Only the full value counts as a press; anything else, such as the 0 of a release, is
        // dropped.
        if (x == 1.0f)
            tabHandler.Press(static_cast<int32_t>(id - tab1->GetId()), tab, HandlerHWControllerTab::Clock::now());
        return;
    }

    // rule 7: by the parameter's description
    if (!descriptors) return;
    const ParamDescriptor& d = descriptors->GetDescriptor(id);
    if (d.mIsMappingAmountParam) {
        const auto slot = static_cast<int32_t>(SlotOfParamId(id));
        const int32_t owner = FindOwner(d.mName, slot, true);
        const std::string family = FamilyNameOf(d.mName);
        int32_t number = 0;
        // Reads the digits behind the family name: 12 gives k = 11, since mappings count from 0.
        // The bound ends a long run of digits at 999999 at most, well before int32_t overflows.
        for (size_t i = family.size(); i < d.mName.size() && number < 100000; ++i) number = number * 10 + (d.mName[i] - '0');
        const int32_t k = number - 1;
        int32_t destination = -1;
        // The amount changed and not its owner, so the owner's present value is applied again to
        // the destination of that mapping.
        if (owner != -1 && GetMappedParam(owner, k, destination))
            ApplyToDestination(owner, FloatOf(owner), destination, origin, false, true);
        return;
    }
    if (d.mIsMacroNameParam) {
        const auto it = std::find(macroNameParams.begin(), macroNameParams.end(), static_cast<int32_t>(id));
        if (it == macroNameParams.end()) return;
        // The position ties three parallel lists together: the name parameter at p belongs to
        // macros[p], and its text is kept in macroNames[p].
        const auto p = static_cast<size_t>(it - macroNameParams.begin());
        // The text ends at the first zero byte or at the data size, whichever comes first; a value
        // without data gives an empty name.
        std::string text;
        if (value && value->IsData()) {
            const uint8_t* bytes = value->Bytes();
            const uint64_t size = value->GetDataSize();
            for (uint64_t i = 0; i < size && bytes[i] != 0; ++i) text.push_back(static_cast<char>(bytes[i]));
        }
        macroNames[p] = text;
        const int32_t m = macros[p];
        UpdateMappingViews(m, -1, -1);
        NotifyMappedName(m);
        // Parameters mapped to this macro have views that depend on its name, so they are
        // refreshed as well.
        for (const Pair& pair : GetAllMappablesAndAmountsForMapped(m)) UpdateMappingViews(pair.source, m, -1);
        return;
    }
    // A propagated value must not become the base. With a base of 0.3 and a modulation of 0.2,
    // taking the result 0.5 as the new base would add the 0.2 a second time.
    if (origin != kOriginPropagated && isFloat) UpdateBaseValue(static_cast<int32_t>(id), x);
}

// Makes the macro chosen by Macro Edited the map source. Item 0 of that parameter means no macro,
// so nine items stand for eight macros and item 1 is macros[0]. A count that differs from the real
// list is only logged; the range check on k keeps the access inside the list.
void ParamMappingMgr::SelectEditedMacro()
{
    BaseParameter* edited = WellKnown(kWellKnownMacroEdited);
    if (!edited || !descriptors) return;
    const int32_t n = ItemCount(descriptors->GetDescriptor(edited->GetId())) - 1;
    if (n != static_cast<int32_t>(macros.size()))
        CLog::Log("parameters", CLog::eError, "The parameter Macro Edited has ", n, " macros, but there are actually ",
            macros.size(), " macro parameters defined in the XML.\n[LOG] ## (A macro is a param with mappable=\"1\" ",
            "and nb_mapping=\"X\", X > 1)");
    const int32_t k = ParamMath::NormalizedToIndex(FloatOf(static_cast<int32_t>(edited->GetId())), n + 1) - 1;
    if (k >= 0 && k < static_cast<int32_t>(macros.size())) SelectMapSource(macros[static_cast<size_t>(k)], true);
}

// Chooses the source that the next destination is assigned to and returns it, or -1. A
// map-assignable source is taken itself. One that is not assignable but has exactly one mapping
// passes the choice on to its destination, through a recursive call without notification, so that
// only the outer call writes the current target. An id that is no source, or a source that is
// neither assignable nor singly mapped, clears the choice.
int32_t ParamMappingMgr::SelectMapSource(int32_t id, bool notify)
{
    const SourceInfo* s = Source(id);
    if (!s) {
        currentMapSource = -1;
    } else if (descriptors && descriptors->GetDescriptor(static_cast<uint32_t>(id)).mMapAssignable) {
        currentMapSource = id;
    } else if (s->nbMapping != 1) {
        currentMapSource = -1;
    } else {
        int32_t d = -1;
        if (GetMappedParam(id, 0, d)) SelectMapSource(d, false);
    }
    BaseParameter* target = WellKnown(kWellKnownCurrentTarget);
    if (notify && target) {
        float x = -1.0f;
        if (currentMapSource != -1) {
            int32_t k = 0;
            // A macro has several mappings, so the target shown depends on the macro assign index:
            // item 3 means mapping k = 2. Item 0 means none is chosen, and then the macro is not
            // kept as source.
            if (std::find(macros.begin(), macros.end(), id) != macros.end()) {
                BaseParameter* index = WellKnown(kWellKnownMacroAssignIndex);
                if (!index) {
                    currentMapSource = -1;
                } else {
                    const float v = FloatOf(static_cast<int32_t>(index->GetId()));
                    if (v == 0.0f) currentMapSource = -1;
                    k = ParamMath::NormalizedToIndex(v, ItemCount(descriptors->GetDescriptor(index->GetId()))) - 1;
                }
            }
            int32_t d = -1;
            if (currentMapSource != -1 && GetMappedParam(currentMapSource, k, d)) x = static_cast<float>(d);
        }
        SetFloat(target, x, kOriginManager);
    }
    return currentMapSource;
}

// Completes an assignment once the user has touched a destination. The destination has to lie in
// the slot the source's family asks for, where kCurrentSlot is first resolved to a real slot and
// kAnySlot accepts them all; otherwise only a warning is logged and no mapping changes.
void ParamMappingMgr::AssignToCurrentSource(int32_t destination)
{
    const SourceInfo* s = Source(currentMapSource);
    if (!s) return;
    const int32_t c = ResolvedSlot(*s);
    const int32_t slot = s->family.destSlot == MappingFamily::kCurrentSlot ? c : s->family.destSlot;
    uint32_t destSlot = 0;
    const bool hasSlot = destination != -1 && descriptors &&
        descriptors->GetSlotIdFromParamId(static_cast<uint32_t>(destination), destSlot);
    if (!hasSlot || (slot != MappingFamily::kAnySlot && slot != static_cast<int32_t>(destSlot))) {
        CLog::Log("gui", CLog::eWarning, "Cannot assign parameter ", currentMapSource, " to parameter ", destination,
            " on slot ", slot == MappingFamily::kAnySlot ? static_cast<int32_t>(destSlot) : slot);
    } else {
        int32_t k = 0;
        bool assign = true;
        if (s->nbMapping > 1) {
            BaseParameter* index = WellKnown(kWellKnownMacroAssignIndex);
            const float v = index ? FloatOf(static_cast<int32_t>(index->GetId())) : 0.0f;
            // With no mapping of the macro chosen nothing is assigned, and the current target
            // keeps its value.
            if (!index || v == 0.0f)
                return;
            k = ParamMath::NormalizedToIndex(v, ItemCount(descriptors->GetDescriptor(index->GetId()))) - 1;
        }
        if (assign) AssignMapping(currentMapSource, destination, k);
    }
    SetFloat(WellKnown(kWellKnownCurrentTarget), static_cast<float>(destination), kOriginManager);
}

// Stores a new destination for mapping index of a source, or clears it with -1. An index of -1
// means the sole mapping and is refused for a macro, which has several.
void ParamMappingMgr::AssignMapping(int32_t source, int32_t destination, int32_t index)
{
    const SourceInfo* s = Source(source);
    if (!s || index >= s->nbMapping) return;
    const bool macro = s->nbMapping > 1;
    if (index == -1) {
        if (macro) return;
        index = 0;
    }
    // A loop would make a change come back to its source. With A mapped to B and B to C, mapping C
    // to A is refused because A already reaches C; mapping a parameter to itself is refused the
    // same way.
    if (destination != -1 && Reaches(destination, source)) {
        CLog::Log("gui", CLog::eWarning, "Cannot assign parameter ", source, " to parameter ", destination,
            ": the mapping would come back to its source");
        return;
    }
    const int32_t slot = s->family.destSlot == MappingFamily::kCurrentSlot ? ResolvedSlot(*s) : s->family.destSlot;
    int32_t mp = -1, amount = -1;
    if (!GetMappingAt(source, index, mp, amount)) return;
    // Read before StoreDestination replaces it; a macro must deal with its old destination while
    // the mapping still names it.
    const int32_t old = ReadStoredDestination(mp, slot);
    const float v = FloatOf(source);
    if (old != -1 && macro) ApplyToDestination(source, v, old, kOriginManager, true, false);
    StoreDestination(mp, slot, destination);
    if (destination != -1) {
        Listen(destination);
        // A source with a single mapping hands its destination a base value, by default the
        // destination's present value, so assigning does not make it jump; a macro applies its
        // modulation instead.
        if (!macro)
            UpdateBaseValue(destination, GetOrAddBaseValue(destination, FloatOf(destination), baseValues));
        else
            ApplyToDestination(source, v, destination, kOriginManager, false, false);
    }
    UpdateMappingViews(source, destination, index);
    NotifyMappedName(source);
}

// Follows the mappings from one parameter with an explicit stack and tells whether the other is
// met. Each id is expanded once, so the search ends even where paths join or the stored mappings
// already form a loop.
bool ParamMappingMgr::Reaches(int32_t from, int32_t to)
{
    std::set<int32_t> seen;
    std::vector<int32_t> pending{from};
    while (!pending.empty()) {
        const int32_t id = pending.back();
        pending.pop_back();
        if (id == to) return true;
        if (!seen.insert(id).second) continue;
        std::vector<int32_t> next;
        if (IsSource(id) && GetAllMappedParams(id, next)) pending.insert(pending.end(), next.begin(), next.end());
    }
    return false;
}

// Assigns by parameter names, the source being looked up in slot 0 and the destination in the slot
// of the source's family. A destination that is not found clears the mapping and returns false.
// The result tells only whether the name was found, not whether AssignMapping accepted it.
bool ParamMappingMgr::AssignByName(const std::string& sourceName, const std::string& destinationName, int32_t index,
    int32_t depth)
{
    int32_t source = -1;
    if (!FindInSlot(0, sourceName, source)) return false;
    const SourceInfo* s = Source(source);
    if (!s) return false;
    const int32_t f = s->family.destSlot >= 0 ? s->family.destSlot : ResolvedSlot(*s);
    int32_t g = -1;
    const bool result = FindInSlot(f, destinationName, g);
    if (!result) g = -1;
    // Each unit of depth steps through one mappable destination: if the name finds X, which is
    // mapped to Y, depth 1 assigns Y and depth 0 assigns X. A destination that is not mappable
    // ends the walk early.
    while (depth > 0 && g != -1) {
        if (!descriptors->GetDescriptor(static_cast<uint32_t>(g)).mMappable) break;
        const SourceInfo* hop = Source(g);
        int32_t d = -1;
        if (hop && hop->nbMapping == 1 && GetMappedParam(g, 0, d)) {
            g = d;
            --depth;
        } else {
            // The chain is broken, by several mappings or by none set, so the mapping is cleared
            // instead of stopping halfway.
            AssignMapping(source, -1, index);
            return result;
        }
    }
    AssignMapping(source, g, index);
    return result;
}

// Lists what the source can be mapped to, as pairs of the parameter name and the text to show.
// Names that are not selectable or do not exist in the destination slot are left out. The check of
// loadingSlot comes first because it indexes pages below.
std::vector<std::pair<std::string, std::string>> ParamMappingMgr::GetDestinationChoices(int32_t source, bool withPrefix)
{
    std::vector<std::pair<std::string, std::string>> choices;
    const SourceInfo* s = Source(source);
    if (loadingSlot > 2 || loadingSlot < 0 || !s) return choices;
    const size_t u = GetCurrentMappingPage(s->family.type);
    if (u >= s->family.destinations.size()) return choices;
    // A copy, so that the extra names of the loading slot's page and the empty choice do not end
    // up in the family's own list.
    std::vector<MappingChoice> candidates = s->family.destinations[u];
    const MappingPage& page = pages[static_cast<size_t>(loadingSlot)];
    const auto entry = page.families.find(s->family.name);
    if (entry != page.families.end())
        for (const std::string& extra : entry->second.extraNames) candidates.push_back({extra, true});
    if (s->family.allowEmpty &&
        std::none_of(candidates.begin(), candidates.end(), [](const MappingChoice& c) { return c.name == "-"; }))
        candidates.push_back({"-", true});
    const int32_t e = s->family.destSlot >= 0 ? s->family.destSlot : ResolvedSlot(*s);
    for (const MappingChoice& c : candidates) {
        if (!c.selectable) continue;
        if (c.name == "-") {
            choices.emplace_back("-", "-");
            continue;
        }
        int32_t id = -1;
        if (!FindInSlot(e, c.name, id)) continue;
        const std::string prefix = withPrefix && e >= 0 && e < kSlotCount ? s->family.slotPrefixes[static_cast<size_t>(e)] : "";
        choices.emplace_back(c.name, prefix + GetMappedParamName(id, withPrefix));
    }
    return choices;
}

std::vector<std::pair<std::string, std::string>> ParamMappingMgr::GetDestinationChoices(const std::string& sourceName,
    bool withPrefix)
{
    int32_t id = -1;
    return FindInSlot(0, sourceName, id) ? GetDestinationChoices(id, withPrefix)
                                         : std::vector<std::pair<std::string, std::string>>{};
}

// Gives the number of the macro that a parameter is or leads to, counted from 1: macros[2] gives
// 3, and so does a parameter mapped to it through single mappings. The hop limit ends the walk
// even if the mappings form a loop.
bool ParamMappingMgr::GetMacroNumber(int32_t id, int32_t& number)
{
    for (uint32_t hops = 0; hops <= kMaxNesting; ++hops) {
        const auto it = std::find(macros.begin(), macros.end(), id);
        if (it != macros.end()) {
            number = static_cast<int32_t>(it - macros.begin()) + 1;
            return true;
        }
        const SourceInfo* s = Source(id);
        int32_t d = -1;
        if (sources.empty() || loadingSlot > 2 || !s || s->nbMapping != 1 || !GetMappedParam(id, 0, d)) return false;
        id = d;
    }
    return false;
}

// Nine values share the range 0 to 1: 0.375 gives 3.375 and so macro 3, while 1.0 gives 9 and is
// clamped to 8. 0 means no macro is edited, -1 that the parameter does not exist.
int32_t ParamMappingMgr::GetEditedMacro()
{
    BaseParameter* edited = WellKnown(kWellKnownMacroEdited);
    if (!edited) return -1;
    const float v = FloatOf(static_cast<int32_t>(edited->GetId()));
    if (!(v > 0.0f)) return 0;
    return std::clamp(static_cast<int32_t>(9.0f * v), 0, 8);
}

// The inverse of GetEditedMacro for n from 0 to 8: 3 is stored as 0.375 and read back as 3. The
// range is not checked here.
void ParamMappingMgr::SetEditedMacro(int32_t n)
{
    SetFloat(WellKnown(kWellKnownMacroEdited), static_cast<float>(n) * 0.125f, kOriginManager);
}

} // namespace WrapperLib
} // namespace Norvak
