// The parameter mapping vocabulary: which mapping families exist (a hardware knob
// page, a macro), which destination parameters a source of each family may drive
// and which it drives by default. It comes from the product's mapping file
// "mapping.pref.xml" in the resources folder:
//
//   <rootnode>
//     <block name="Page" nbblock="8">              copies Page1_.. to Page8_..
//       <param name="KnobMap" dest_slot="0"         a family: Page1_KnobMap, ...
//              allow_empty="1" default_mapping="1" prefix_slot1="A: ">
//         <dest name="Volume" selectable="1"/>      one list of destinations,
//       </param>                                    or <instrument name=..> lists
//     </block>                                      by catalogue row, or <slot id=..>
//   </rootnode>                                     lists by slot
//
// A family serves the mapping parameters whose name, without its trailing digits,
// is the family's name (KnobMap serves KnobMap1, KnobMap2, ...).
//
// The file is product data, but it is read defensively: its size, the copies of a
// block, the nesting, the number of families and destinations, the bytes of names
// the copies expand into and the slot numbers are bounded; a file that breaks a
// rule is refused as a whole with the reason in LastError() and the log, and the
// families read before stay as they were.
//
// The manager also holds the model built from it: the mapping sources (parameters of
// slot 0 whose description says "mappable"), one mapping page per slot (the slot's
// mapping and amount parameters grouped by family, with their owners), the base
// values of the destinations, and the reactions to the parameters it listens to
// (map-assign and macro-assign modes, macro editing, the current slot). A mapped
// source drives its destinations: a direct source (one mapping) stands for its
// destination's base value; a macro adds (amount - 0.5) x 2 x its value on top.
// The audio side receives what it needs as a MappingSettings snapshot.
// Message thread only.
#pragma once

#include "Params/BaseParameter.h"
#include "Params/HandlerHWControllerTab.h"
#include "Params/ParameterDescriptors.h"
#include "Preset/IPresetManager.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class IParamManager;
struct MappingSettings;

// One destination a source of a family may drive (the audio side's
// MappingDestination is another thing: a destination as it is published).
struct MappingChoice {
    std::string name;
    bool selectable = true;
};

struct MappingFamily {
    enum Type : int32_t { kDefault = 0,
        kInstrument = 1,
        kSlot = 2 };
    static constexpr int32_t kCurrentSlot = -1; // "current": the slot being loaded
    static constexpr int32_t kAnySlot = -2; // "any": destinations named by full identifier

    std::string name;
    int32_t type = kDefault;
    std::vector<std::vector<MappingChoice>> destinations;
    bool defaultMapping = true;
    std::array<std::string, 3> slotPrefixes;
    bool allowEmpty = true;
    int32_t destSlot = kCurrentSlot;
};

// A widget that shows what one source drives (one mapping of it, or the source as a
// whole with index -1).
class IMappingView {
public:
    virtual ~IMappingView() = default;
    virtual int32_t MappingIndex() const = 0;
    virtual bool ShowsPrefix() const = 0;
    virtual void SetMappingText(const std::string& text) = 0;
    virtual void RepaintMapping() = 0;
};

// What the manager asks of the preset side beyond the preset manager itself: whether
// the current preset is a multi (several parts), and which part a load goes to.
class IMappingPresetContext {
public:
    virtual ~IMappingPresetContext() = default;
    virtual bool IsCurrentPresetMulti() = 0;
    virtual int32_t LoadTarget() = 0;
};

class ParamMappingMgr : public IParamListener, public JuceNorvakLib::IPresetManager::IListener {
public:
    static constexpr const char* kFileName = "mapping.pref.xml";
    // The bounds a mapping file must keep.
    static constexpr uint64_t kMaxFileBytes = 4u << 20;
    static constexpr uint32_t kMaxBlockCopies = 64;
    static constexpr uint32_t kMaxNesting = 8;
    static constexpr size_t kMaxFamilies = 4096;
    static constexpr size_t kMaxDestinations = 4096; // per list
    static constexpr size_t kMaxEntries = 100000; // elements visited, block copies included
    static constexpr size_t kMaxReadBytes = 16u << 20; // names kept, block copies included
    static constexpr int32_t kSlotCount = 3;
    static constexpr size_t kInstrumentLists = 29;
    // Change origins of the mapping: a control or mapping parameter set by the manager,
    // a value notification only, a propagated destination, a final value, and a
    // source that stands for its destination set to follow it (no edit of the user's:
    // the host is told that values changed, it does not hear an edit). The listeners'
    // tokens run through the even numbers from 8.
    static constexpr uint32_t kOriginManager = 2;
    static constexpr uint32_t kOriginNotifyOnly = 6;
    static constexpr uint32_t kOriginPropagated = 7;
    static constexpr uint32_t kOriginFinal = 8;
    static constexpr uint32_t kOriginMirrored = 9;
    // Well-known parameter indices and reserved internal ids the manager listens to.
    static constexpr uint32_t kWellKnownTabSelect1 = 3;
    static constexpr uint32_t kWellKnownMapAssignModeOn = 12;
    static constexpr uint32_t kWellKnownMapControllerTab = 13;
    static constexpr uint32_t kWellKnownMacroEdited = 14;
    static constexpr uint32_t kWellKnownMacroAssignIndex = 15;
    static constexpr uint32_t kWellKnownCurrentTarget = 16;
    static constexpr uint32_t kMidiAssignId = 0x80000001u;
    static constexpr uint32_t kMidiAssignSelectedId = 0x80000002u;

