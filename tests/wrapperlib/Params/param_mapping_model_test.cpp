// The mapping model over a small description: hardware knobs (direct sources) and
// macros of slot 0 with their mapping, amount and name parameters, a mapping file
// naming their destinations, and a controller whose parameters propagate mapped
// sources the way the edit controller does.
#include "NorvakProcessor/ProcessDataManager.h"
#include "Params/IParamManager.h"
#include "Params/IParametersModifier.h"
#include "Params/ParamMappingMgr.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Norvak::test {
namespace {

using namespace Norvak::WrapperLib;

// Builds a continuous parameter whose display name equals its name. The helpers below start from
// it or set the same two names.
ParamDescriptor Float(const std::string& name, float value = 0.0f)
{
    ParamDescriptor d;
    d.mName = d.mDisplayName = name;
    d.mData.SetFloat(value);
    return d;
}

// Builds a discrete parameter with the item texts "0" to count - 1. The item count matters to the
// tests, which pick an item by a fraction of it.
ParamDescriptor Items(const std::string& name, int count)
{
    ParamDescriptor d = Float(name);
    d.mDiscrete = 1;
    for (int i = 0; i < count; ++i) d.mItemTexts.push_back(std::to_string(i));
    return d;
}

// The mapping and amount names are those of the first parameter of a run, and count is the length
// of that run: "M1Map1" with 4 means M1Map1 to M1Map4.
ParamDescriptor Source(const std::string& name, const std::string& mapping, const std::string& amount, int count,
    bool mapAssignable = false)
{
    ParamDescriptor d = Float(name);
    d.mMappable = 1;
    d.mMappingParam = mapping;
    d.mAmountParam = amount;
    d.mMappingCount = count;
    d.mMapAssignable = mapAssignable ? 1 : 0;
    return d;
}

// The value is set up by SetIsMappingParam instead of SetFloat. Controller::Stored reads it back
// as a four-byte integer, which is -1 where no destination has been stored.
ParamDescriptor Mapping(const std::string& name)
{
    ParamDescriptor d;
    d.mName = d.mDisplayName = name;
    d.SetIsMappingParam();
    return d;
}

// Starts at 0.5, the neutral amount: (0.5 - 0.5) x 2 = 0, so a new mapping leaves its destination
// where it was until the amount is moved.
ParamDescriptor Amount(const std::string& name)
{
    ParamDescriptor d = Float(name, 0.5f);
    d.mIsMappingAmountParam = 1;
    return d;
}

// The value is a 16-byte data block and not a float, which is why Controller::SetValue asks
// IsFloat before it reads a number.
ParamDescriptor MacroName(const std::string& name)
{
    ParamDescriptor d;
    d.mName = d.mDisplayName = name;
    d.mData.SetData(nullptr, 16);
    d.mIsMacroNameParam = 1;
    return d;
}

// Slot 0: destinations, two knobs, two macros (4 and 2 mappings), the control
// parameters; internal: "MIDI Assign" at index 1 and the mapping data.
enum Vst : uint32_t { kVolume,
    kTone,
    kDrive,
    kKnob1,
    kKnob2,
    kMacro1,
    kMacro2,
    kMapAssign,
    kMacroIndex,
    kMacroEdited,
    kTab,
    kTarget,
    kDriveKnob,
    kTabSelect1 };

// The order of the VST descriptors must match the enum above, because the tests use its
// enumerators directly as parameter ids of slot 0. A descriptor inserted in the middle, for
// example before "Drive" at 2, shifts the ids after it and needs an enumerator in the same place.
bool FillSlot0(InstrumentParamDesc& desc)
{
    for (const char* n : {"Volume", "Tone", "Drive"}) desc.AddVstDescriptor(Float(n, 0.5f), false);
    desc.AddVstDescriptor(Source("Knob1", "KnobMap1", "", 1, true), false);
    desc.AddVstDescriptor(Source("Knob2", "KnobMap2", "", 1, true), false);
    desc.AddVstDescriptor(Source("Macro1", "M1Map1", "M1Amount1", 4, true), false);
    desc.AddVstDescriptor(Source("Macro2", "M2Map1", "M2Amount1", 2, true), false);
    desc.AddVstDescriptor(Float("MapAssignModeOn"), false);
    // Item 2 picks a macro's second mapping, so items 1 to 4 cover the four mappings of Macro1.
    desc.AddVstDescriptor(Items("MacroAssignIndex", 5), false);
    // Nine items describe eight macros while this description has two. The mismatch is deliberate:
    // one of the tests expects it to be logged.
    desc.AddVstDescriptor(Items("Macro Edited", 9), false);
    desc.AddVstDescriptor(Items("MapControllerTab", 3), false);
    desc.AddVstDescriptor(Float("CurrentMapAssignTargetParamId", -1.0f), false);
    desc.AddVstDescriptor(Source("DriveKnob", "KnobMap3", "", 1, true), false);
    for (const char* n : {"ControllerTabSelect1", "ControllerTabSelect2", "ControllerTabSelect3"})
        desc.AddVstDescriptor(Float(n), false);

    // "Pad" takes internal index 0, which puts "MIDI Assign" at index 1.
    desc.AddInternalDescriptor(Float("Pad"));
    desc.AddInternalDescriptor(Float("MIDI Assign"));
    desc.AddInternalDescriptor(Float("CurrentParamIdSelectedForMidiCCAssignment"));
    // The mapping parameters of one source must stand together in ascending order. M1Map5 follows
    // directly after the four that Macro1 owns, so a count that ran one too far would write to it.
    for (const char* n : {"KnobMap1", "KnobMap2", "KnobMap3", "M1Map1", "M1Map2", "M1Map3", "M1Map4", "M1Map5",
             "M2Map1", "M2Map2"})
        desc.AddInternalDescriptor(Mapping(n));
    for (const char* n : {"M1Amount1", "M1Amount2", "M1Amount3", "M1Amount4", "M2Amount1", "M2Amount2"})
        desc.AddInternalDescriptor(Amount(n));
    desc.AddInternalDescriptor(MacroName("Macro1Name"));
    desc.AddInternalDescriptor(MacroName("Macro2Name"));
    return true;
}

// The knobs offer Volume and Tone (defaults in that order) and Drive, the third knob
// Drive only; the macros get nothing by default.
const char* kMappingFile = R"(<rootnode>
  <param name="KnobMap" dest_slot="0" prefix_slot0="A:">
    <dest name="Volume"/><dest name="Tone"/><dest name="Drive"/>
  </param>
  <param name="M1Map" dest_slot="0" default_mapping="0"><dest name="Volume"/><dest name="Tone"/><dest name="Drive"/></param>
  <param name="M2Map" dest_slot="0" default_mapping="0" allow_empty="0"><dest name="Drive"/></param>
</rootnode>)";

