/*
 * Builds composable sliders from XML nodes. CreateSlider works out a view and a type from the node
 * and its predefined style, looks the pair up in one shared table, and calls the create function
 * of the entry it finds. That function is an instance of CreateView, which runs the same steps for
 * each class, from reading the parameters to the first refresh. BuildTable fills the table once,
 * on first use, by joining type prefixes to view class names. Failures surface as CException, and
 * a slider that fails halfway is destroyed.
 */
#include "widgets/sliders/Sliders.h"

#include "widgets/sliders/SliderFeatures.h"
#include "widgets/sliders/SliderViews.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "widgets/frame/Tooltip.h"

#include "Exception.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <map>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

namespace {

// Passed to each CException thrown here as the source of the error.
constexpr const char* kSource = "widgets/sliders/Sliders";
// Parallel to kViewClasses and to the plain array in BuildTable: one index must mean the same view
// in all three, so a new view has to go into each at the same position.
constexpr const char* kViews[] = {"slider", "softbar", "softknob", "imageslider", "textslider"};
constexpr const char* kViewClasses[] = {"ISlider", "SoftBar", "SoftKnob", "ImageSlider", "TextSlider"};
// The types in the order the chain tries them, with their class prefixes.
constexpr std::pair<const char*, const char*> kSliderTypes[] = {{"fader", "Fader"}, {"double", "Double"},
    {"modulation", "Modulation"}, {"ghost", "Ghost"}, {"ghostfader", "GhostFader"}, {"magnetic", "Magnetic"},
    {"hiddenandvarying", "HiddenAndVarying"}, {"mapped_sensitivity", "MappedSensitivity"},
    {"doubleandmod", "DoubleAndModulation"}, {"modfader", "ModulationFader"},
    {"doublemodfader", "DoubleModulationFader"}, {"constrained", "Constrained"}, {"customreset", "CustomReset"}};

// The Create sequence shared by every view and composite.
template <class T>
ISlider* CreateView(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    // The paramId must stand first in paramIds, because the last step refreshes the view from
    // front(). With paramId 7, a list {8, 9} becomes {7, 8, 9}, an empty list becomes {7}, and {7,
    // 8} stays as it is.
    ParametersAttributes record = GetParametersAttributes(node, title, context);
    if (record.paramIds.empty() || record.paramIds.front() != record.paramId) {
        record.paramIds.insert(record.paramIds.begin(), record.paramId);
        // An empty name goes in at the front as well, so the names keep the same offsets as the
        // ids.
        record.paramNames.insert(record.paramNames.begin(), std::string());
    }
    // Settings are read before the slider exists because its constructor takes them.
    ISliderAttribute settings;
    ISlider::ReadSettings(node, context, settings);
    // Until it is handed to the builder the slider belongs to this call.
    auto slider = std::make_unique<T>(title, settings, context.generator,
        std::vector<int>(record.paramIds.begin(), record.paramIds.end()));
    // Without the attribute the setter isn't called and the slider keeps its own default.
    if (const XmlAttribute* attribute = node->first_attribute("show-standard-tooltip"))
        slider->SetShowStandardTooltip(xml_tools::GetAttributeBool(attribute,
            std::string(node->name(), node->name_size()), context.numericConstants));
    SetViewControlledAttributes(node, title, context, record, *slider, false);
    if (context.paramTooltipManager && record.paramTooltip)
        context.paramTooltipManager->RecordComponent(slider.get(), slider.get());
    // Titles, view settings and features are put in place before UpdateViewFromModel, so the first
    // refresh works on a fully configured slider.
    slider->bindingTitles = record.paramNames;
    slider->ReadViewSettings(node, context);
    slider->SetupFeatures(node, title, context);
    slider->UpdateViewFromModel(record.paramIds.front());
    // Ownership passes to the caller here. An exception on an earlier step leaves the slider with
    // the unique_ptr, which deletes it.
    return slider.release();
}

// Lays out the five plain views first, then each type with each view, types in the outer loop.
// Must run only once: a second run would append to the static names list and could move strings
// that the first table still points to.
std::vector<SliderCreatorEntry> BuildTable()
{
    // Class names live as long as the table: kept in a list of their own.
    static std::vector<std::string> names;
    std::vector<SliderCreatorEntry> table;
    using Create = ISlider* (*)(const XmlNode*, const std::string&, UIBuilderContext&);
    // The composites built so far, by class name.
    const std::map<std::string, Create> composites = {{"FaderISlider", &CreateView<FaderISlider>},
        {"FaderSoftBar", &CreateView<FaderSoftBar>}, {"FaderSoftKnob", &CreateView<FaderSoftKnob>},
        {"FaderImageSlider", &CreateView<FaderImageSlider>},
        {"GhostISlider", &CreateView<GhostISlider>},
        {"GhostSoftBar", &CreateView<GhostSoftBar>},
        {"GhostSoftKnob", &CreateView<GhostSoftKnob>},
        {"GhostImageSlider", &CreateView<GhostImageSlider>},
        {"GhostFaderISlider", &CreateView<GhostFaderISlider>},
        {"GhostFaderSoftBar", &CreateView<GhostFaderSoftBar>},
        {"GhostFaderSoftKnob", &CreateView<GhostFaderSoftKnob>},
        {"GhostFaderImageSlider", &CreateView<GhostFaderImageSlider>},
        {"ConstrainedISlider", &CreateView<ConstrainedISlider>}, {"ConstrainedSoftBar", &CreateView<ConstrainedSoftBar>},
        {"ConstrainedSoftKnob", &CreateView<ConstrainedSoftKnob>},
        {"ConstrainedImageSlider", &CreateView<ConstrainedImageSlider>},
        {"MagneticISlider", &CreateView<MagneticISlider>},
        {"MagneticSoftBar", &CreateView<MagneticSoftBar>},
        {"MagneticSoftKnob", &CreateView<MagneticSoftKnob>},
        {"MagneticImageSlider", &CreateView<MagneticImageSlider>},
        {"HiddenAndVaryingISlider", &CreateView<HiddenAndVaryingISlider>},
        {"HiddenAndVaryingSoftBar", &CreateView<HiddenAndVaryingSoftBar>},
        {"HiddenAndVaryingSoftKnob", &CreateView<HiddenAndVaryingSoftKnob>},
        {"HiddenAndVaryingImageSlider", &CreateView<HiddenAndVaryingImageSlider>},
        {"MappedSensitivityISlider", &CreateView<MappedSensitivityISlider>},
        {"MappedSensitivitySoftBar", &CreateView<MappedSensitivitySoftBar>},
        {"MappedSensitivitySoftKnob", &CreateView<MappedSensitivitySoftKnob>},
        {"MappedSensitivityImageSlider", &CreateView<MappedSensitivityImageSlider>},
        {"CustomResetISlider", &CreateView<CustomResetISlider>}, {"CustomResetSoftBar", &CreateView<CustomResetSoftBar>},
        {"CustomResetSoftKnob", &CreateView<CustomResetSoftKnob>},
        {"CustomResetImageSlider", &CreateView<CustomResetImageSlider>},
        {"FaderTextSlider", &CreateView<FaderTextSlider>}, {"GhostTextSlider", &CreateView<GhostTextSlider>},
        {"GhostFaderTextSlider", &CreateView<GhostFaderTextSlider>},
        {"ConstrainedTextSlider", &CreateView<ConstrainedTextSlider>},
        {"MagneticTextSlider", &CreateView<MagneticTextSlider>},
        {"HiddenAndVaryingTextSlider", &CreateView<HiddenAndVaryingTextSlider>},
        {"MappedSensitivityTextSlider", &CreateView<MappedSensitivityTextSlider>},
        {"CustomResetTextSlider", &CreateView<CustomResetTextSlider>},
        {"DoubleISlider", &CreateView<DoubleISlider>},
        {"DoubleSoftBar", &CreateView<DoubleSoftBar>},
        {"DoubleSoftKnob", &CreateView<DoubleSoftKnob>},
        {"DoubleImageSlider", &CreateView<DoubleImageSlider>},
        {"DoubleTextSlider", &CreateView<DoubleTextSlider>},
        {"ModulationISlider", &CreateView<ModulationISlider>},
        {"ModulationSoftBar", &CreateView<ModulationSoftBar>},
        {"ModulationSoftKnob", &CreateView<ModulationSoftKnob>},
        {"ModulationImageSlider", &CreateView<ModulationImageSlider>},
        {"ModulationTextSlider", &CreateView<ModulationTextSlider>},
        {"ModulationFaderISlider", &CreateView<ModulationFaderISlider>},
        {"ModulationFaderSoftBar", &CreateView<ModulationFaderSoftBar>},
        {"ModulationFaderSoftKnob", &CreateView<ModulationFaderSoftKnob>},
        {"ModulationFaderImageSlider", &CreateView<ModulationFaderImageSlider>},
        {"ModulationFaderTextSlider", &CreateView<ModulationFaderTextSlider>},
        {"DoubleAndModulationISlider", &CreateView<DoubleAndModulationISlider>},
        {"DoubleAndModulationSoftBar", &CreateView<DoubleAndModulationSoftBar>},
        {"DoubleAndModulationSoftKnob", &CreateView<DoubleAndModulationSoftKnob>},
        {"DoubleAndModulationImageSlider", &CreateView<DoubleAndModulationImageSlider>},
        {"DoubleAndModulationTextSlider", &CreateView<DoubleAndModulationTextSlider>},
        {"DoubleModulationFaderISlider", &CreateView<DoubleModulationFaderISlider>},
        {"DoubleModulationFaderSoftBar", &CreateView<DoubleModulationFaderSoftBar>},
        {"DoubleModulationFaderSoftKnob", &CreateView<DoubleModulationFaderSoftKnob>},
        {"DoubleModulationFaderImageSlider", &CreateView<DoubleModulationFaderImageSlider>},
        {"DoubleModulationFaderTextSlider", &CreateView<DoubleModulationFaderTextSlider>}};
    // Same order as kViews, since the loop below pairs them by index.
    const Create plain[] = {&CreateView<ISlider>, &CreateView<SoftBar>, &CreateView<SoftKnob>,
        &CreateView<ImageSlider>, &CreateView<TextSlider>};
    // Plain views carry an empty type, which is what CreateSlider searches for when no composite
    // is asked for.
    for (size_t v = 0; v < std::size(kViews); ++v)
        table.push_back({kViews[v], "", kViewClasses[v], plain[v]});
    // Entries keep c_str() pointers into these strings, and a growing vector would move them and
    // leave the pointers dangling. Reserving the full 13 * 5 = 65 places up front rules out
    // reallocation, so the count must keep matching the loops below.
    names.reserve(std::size(kSliderTypes) * std::size(kViews));
    for (const auto& [type, prefix] : kSliderTypes)
        for (size_t v = 0; v < std::size(kViews); ++v) {
            // Prefix and class name make the lookup key: type "ghost" with view "softbar" gives
            // "GhostSoftBar", and "doubleandmod" with "slider" gives "DoubleAndModulationISlider".
            // The spelling must match the map key exactly.
            names.push_back(std::string(prefix) + kViewClasses[v]);
            // A class name the map doesn't hold still gets an entry, with a null create.
            // CreateSlider can then tell a known but unavailable class from an unknown pair.
            const auto built = composites.find(names.back());
            table.push_back({kViews[v], type, names.back().c_str(), built == composites.end() ? nullptr : built->second});
        }
    return table;
}

// Exact, case-sensitive search that returns the first match, or null when the pair isn't listed.
// The pointer stays good because the table is static and const.
const SliderCreatorEntry* FindCreator(const std::string& view, const std::string& type)
{
    for (const SliderCreatorEntry& entry : SliderCreatorTable())
        if (view == entry.view && type == entry.type)
            return &entry;
    return nullptr;
}

} // namespace