    struct BaseValue {
        int32_t id = -1;
        float base = 0.0f;
    };
    struct Pair {
        int32_t source = -1;
        int32_t amount = -1;
    };

    // A reader of the file only (no parameters behind it).
    ParamMappingMgr();
    ParamMappingMgr(IParamManager* controller, const InstrumentParamDescProxy* descriptors);
    ~ParamMappingMgr() override;
    ParamMappingMgr(const ParamMappingMgr&) = delete;
    ParamMappingMgr& operator=(const ParamMappingMgr&) = delete;

    // ---- the file
    // Reads the mapping file of the resources folder (see LoadFile).
    bool LoadConfig(const std::string& resourcesFolder);
    // Reads a mapping file. On success its families replace the current ones; on
    // failure (missing, unreadable, malformed, out of bounds) the current families
    // stay, LastError() says why and false is answered. A missing file is only
    // logged at info level: without it no parameter is a mapping source.
    bool LoadFile(const std::string& path);

    const std::vector<MappingFamily>& Families() const { return families; }
    // The family of that full name; null when none.
    const MappingFamily* FindFamily(const std::string& name) const;
    // The family a mapping parameter belongs to: its name without trailing digits
    // (a name made only of digits is its own family name).
    static std::string FamilyNameOf(const std::string& paramName);
    const std::string& LastError() const { return lastError; }

    // ---- lifecycle (the controller's)
    // Binds the controller and descriptors of a manager made as a file reader.
    void Bind(IParamManager* controller, const InstrumentParamDescProxy* descriptors);
    // Finds the sources and macros (the families must be read before), listens to
    // the control parameters. The preset manager and context may be null.
    void Init(JuceNorvakLib::IPresetManager* presetManager, IMappingPresetContext* context = nullptr);
    void Terminate();
    bool SetCurrentSlot(int32_t slot, int32_t instrument);
    void UnloadSlot(int32_t slot);

    // ---- queries
    bool GetMappedParam(int32_t source, int32_t n, int32_t& destination);
    bool GetAllMappedParams(int32_t source, std::vector<int32_t>& destinations);
    // The destination of a source with a single mapping; -1 for any other parameter
    // and for a mapping without destination.
    int32_t GetSingleMappedParam(int32_t source);
    std::string GetMappedParamName(int32_t id, bool withPrefix);
    // What the host lists a source under: a macro by its own name; any other source by
    // its own name with the control it stands for, "Page 1 Knob 1 (Volume)".
    std::string GetHostName(int32_t id);
    bool IsSource(int32_t id) const { return sources.count(id) != 0; }
    bool HasSources() const { return !sources.empty(); }
    const std::vector<int32_t>& Macros() const { return macros; }
    int32_t CurrentSlot() const { return currentSlot; }
    int32_t CurrentMapSource() const { return currentMapSource; }
    bool IsMapAssignMode() const { return mapAssignMode; }
    bool IsMacroAssignMode() const { return macroAssignMode; }
    // The hardware tab buttons' window: the controller gives it its part selector
    // and display, and ticks it.
    HandlerHWControllerTab& TabHandler() { return tabHandler; }
    // The (source, amount parameter) pairs that drive a destination.
    std::vector<Pair> GetAllMappablesAndAmountsForMapped(int32_t destination);
    const std::vector<BaseValue>& BaseValues() const { return baseValues; }
    bool HasBaseValue(uint32_t id) const
    {
        return std::any_of(baseValues.begin(), baseValues.end(),
            [id](const BaseValue& b) { return b.id == static_cast<int32_t>(id); });
    }
    // The mapping as the audio side needs it: every source with its destinations, the
    // destinations with their pairs and bases, and the current value of every id.
    void FillSettings(MappingSettings& out);

    // ---- views
    void AddMappingView(const std::string& sourceName, IMappingView* view);
    void RemoveMappingView(const std::string& sourceName, IMappingView* view);