// Parameters over the description; SetValue stores, notifies and propagates a mapped
// source the way the edit controller does.
class Controller : public IParamManager {
public:
    // Creates one parameter per descriptor, so the description has to be loaded and assigned to
    // slot 0 in the proxy before a controller is built. The proxy is held by reference and must
    // outlive the controller.
    explicit Controller(const InstrumentParamDescProxy& proxy) : proxy_(proxy)
    {
        const InstrumentParamDesc& desc = proxy.GetInstrumentParamDesc(0);
        for (uint32_t i = 0; i < desc.mVstParamDescriptors.size(); ++i) Add(MakeParamId(0, i, false));
        for (uint32_t i = 0; i < desc.mInternalParamDescriptors.size(); ++i) Add(MakeParamId(0, i, true));
    }
    void Add(uint32_t id)
    {
        const ParamDescriptor& d = proxy_.GetDescriptor(id);
        params[id] = std::make_unique<InternalParam>(id, d.mDiscrete, d.mDisplayName, "", d.mData, d.mItemTexts);
    }
    // The proxy marks an internal parameter with a bit in the returned index. The bit is taken off
    // and passed to MakeParamId as a flag instead. An unknown name fails the test without stopping
    // it, so an id returned after such a failure means nothing.
    uint32_t Id(const std::string& name) const
    {
        uint32_t index = 0;
        EXPECT_TRUE(proxy_.FindParamIndexByName(0, name, index)) << name;
        return MakeParamId(0, index & ~kInternalParamBit, (index & kInternalParamBit) != 0);
    }
    float Value(uint32_t id) { return params.at(id)->GetValue()->GetFloat(); }
    float Value(const std::string& name) { return Value(Id(name)); }
    // A mapping parameter holds its destination's id as raw bytes. Copying four of them out avoids
    // reading them as a float.
    int32_t Stored(const std::string& name)
    {
        int32_t v = 0;
        std::memcpy(&v, params.at(Id(name))->GetValue()->Bytes(), 4);
        return v;
    }