const std::vector<SliderCreatorEntry>& SliderCreatorTable()
{
    // Built on the first call. Initialisation of a local static is thread-safe in C++, so
    // BuildTable runs once even if several threads arrive together.
    static const std::vector<SliderCreatorEntry> table = BuildTable();
    return table;
}

// Tests the element name alone; the "view" and "type" attributes play no part.
bool IsSliderView(const std::string& elementName)
{
    for (const char* view : kViews)
        if (elementName == view)
            return true;
    return false;
}

// Resolves view and type to one table entry, creates the slider and, if the context asks for it,
// records which names were used. The caller owns the result.
ISlider* CreateSlider(const XmlNode* node, const std::string& title, WrapperLib::IMidiAssignmentManager*,
    UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const XmlAttribute* typeAttribute = FindAttribute("type", node, style);
    // Copied by length, so the name needs no terminating zero.
    std::string view(node->name(), node->name_size());
    // Only a "slider" element can be redirected by "view", for example to "softknob". A "softbar"
    // element stays a softbar whatever its "view" says.
    if (view == "slider")
        if (const XmlAttribute* viewAttribute = FindAttribute("view", node, style))
            view = SubstituteConstants(AttributeText(viewAttribute), context.stringConstants);
    // Constants are substituted before the lookup, so the table is searched with the final text.
    const std::string type = typeAttribute ? SubstituteConstants(AttributeText(typeAttribute), context.stringConstants)
                                           : std::string();
    // A missing or empty type and the type "slider" all mean the plain view. On a "softknob"
    // element, type "slider" looks up ("softknob", "") while "ghost" looks up ("softknob",
    // "ghost").
    const bool composite = !type.empty() && type != "slider";
    const SliderCreatorEntry* entry = FindCreator(view, composite ? type : std::string());
    // With a composite type the message names both parts, since either the view or the type may be
    // the unknown one. Otherwise only the view can be wrong.
    if (!entry) {
        if (composite)
            throw CException("ISlider: slider unknown. view:'" + view + "', type='" + type + "'", kSource, 147);
        throw CException("ISlider: view unknown:'" + view + "'", kSource, 140);
    }
    if (!entry->create)
        throw CException("ISlider: " + std::string(entry->className) + " is not available. view:'" + view + "', type='" + type + "'",
            kSource, __LINE__);
    ISlider* slider = entry->create(node, title, context);
    // Reached only after a successful create, so failed sliders aren't recorded. The second name
    // is the view alone without a type, else type and view: "ghost_softbar", or "slider_softknob"
    // when the type is written as "slider".
    if (context.recordUsedComponents) {
        context.usedNames.insert("ISlider");
        context.usedNames.insert(type.empty() ? view : type + "_" + view);
    }
    return slider;
}

} // namespace Norvak::JuceNorvakLib