    // ---- assignment
    int32_t SelectMapSource(int32_t id, bool notify);
    void AssignToCurrentSource(int32_t destination);
    void AssignMapping(int32_t source, int32_t destination, int32_t index);
    bool AssignByName(const std::string& sourceName, const std::string& destinationName, int32_t index, int32_t depth);
    std::vector<std::pair<std::string, std::string>> GetDestinationChoices(int32_t source, bool withPrefix);
    std::vector<std::pair<std::string, std::string>> GetDestinationChoices(const std::string& sourceName, bool withPrefix);
    bool GetMacroNumber(int32_t id, int32_t& number);
    int32_t GetEditedMacro();
    void SetEditedMacro(int32_t n);

    // ---- propagation
    void Propagate(int32_t source, float value, uint32_t origin);
    void ApplyToDestination(int32_t source, float value, int32_t destination, uint32_t origin, bool excludeSource,
        bool final);
    void UpdateBaseValue(int32_t destination, float value);

    // ---- listeners
    void OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin) override;
    void OnPresetsChanged() override {}
    void OnCurrentPresetChanged() override;

private:
    struct SourceInfo {
        MappingFamily family;
        std::string mappingParam;
        std::string amountParam;
        int32_t nbMapping = 1;
        int32_t mappedSlot = -1;
    };
    struct FamilyMappings {
        std::vector<int32_t> mappingParams;
        std::vector<int32_t> owners;
        std::vector<int32_t> amountParams;
        std::set<std::string> extraNames;
    };
    struct MappingPage {
        int32_t index = 0;
        int32_t instrument = 0;
        std::map<std::string, FamilyMappings> families;
        std::set<int32_t> listened;
    };

    const SourceInfo* Source(int32_t id) const;
    int32_t ResolvedSlot(const SourceInfo& s) const { return s.mappedSlot < 0 ? loadingSlot : s.mappedSlot; }
    MappingPage* PageOf(const SourceInfo& s);
    FamilyMappings* EntryOf(const SourceInfo& s);
    bool GetMappingAt(int32_t source, int32_t n, int32_t& mappingParam, int32_t& amountParam);
    // Whether `to` is `from` or one of the destinations `from` drives, directly or
    // through destinations that are sources again.
    bool Reaches(int32_t from, int32_t to);
    int32_t ReadStoredDestination(int32_t mappingParam, int32_t slot);
    void StoreDestination(int32_t mappingParam, int32_t slot, int32_t destination);
    void Listen(int32_t id);
    int32_t FindOwner(const std::string& name, int32_t slot, bool amount) const;
    void LoadCurrentSlot();
    size_t GetCurrentMappingPage(int32_t type) const;
    void ClearViews();
    std::string BuildMappedName(int32_t id, std::string& prefix);
    void NotifyMappedName(int32_t id);
    void UpdateMappingViews(int32_t source, int32_t destination, int32_t index);
    void SelectEditedMacro();

    BaseParameter* Param(int32_t id) const;
    BaseParameter* WellKnown(uint32_t index) const;
    float FloatOf(int32_t id) const;
    void SetFloat(BaseParameter* p, float value, uint32_t origin);
    bool FindInSlot(int32_t slot, const std::string& name, int32_t& id) const;

    // the propagation arithmetic
    float ModulationSum(const std::vector<Pair>& pairs, int32_t excluded) const;
    static float GetOrAddBaseValue(int32_t id, float x, std::vector<BaseValue>& bases);
    static void SetBaseValue(int32_t id, float x, std::vector<BaseValue>& bases);
    float GetBaseValue(int32_t source, float value, int32_t destination, const std::vector<Pair>& pairs,
        std::vector<BaseValue>& bases) const;
    void SyncDirectSources(const std::vector<Pair>& pairs, int32_t destination, float base);
    void EraseBaseValue(int32_t id);

    std::vector<MappingFamily> families;
    std::string lastError;

    IParamManager* controller = nullptr;
    const InstrumentParamDescProxy* descriptors = nullptr;
    JuceNorvakLib::IPresetManager* presetManager = nullptr;
    IMappingPresetContext* presetContext = nullptr;
    bool mapAssignMode = false;
    bool macroAssignMode = false;
    int32_t currentMapSource = -1;
    std::vector<int32_t> macros;
    std::vector<int32_t> macroNameParams;
    std::vector<std::string> macroNames;
    int32_t currentSlot = 0;
    int32_t loadingSlot = 0;
    std::map<int32_t, SourceInfo> sources;
    std::map<int32_t, std::list<IMappingView*>> views;
    std::vector<BaseValue> baseValues;
    std::array<MappingPage, kSlotCount> pages;
    std::vector<uint32_t> controlListened; // the control parameters Init listens to
    HandlerHWControllerTab tabHandler;
};

} // namespace WrapperLib
} // namespace Norvak