    IMidiAssignmentManager* GetMidiAssignmentManager() override { return nullptr; }
    void SetLastSelectedParameterId(int32_t, bool, int32_t) override {}
    void BeginEdit(uint32_t, uint32_t) override {}
    void EndEdit(uint32_t, uint32_t) override {}
    // Records the write, stores it and notifies the listeners, then lets a mapped source drive its
    // destinations. An unknown id returns false and leaves no record.
    bool SetValue(uint32_t origin, uint32_t id, const ParamValue& value) override
    {
        const auto it = params.find(id);
        if (it == params.end()) return false;
        // Recorded before the listeners run, so writes they cause come later in the list than the
        // write that caused them. A value that is not a float is recorded as 0.
        writes.push_back({id, value.IsFloat() ? value.GetFloat() : 0.0f, origin});
        it->second->SetValueAndNotify(value, origin);
        // Propagation comes last, when the source already holds its new value. A write with origin
        // 8 is stored and notified but not passed on, so a source can be moved that way without
        // driving its destinations. Until the fixture sets the mapping pointer, writes are merely
        // stored.
        if (mapping && proxy_.GetDescriptor(id).mMappable && origin != 8 && value.IsFloat())
            mapping->Propagate(static_cast<int32_t>(id), value.GetFloat(), origin);
        return true;
    }
    void ViewNotification1(int64_t, int64_t) override {}
    void ViewNotification2(int64_t, int64_t) override {}
    void ViewNotification3(int64_t, int64_t) override {}
    // Keeps the last title given to each parameter, so the tests can check titles without a host.
    void SetParamName(uint32_t id, const std::string& name) override { names[id] = name; }
    void SetParamDefaultValue(uint32_t, float) override {}
    // An id that does not exist throws here, through map::at, whereas SetValue answers it with
    // false.
    uint32_t AddListener(uint32_t id, IParamListener* listener) override
    {
        params.at(id)->AddListener(listener);
        return 0;
    }
    void RemoveListener(uint32_t id, IParamListener* listener) override { params.at(id)->RemoveListener(listener); }
    void ChangeRegisteredController(IParamListener*, uint32_t, uint32_t) override {}
    BaseParameter* GetParamInterface(uint32_t id) override
    {
        const auto it = params.find(id);
        if (it == params.end()) throw std::out_of_range("no parameter");
        return it->second.get();
    }
    // Returns null both for an index past the table of names and for a name this description does
    // not have. GetParamInterface, by contrast, throws for an unknown id.
    BaseParameter* GetWellKnownParam(uint32_t index) override
    {
        uint32_t i = 0;
        const char* name = index < WellKnownParamNames.size() ? WellKnownParamNames[index] : nullptr;
        if (!name || !proxy_.FindParamIndexByName(0, name, i)) return nullptr;
        return params.at(MakeParamId(0, i & ~kInternalParamBit, (i & kInternalParamBit) != 0)).get();
    }
    BaseParameter* GetReservedVstParam(uint32_t) override { throw std::out_of_range("none"); }
    BaseParameter* GetReservedInternalParam(uint32_t) override { throw std::out_of_range("none"); }
    void NoOperation() override {}

    struct Write {
        uint32_t id;
        float value;
        uint32_t origin;
    };
    std::map<uint32_t, std::unique_ptr<InternalParam>> params;
    std::vector<Write> writes;
    std::map<uint32_t, std::string> names;
    // Not owned. The manager needs the controller in its constructor, so this link can be set only
    // once both exist.
    ParamMappingMgr* mapping = nullptr;

private:
    const InstrumentParamDescProxy& proxy_;
};

// A view that records what it is given. An index of 0 or more follows that one mapping of the
// source, while -1 stands for the source as a whole.
struct View : IMappingView {
    View(int32_t index_, bool prefix_) : index(index_), prefix(prefix_) {}
    int32_t MappingIndex() const override { return index; }
    bool ShowsPrefix() const override { return prefix; }
    void SetMappingText(const std::string& t) override { text = t; }
    void RepaintMapping() override { ++repaints; }
    int32_t index;
    bool prefix;
    std::string text;
    int repaints = 0;
};

class MappingModel : public ::testing::Test {
protected:
    // The order matters. The description array is shared by the whole process, so what an earlier
    // test left is dropped before loading. The proxy needs the loaded description, the controller
    // reads its descriptors through the proxy, and the mapping file must be on disk before
    // LoadConfig. The controller's link is set before Init, so writes made from there on already
    // propagate.
    void SetUp() override
    {
        InstrumentParamDescArray::Kill();
        InstrumentParamDescArray::GetInstance()->LoadOnce(0, FillSlot0);
        proxy.SetInstrumentIndexForSlot(0, 0);
        controller = std::make_unique<Controller>(proxy);
        dir.Write(ParamMappingMgr::kFileName, kMappingFile);
        mgr = std::make_unique<ParamMappingMgr>(controller.get(), &proxy);
        controller->mapping = mgr.get();
        ASSERT_TRUE(mgr->LoadConfig(dir.Path())) << mgr->LastError();
        mgr->Init(nullptr);
        ASSERT_TRUE(mgr->SetCurrentSlot(0, 1));
    }
    // The manager is terminated while the controller and the description still exist, and the
    // shared array is then cleared for the next test.
    void TearDown() override
    {
        mgr->Terminate();
        InstrumentParamDescArray::Kill();
    }
    uint32_t Id(const std::string& name) { return controller->Id(name); }
    // Goes through the controller's full write path, including listeners and propagation. The
    // default origin 2 plays the part of a user's edit.
    void Set(const std::string& name, float v, uint32_t origin = 2)
    {
        controller->SetValue(origin, Id(name), ParamValue(v));
    }
    // The call must succeed for a mappable source even when nothing is mapped; the list is then
    // empty.
    std::vector<int32_t> Destinations(const std::string& source)
    {
        std::vector<int32_t> out;
        EXPECT_TRUE(mgr->GetAllMappedParams(static_cast<int32_t>(Id(source)), out)) << source;
        return out;
    }
    // The index counts the mappings of one source from 0, so index 1 of Macro1 is stored in M1Map2
    // and weighted by M1Amount2.
    void Assign(const std::string& source, const std::string& destination, int32_t index)
    {
        mgr->AssignMapping(static_cast<int32_t>(Id(source)), static_cast<int32_t>(Id(destination)), index);
    }

    TempDir dir;
    InstrumentParamDescProxy proxy;
    std::unique_ptr<Controller> controller;
    // Declared last and so destroyed first, before the controller and the proxy it points to.
    std::unique_ptr<ParamMappingMgr> mgr;
};

TEST_F(MappingModel, SourcesOwnTheirMappingParametersAndGetTheFileDefaults)
{
    EXPECT_EQ(mgr->Macros(), (std::vector<int32_t>{kMacro1, kMacro2}));
    // The knobs get the family's defaults in order; the macros start empty.
    EXPECT_EQ(Destinations("Knob1"), (std::vector<int32_t>{kVolume}));
    EXPECT_EQ(Destinations("Knob2"), (std::vector<int32_t>{kTone}));
    EXPECT_EQ(Destinations("DriveKnob"), (std::vector<int32_t>{kDrive}));
    EXPECT_TRUE(Destinations("Macro1").empty());
    EXPECT_EQ(controller->Stored("KnobMap2"), static_cast<int32_t>(kTone));

    // Macro1 owns M1Map1..M1Map4 (nb_mapping 4 from M1Map1), not M1Map5.
    struct Row {
        int32_t index;
        const char* mappingParam; // null: nothing stored
    };
    // Index 3 is the last mapping Macro1 owns and index 4 is one past it, which must store
    // nothing.
    for (const Row& r : {Row{0, "M1Map1"}, Row{3, "M1Map4"}, Row{4, nullptr}}) {
        Assign("Macro1", "Drive", r.index);
        if (r.mappingParam) EXPECT_EQ(controller->Stored(r.mappingParam), static_cast<int32_t>(kDrive)) << r.index;
    }
    EXPECT_EQ(controller->Stored("M1Map5"), -1);
    // Indexes 0 and 3 both lead to Drive. The list keeps the duplicate and leaves out the empty
    // mappings 1 and 2 between them.
    EXPECT_EQ(Destinations("Macro1"), (std::vector<int32_t>{kDrive, kDrive}));
    // A source is not a destination of anything here; a destination knows its drivers.
    const auto pairs = mgr->GetAllMappablesAndAmountsForMapped(kDrive);
    // The direct source comes first and has no amount parameter, shown as -1. The two mappings of
    // Macro1 follow in index order, each with the amount of its own index.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].source, static_cast<int32_t>(kDriveKnob));
    EXPECT_EQ(pairs[0].amount, -1);
    EXPECT_EQ(pairs[1].amount, static_cast<int32_t>(Id("M1Amount1")));
    EXPECT_EQ(pairs[2].amount, static_cast<int32_t>(Id("M1Amount4")));
}

TEST_F(MappingModel, MappedSourcesDriveTheirDestinations)
{
    // clamp(base + sum of (amount - 0.5) x 2 x macro); a direct source is the base.
    struct Row {
        const char* what;
        float base, macro1, amount1, macro2, amount2;
        float expected;
    };
    // Traced by the formula, the first row is 0.3 + 0.5 x 2 x 1 = 1.3, clamped to 1, and the
    // second is 0.5 - 0.25 x 2 x 0.5 = 0.25. The fourth is 0.1 + 0.1 x 2 x 1 + 0.3 x 2 x 0.5 =
    // 0.6. The last sums to 0.2 - 1 - 1 = -1.8, clamped to 0.
    const Row rows[] = {
        {"full source and amount clamp at 1", 0.3f, 1.0f, 1.0f, 0.0f, 0.5f, 1.0f},
        {"half source, quarter amount", 0.5f, 0.5f, 0.25f, 0.0f, 0.5f, 0.25f},
        {"amount 0.5 adds nothing", 0.4f, 0.9f, 0.5f, 0.0f, 0.5f, 0.4f},
        {"two macros add before clamping", 0.1f, 1.0f, 0.6f, 0.5f, 0.8f, 0.6f},
        {"negative sums clamp at 0", 0.2f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
    };
    Assign("Macro1", "Tone", 0);
    // The file offers Macro2 nothing but Drive. AssignMapping still takes Tone, so the file's list
    // is no limit on a direct assignment.
    Assign("Macro2", "Tone", 0);
    for (const Row& r : rows) {
        // Each row begins with neutral amounts and macros at 0, where the contributions are 0, so
        // nothing of the previous row is left in Tone when Knob2 writes the base.
        Set("M1Amount1", 0.5f);
        Set("M2Amount1", 0.5f);
        Set("Macro1", 0.0f);
        Set("Macro2", 0.0f);
        Set("Knob2", r.base); // the direct source sets Tone's base
        Set("M1Amount1", r.amount1);
        Set("M2Amount1", r.amount2);
        Set("Macro1", r.macro1);
        Set("Macro2", r.macro2);
        EXPECT_NEAR(controller->Value("Tone"), r.expected, 1e-6f) << r.what;
        // Macros change the destination but not its base, so the direct source stays where it was
        // set.
        EXPECT_NEAR(controller->Value("Knob2"), r.base, 1e-6f) << r.what;
    }
}

TEST_F(MappingModel, BaseValuesFollowTheUserAndTheDirectSources)
{
    // Volume now has two drivers: Knob1, from the file's defaults, sets its base, and Macro1 adds
    // to it.
    Assign("Macro1", "Volume", 0);
    Set("M1Amount1", 0.6f); // +0.2 at full macro
    Set("Macro1", 1.0f);
    // A direct source moved to 0.7: the base becomes 0.7 and the value 0.9.
    Set("Knob1", 0.7f);
    EXPECT_NEAR(controller->Value("Volume"), 0.9f, 1e-6f);
    // The user sets the destination to 0.6: the base becomes 0.4, the value stays and
    // the direct source follows the base.
    Set("Volume", 0.6f);
    EXPECT_NEAR(controller->Value("Volume"), 0.6f, 1e-6f);
    // The contribution is taken off the user's value, 0.6 - 0.2 = 0.4, so that base plus macro
    // gives back what the user chose. Without this the destination would jump by 0.2 on the next
    // recalculation.
    EXPECT_NEAR(controller->Value("Knob1"), 0.4f, 1e-6f);
    // The macro back to 0 leaves the base.
    Set("Macro1", 0.0f);
    EXPECT_NEAR(controller->Value("Volume"), 0.4f, 1e-6f);
}

TEST_F(MappingModel, ReassigningAMacroTakesItsContributionFromTheOldDestination)
{
    // Both destinations get the same base of 0.3, so the macro's share can be seen moving from one
    // to the other.
    Set("Tone", 0.3f);
    Set("Drive", 0.3f);
    Assign("Macro1", "Tone", 1);
    Set("M1Amount2", 1.0f);
    Set("Macro1", 0.25f);
    // The base plus the full amount at a quarter of the macro: 0.3 + 0.5 x 2 x 0.25 = 0.55.
    EXPECT_NEAR(controller->Value("Tone"), 0.55f, 1e-6f);
    Assign("Macro1", "Drive", 1);
    EXPECT_NEAR(controller->Value("Tone"), 0.3f, 1e-6f);
    EXPECT_NEAR(controller->Value("Drive"), 0.55f, 1e-6f);
    // The amount parameter of that mapping writes the destination as a final value.
    controller->writes.clear();
    // With the macro still at 0.25 the share becomes 0.25 x 2 x 0.25 = 0.125, so Drive is expected
    // at 0.425. The list of writes was cleared just before, so a final write found below comes
    // from this change.
    Set("M1Amount2", 0.75f);
    EXPECT_NEAR(controller->Value("Drive"), 0.425f, 1e-6f);
    bool final = false;
    for (const auto& w : controller->writes) final |= w.id == kDrive && w.origin == ParamMappingMgr::kOriginFinal;
    EXPECT_TRUE(final);
}

TEST_F(MappingModel, AssignModesExcludeEachOtherAndPickTheSource)
{
    // MIDI assign and the edited macro are switched on first, so that entering map-assign mode has
    // something to reset.
    Set("MIDI Assign", 1.0f);
    Set("Macro Edited", 0.25f);
    Set("MapAssignModeOn", 1.0f);
    EXPECT_EQ(controller->Value("MIDI Assign"), 0.0f);
    EXPECT_EQ(controller->Value("Macro Edited"), 0.0f);
    EXPECT_EQ(controller->Value("CurrentParamIdSelectedForMidiCCAssignment"), -1.0f);
    EXPECT_TRUE(mgr->IsMapAssignMode());

    // A map-assignable knob, then a destination.
    EXPECT_EQ(mgr->SelectMapSource(kKnob1, true), static_cast<int32_t>(kKnob1));
    // This parameter holds the id of the destination that the selected source currently drives,
    // here Volume, and not the id of the knob. The id is stored as a float.
    EXPECT_EQ(controller->Value("CurrentMapAssignTargetParamId"), static_cast<float>(kVolume));
    mgr->AssignToCurrentSource(kDrive);
    EXPECT_EQ(Destinations("Knob1"), (std::vector<int32_t>{kDrive}));
    // The title is made of the source's own name, the file's prefix for the destination's slot and
    // the destination's name.
    EXPECT_EQ(controller->names[kKnob1], "Knob1 (A:Drive)");

    // Macro assignment: item 2 = the macro's second mapping; Macro Edited 2/8 picks
    // the second macro (the description's item count and the macros differ: logged).
    LogCapture log({"parameters"});
    // Choosing a macro mapping also ends map-assign mode. The added 0.01 keeps the value just
    // above the item's boundary at 2/5, so float rounding cannot drop it to item 1.
    Set("MacroAssignIndex", 2.0f / 5.0f + 0.01f);
    EXPECT_FALSE(mgr->IsMapAssignMode());
    EXPECT_EQ(controller->Value("MapAssignModeOn"), 0.0f);
    Set("Macro Edited", 2.0f / 8.0f + 0.01f);
    EXPECT_EQ(mgr->CurrentMapSource(), static_cast<int32_t>(kMacro2));
    EXPECT_EQ(mgr->GetEditedMacro(), 2);
    mgr->AssignToCurrentSource(kDrive);
    // Mapping 2 of Macro2 is the one that was chosen. M2Map1 still being -1 shows that the
    // assignment did not fall back to the first mapping.
    EXPECT_EQ(controller->Stored("M2Map2"), static_cast<int32_t>(kDrive));
    EXPECT_EQ(controller->Stored("M2Map1"), -1);
    // Flushed before the check, so the result does not depend on when pending log lines are
    // written.
    CLog::Flush();
    EXPECT_TRUE(log.Contains("has 8 macros, but there are actually 2 macro parameters"));
}

TEST_F(MappingModel, AssignByNameFollowsKnobsAndClearsOnUnknownNames)
{
    // Knob2 assigned to the knob that stands for Drive drives Drive itself.
    EXPECT_TRUE(mgr->AssignByName("Knob2", "DriveKnob", 0, 1));
    EXPECT_EQ(Destinations("Knob2"), (std::vector<int32_t>{kDrive}));
    // An unknown destination returns false but is not without effect: the mapping at that index is
    // cleared, which the empty list below confirms.
    EXPECT_FALSE(mgr->AssignByName("Knob2", "No Such", 0, 1));
    EXPECT_TRUE(Destinations("Knob2").empty());
    EXPECT_FALSE(mgr->AssignByName("Volume", "Tone", 0, 1)); // not a source

    const auto choices = mgr->GetDestinationChoices("Knob1", true);
    // Three destinations from the file plus the "-" entry at the end, which stands for no
    // destination. The M2Map family sets allow_empty to 0, so Macro2 is offered Drive alone.
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0], (std::pair<std::string, std::string>{"Volume", "A:Volume"}));
    EXPECT_EQ(choices[3].first, "-");
    EXPECT_EQ(mgr->GetDestinationChoices("Macro2", false).size(), 1u); // no "-"

    int32_t number = 0;
    // Macro numbers count from 1, so the second macro is 2.
    EXPECT_TRUE(mgr->GetMacroNumber(kMacro2, number));
    EXPECT_EQ(number, 2);
    Assign("Knob1", "Macro1", 0);
    EXPECT_TRUE(mgr->GetMacroNumber(kKnob1, number)); // through the knob
    EXPECT_EQ(number, 1);
}

// A mapping that would come back to its source (itself, or a source that drives it
// through other sources) is refused when it is made and the stored mappings stay;
// a chain that does not loop is kept.
TEST_F(MappingModel, MappingsThatComeBackToTheirSourceAreRefused)
{
    // Builds the chain Knob1, Macro1, Macro2, which ends there and is accepted.
    Assign("Knob1", "Macro1", 0);
    Assign("Macro1", "Macro2", 0);
    EXPECT_EQ(Destinations("Macro1"), (std::vector<int32_t>{kMacro2}));
    struct Row {
        const char* source;
        const char* destination;
        int32_t index;
    };
    // Three ways to close a loop: a source mapped to itself, one that returns over two sources
    // (Macro2, Knob1, Macro1, Macro2), and one that returns directly (Macro2, Macro1, Macro2).
    for (const Row& r : {Row{"Macro1", "Macro1", 1}, Row{"Macro2", "Knob1", 0}, Row{"Macro2", "Macro1", 1}}) {
        Assign(r.source, r.destination, r.index);
        EXPECT_EQ(Destinations(r.source), r.source == std::string("Macro1") ? std::vector<int32_t>{kMacro2} : std::vector<int32_t>{})
            << r.source << " -> " << r.destination;
    }
    // The index that was just refused takes a harmless destination, so a refusal does not block
    // the mapping for later use.
    Assign("Macro2", "Drive", 1);
    EXPECT_EQ(Destinations("Macro2"), (std::vector<int32_t>{kDrive}));
    EXPECT_EQ(Destinations("Knob1"), (std::vector<int32_t>{kMacro1}));
}

TEST_F(MappingModel, MacroNamesReachViewsAndParameterTitles)
{
    View whole(-1, false), second(1, true);
    mgr->AddMappingView("Macro1", &whole);
    mgr->AddMappingView("Macro1", &second);
    Assign("Macro1", "Tone", 1);
    // The M1Map family has no slot prefix in the file, so the bare name appears although this view
    // asks for prefixes.
    EXPECT_EQ(second.text, "Tone");
    EXPECT_EQ(whole.text, "Macro1");
    ParamValue name;
    // Seven bytes: the six letters and their terminating zero.
    name.SetData("Bright\0", 7);
    controller->SetValue(2, Id("Macro1Name"), name);
    EXPECT_EQ(controller->names[kMacro1], "Bright");
    Assign("Knob1", "Macro1", 0);
    // The knob's title uses the name the user gave the macro, not the parameter's own name
    // "Macro1".
    EXPECT_EQ(controller->names[kKnob1], "Knob1 (A:Bright)");
    // The views are local to this test while the manager lives on into TearDown, so they have to
    // be taken out before they go out of scope.
    mgr->RemoveMappingView("Macro1", &whole);
    mgr->RemoveMappingView("Macro1", &second);
}

TEST_F(MappingModel, UnloadingStopsListeningAndReloadingKeepsTheStoredMappings)
{
    Assign("Macro1", "Tone", 0);
    mgr->UnloadSlot(0);
    // Both ends are checked: the destination and the amount parameter must lose their listeners.
    EXPECT_EQ(controller->params.at(kTone)->ListenerCount(), 0u);
    EXPECT_EQ(controller->params.at(Id("M1Amount1"))->ListenerCount(), 0u);
    EXPECT_TRUE(mgr->BaseValues().empty());
    // The mapping parameters are the saved state: loading the page again finds them.
    ASSERT_TRUE(mgr->SetCurrentSlot(0, 1));
    EXPECT_EQ(Destinations("Knob1"), (std::vector<int32_t>{kVolume}));
    EXPECT_EQ(Destinations("Macro1"), (std::vector<int32_t>{kTone}));
    // Tone has two drivers, Knob2 and Macro1, yet it must carry exactly one listener after
    // reloading. A second one would handle each change twice.
    EXPECT_EQ(controller->params.at(kTone)->ListenerCount(), 1u);
    EXPECT_FALSE(mgr->SetCurrentSlot(3, 1));
}

TEST_F(MappingModel, SettingsForTheAudioSide)
{
    Assign("Macro1", "Volume", 0);
    Set("M1Amount1", 1.0f);
    MappingSettings s;
    mgr->FillSettings(s);
    // Macro2 has no destination and is left out of the settings.
    ASSERT_EQ(s.sources.size(), 4u); // three knobs and the macro
    const auto volume = std::find_if(s.destinations.begin(), s.destinations.end(),
        [](const MappingDestination& d) { return d.id == kVolume; });
    ASSERT_NE(volume, s.destinations.end());
    // Volume is driven by Knob1, its direct source, and by Macro1.
    ASSERT_EQ(volume->pairs.size(), 2u);
    EXPECT_TRUE(volume->hasBase);
    const auto amount = std::find_if(s.values.begin(), s.values.end(),
        [&](const auto& v) { return v.first == Id("M1Amount1"); });
    ASSERT_NE(amount, s.values.end());
    EXPECT_EQ(amount->second, 1.0f);
}

// The hardware's tab buttons: a press selects its part once its window has passed
// (when the selector accepts), the second and third buttons together wait longer and
// select nothing, a release does nothing, and a press during map-assign mode is
// refused at once. What is not selected sends the tab its own value again.
TEST_F(MappingModel, HardwareTabButtonsSelectAPartAfterTheirWindow)
{
    using Clock = HandlerHWControllerTab::Clock;
    HandlerHWControllerTab& tabs = mgr->TabHandler();
    std::vector<int32_t> asked;
    std::vector<std::string> shown;
    bool accept = true;
    // The selector receives the button's index from 0, fills in the text for the display and
    // returns whether the part may be selected. Its answer is switched through the accept flag
    // later in the test.
    tabs.SetPartSelector([&](int32_t button, std::string& text) {
        asked.push_back(button);
        text = "Part " + std::to_string(button + 1);
        return accept;
    });
    tabs.SetDisplaySender([&](const std::string& text) { shown.push_back(text); });
    auto press = [&](int32_t button, float value = 1.0f) { Set("ControllerTabSelect" + std::to_string(button + 1), value); };
    // The values written to the tab since the last call.
    size_t seen = controller->writes.size();
    // Moves its start mark on with each call, so a write is returned once. Calling it and ignoring
    // the result discards what has gathered so far.
    auto tabWrites = [&] {
        std::vector<float> out;
        for (; seen < controller->writes.size(); ++seen)
            if (controller->writes[seen].id == kTab) out.push_back(controller->writes[seen].value);
        return out;
    };

    // The time is taken before the press. The handler's own clock reading can only be later, so
    // the comparison holds however slowly the test runs.
    Clock::time_point before = Clock::now();
    press(2);
    ASSERT_TRUE(tabs.IsArmed());
    EXPECT_GE(tabs.Deadline() - before, HandlerHWControllerTab::kWindow);
    // Tick is given the time to act on, so the test can step to either side of the deadline
    // without sleeping. One millisecond early, nothing may be asked.
    tabs.Tick(tabs.Deadline() - std::chrono::milliseconds(1));
    EXPECT_TRUE(asked.empty());
    tabs.Tick(tabs.Deadline());
    EXPECT_EQ(asked, std::vector<int32_t>{2});
    // The tab has three items and button index 2 was pressed, so the value is 2/3.
    EXPECT_EQ(tabWrites(), std::vector<float>{0.6666667f});
    EXPECT_EQ(mgr->CurrentSlot(), 2);
    EXPECT_EQ(shown, std::vector<std::string>{"Part 3"});

    // The second press arrives while the first is still waiting, which turns the two into a chord
    // with the longer window.
    before = Clock::now();
    press(1);
    press(2);
    EXPECT_GE(tabs.Deadline() - before, HandlerHWControllerTab::kChordWindow);
    tabs.Tick(tabs.Deadline());
    EXPECT_EQ(asked.size(), 1u); // nothing asked
    EXPECT_EQ(tabWrites(), std::vector<float>{0.6666667f}); // the tab again, unchanged

    press(0, 0.0f); // a release
    EXPECT_FALSE(tabs.IsArmed());
    // The selector is asked for button 0 but declines, so the tab is sent its old value 2/3 and
    // not the 0 of the first part.
    accept = false;
    press(0);
    tabs.Tick(tabs.Deadline());
    EXPECT_EQ(asked, (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(tabWrites(), std::vector<float>{0.6666667f});

    Set("MapAssignModeOn", 1.0f);
    // Discards writes to the tab caused by switching the mode, so the next call sees those of the
    // press alone.
    tabWrites();
    press(1);
    EXPECT_FALSE(tabs.IsArmed());
    // The value is sent without a Tick, since the press was refused immediately instead of being
    // armed.
    EXPECT_EQ(tabWrites(), std::vector<float>{0.6666667f});
}

// Uses no fixture, so it loads a smaller description itself, with no mappable parameter and no
// mapping file, and clears the shared array at both ends.
TEST(MappingModelWithoutSources, DoesNothingAndListensToNothing)
{
    InstrumentParamDescArray::Kill();
    InstrumentParamDescArray::GetInstance()->LoadOnce(0, [](InstrumentParamDesc& d) {
        d.AddVstDescriptor(Float("Volume"), false);
        d.AddVstDescriptor(Float("MapAssignModeOn"), false);
        return true;
    });
    InstrumentParamDescProxy proxy;
    proxy.SetInstrumentIndexForSlot(0, 0);
    Controller controller(proxy);
    ParamMappingMgr mgr(&controller, &proxy);
    mgr.Init(nullptr);
    // The manager with sources returned false for this same slot. With nothing to map the call
    // succeeds.
    EXPECT_TRUE(mgr.SetCurrentSlot(3, 1));
    // Id 1 is MapAssignModeOn, the second descriptor. Without sources there is no reason to follow
    // the mode, so it must have no listener.
    EXPECT_EQ(controller.params.at(1)->ListenerCount(), 0u);
    mgr.Terminate();
    InstrumentParamDescArray::Kill();
}

} // namespace
} // namespace Norvak::test
