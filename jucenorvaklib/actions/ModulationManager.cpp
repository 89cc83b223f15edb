/*
 * Switches a set of destination controls between the modulation amounts of one source, and shows
 * which sources modulate a destination. Create reads the XML into one attributes structure, and
 * the constructor checks it against the parameters before it listens to any component. From then
 * on, the current source parameter decides the amount parameter that each destination view edits.
 * Hovering gives a delayed, temporary preview that leaves the current source untouched, and a
 * click on a single-source destination resets its other amounts. Amount parameters must have
 * consecutive ids, because they are computed and not looked up.
 */
#include "ModulationManager.h"

#include "DeclarativeUI/AliasMaps.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/SmartComponent.h"
#include "Exception.h"
#include "Log.h"
#include "Skin/AColour.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <cstdio>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

namespace {

const std::string kSetInactiveBackground = "SetBackgroundColorInactive";

// Holds references only, so it must not outlive the title, builder and attributes of the Create
// call that makes it. Indices come from the counters in the attributes, so successive calls to
// Children continue the same numbering.
struct Reader {
    const std::string& title;
    UIBuilder& builder;
    ModulationManagerAttributes& attributes;

    // Answers the component and sets its parameter view, or throws; callers can use both without a
    // null check.
    SmartComponent* Find(XmlAttribute* attribute, IViewControlled*& view)
    {
        const std::string name = SubstituteConstants(AttributeText(attribute), builder.GetContext().stringConstants);
        SmartComponent* component = builder.GetRoot()->GetChild(name, true);
        if (!component)
            NORVAK_THROW(title + ": Couldn't find component " + name);
        view = dynamic_cast<IViewControlled*>(component);
        if (!view)
            NORVAK_THROW(title + ": Component " + name + " doesn't control a parameter.");
        return component;
    }

    // Reads the "dest", "src" and "array" children of a node; answers the number of
    // destinations and sources it read.
    std::pair<int64_t, int64_t> Children(XmlNode* node)
    {
        // These count one node and its arrays, unlike the running totals in the attributes. Create
        // needs them apart to tell what the element declared from what its style declared.
        int64_t dests = 0, srcs = 0;
        auto& context = builder.GetContext();
        for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
            if (child->type() != rapidxml::node_element)
                continue;
            const std::string name(child->name(), child->name_size());
            if (name == "dest") {
                const XmlAttribute* only = child->first_attribute("only-one-src");
                const bool onlyOneSrc = only && xml_tools::GetAttributeBool(only, name, context.numericConstants);
                for (XmlAttribute* t = child->first_attribute("title"); t; t = t->next_attribute("title")) {
                    ModulationManagerAttributes::Entry entry;
                    // Each title of one dest node gets the same index, so several components can
                    // show the same destination. A first node with two titles gives two entries of
                    // index 0, and the next node starts at 1.
                    entry.index = attributes.nbDests;
                    entry.component = Find(t, entry.view);
                    entry.dest = dynamic_cast<ModulationManagerDest*>(entry.component);
                    if (!entry.dest)
                        NORVAK_THROW(title + ": Component " + entry.component->GetTitle() + " doesn't have a parameter for modulation amount.");
                    entry.onlyOneSrc = onlyOneSrc;
                    attributes.dests.push_back(entry);
                }
                ++attributes.nbDests;
                ++dests;
            } else if (name == "src") {
                for (XmlAttribute* t = child->first_attribute("title"); t; t = t->next_attribute("title")) {
                    ModulationManagerAttributes::Entry entry;
                    entry.index = attributes.nbSrcs;
                    entry.component = Find(t, entry.view);
                    attributes.srcs.push_back(entry);
                }
                ++attributes.nbSrcs;
                ++srcs;
            } else if (name == "array") {
                for (const AliasEntry& generated : ReplaceNodeGetListOfAliasMap(child, context.numericConstants)) {
                    // The aliases must be in the string constants before the recursion, because
                    // Find substitutes those constants in the titles it meets there.
                    ApplyAliasMap(generated.aliases, context.stringConstants);
                    const auto [d, s] = Children(generated.node);
                    dests += d;
                    srcs += s;
                }
            }
        }
        return {dests, srcs};
    }
};

// Formats a colour as eight padded hexadecimal digits, so 0xFF00 gives "0x0000FF00". With the
// prefix and the terminator that takes 11 of the 16 bytes.
std::string ColourText(uint32_t colour)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", colour);
    return text;
}

} // namespace

ModulationManager* ModulationManager::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    UIBuilderContext& context = builder.GetContext();
    const ParametersAttributes params = GetParametersAttributes(node, title, context);
    std::vector<int32_t> ids = params.IdsOrParam();
    XmlNode* style = GetPredefinedStyleNode(node, context);
    const std::string elementName(node->name(), node->name_size());
    ModulationManagerAttributes attributes;
    // kColourNone doubles as the mark for an absent attribute, so a colour written out with that
    // same value is rejected instead of being taken as missing.
    for (const auto& [name, colour] : {std::pair{"src-color-assigned", &attributes.assignedColour},
             std::pair{"src-color-default", &attributes.defaultColour}}) {
        *colour = GetColourAttribute(name, node, style, kColourNone, context.stringConstants);
        if (FindAttribute(name, node, style) && *colour == kColourNone)
            NORVAK_THROW(std::string("Cannot use transparentwhite colour for attribute ") + name + " on component " + elementName + "as it is the default value");
    }
    // The order of the ids matters: first amount, current source, then optionally the current
    // destination. Only the first amount is listed; the others are derived from it.
    if (ids.size() < 2)
        NORVAK_THROW(title + ": ModulationManager requires at least 2 parameters: first mod amount and current mod src");
    attributes.firstAmountId = ids[0];
    attributes.hoverOnSrc = GetBoolAttribute("hover-on-src", node, style, false, context);
    Reader reader{title, builder, attributes};
    const auto [dests, srcs] = reader.Children(node);
    // The element and its style may complete each other, for instance with dests in one and srcs
    // in the other. The same kind in both is refused, since an index decides which amount
    // parameter is used.
    if (style) {
        const auto [styleDests, styleSrcs] = reader.Children(style);
        if (dests > 0 && styleDests > 0)
            NORVAK_THROW(title + ": can't have dest nodes in the predefined-style if there are dests in the modulationmanager node. (the order would be ambiguous)");
        if (srcs > 0 && styleSrcs > 0)
            NORVAK_THROW(title + ": can't have src nodes in the predefined-style if there are srcs in the modulationmanager node. (the order would be ambiguous)");
    }
    return new ModulationManager(title, context.generator, ids, std::move(attributes));
}

ModulationManager::ModulationManager(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds, ModulationManagerAttributes attributes)
    : ISmartComponentListener(name), IViewControlled(generator, paramIds, nullptr), mAttributes(std::move(attributes)),
      mCurrentSrcParamId(paramIds.size() > 1 ? paramIds[1] : -1)
{
    if (mCurrentSrcParamId == -1)
        NORVAK_THROW(name + ": modulationmanager needs a multiple param for the current mod source.");
    const int64_t srcs = mAttributes.nbSrcs, dests = mAttributes.nbDests;
    const int srcValues = GetParameterController(mCurrentSrcParamId)->GetNbDiscreteValues();
    // The source parameter has one value more than there are sources, as value 0 means none: 4
    // sources need 5 values.
    if (srcValues != srcs + 1)
        NORVAK_THROW(name + ": modulationmanager has " + std::to_string(srcs) + " sources, but the param for current mod source has " + std::to_string(srcValues) + " discrete values. It should have " + std::to_string(srcs + 1) + " values. (counting the value 0 for no src)");
    if (paramIds.size() > 2) {
        const int destValues = GetParameterController(paramIds[2])->GetNbDiscreteValues();
        if (destValues != dests + 1)
            NORVAK_THROW(name + ": modulationmanager has " + std::to_string(dests) + " destinations, but the param for current mod dest has " + std::to_string(destValues) + " discrete values. It should have " + std::to_string(dests + 1) + " values. (counting the value 0 for no dest)");
    }
    // Sources are listened to only for hovering, while a single-source destination is listened to
    // in either case because it needs clicks. A component named by several entries is registered
    // once.
    if (mAttributes.hoverOnSrc)
        for (const auto& entry : mAttributes.srcs)
            mListened.insert(entry.component);
    for (const auto& entry : mAttributes.dests)
        if (mAttributes.hoverOnSrc || entry.onlyOneSrc)
            mListened.insert(entry.component);
    for (SmartComponent* component : mListened)
        component->AddSmartComponentListener(this);
    UpdateViewFromModel(mCurrentSrcParamId);
    RegisterSlot<void()>("UnselectModSrc", [this] {
        if (IParameterController* controller = GetParameterController(mCurrentSrcParamId))
            controller->SetValueNormalized(0.0f, true);
    });
}

ModulationManager::~ModulationManager()
{
    // The components still in the set outlive this object, so they must drop their pointer to it.
    // Those deleted earlier have already left the set.
    stopTimer(eSourceTimer);
    stopTimer(eDestTimer);
    for (SmartComponent* component : mListened)
        component->RemoveSmartComponentListener(this);
}

// Amounts are grouped by destination, with the sources side by side in each group. With a first id
// of 100 and 4 sources, source 2 of destination 1 is 100 + 2 + 1 * 4 = 106. An index out of range
// is logged and gives -1.
int32_t ModulationManager::GetAmountParamId(int64_t s, int64_t d) const
{
    const int64_t srcs = mAttributes.nbSrcs;
    if (s >= 0 && s < srcs && d >= 0 && d < mAttributes.nbDests)
        return static_cast<int32_t>(mAttributes.firstAmountId + s + d * srcs);
    CLog::Log("param", CLog::eError,
        s >= 0 && s < srcs ? "ModulationManager: out of range dest index." : "ModulationManager: out of range src index.");
    return -1;
}

// Reacts to the current source parameter alone. Also serves to end a hover preview, as it
// recomputes the source from the model and applies it again.
void ModulationManager::UpdateViewFromModel(int32_t paramId)
{
    if (paramId != mCurrentSrcParamId)
        return;
    IParameterController* controller = GetParameterController(mCurrentSrcParamId);
    const int n = controller->GetNbDiscreteValues();
    const float v = controller->GetValueNormalized();
    mCurrentSrc = -1;
    if (n >= 1) {
        // With n = 5, a value of 0.5 gives 2.5, cut to 2, hence source 1. The minimum is for 1.0,
        // which would give 5 and is held at 4, hence source 3. Value 0 becomes -1, no source.
        const int k = std::min(static_cast<int>(static_cast<float>(n) * v), n - 1);
        mCurrentSrc = k >= 1 ? k - 1 : -1;
    }
    ApplySource(mCurrentSrc);
}

// Leaves mCurrentSrc alone, so a hovered source can be previewed without being selected. For -1
// the destinations keep their last binding and are only made inactive.
void ModulationManager::ApplySource(int64_t s)
{
    for (const auto& entry : mAttributes.dests) {
        if (s == -1) {
            entry.dest->SetModulationActive(false);
            continue;
        }
        const int32_t id = GetAmountParamId(s, entry.index);
        const int i = entry.dest->GetModulationAmountIdx();
        // The view is rebound first, then told of the change, then refreshed; an earlier refresh
        // would name an amount the view is not yet bound to.
        if (i >= 0 && i < static_cast<int>(entry.view->GetBindingCount()))
            entry.view->SetParamIdForIndex(i, id);
        entry.view->OnParamIdChanged(i, id);
        entry.view->UpdateViewFromModel(id);
        entry.dest->SetModulationActive(true);
    }
}

// Uses binding 0 of the manager as a movable cursor over the amounts, so that the controller of
// each can be asked for in turn. It stays on the last one visited; the current source parameter is
// not affected.
void ModulationManager::PointAt(int32_t paramId)
{
    SetParamIdForIndex(0, paramId);
    OnParamIdChanged(0, paramId);
}

void ModulationManager::PaintSource(int64_t s, uint32_t colour)
{
    for (const auto& entry : mAttributes.srcs)
        if (entry.index == s) {
            // Only buttons take an inactive background colour.
            SignalSlotEntry slot;
            // A source without this slot, or whose slot has another signature, is skipped: the
            // pointer form of any_cast gives null on a mismatch and does not throw.
            if (entry.component->HasSlot(kSetInactiveBackground) && entry.component->GetSlot(kSetInactiveBackground, slot))
                if (const auto* set = boost::any_cast<std::function<void(const std::string&)>>(&slot.value))
                    (*set)(ColourText(colour));
            return;
        }
}

// Colours each source by whether its amount for destination d differs from the rest value; -1
// gives them all the default colour back.
void ModulationManager::ShowDestinationSources(int64_t d)
{
    if (d == -1) {
        for (int64_t i = 0; i < mAttributes.nbSrcs; ++i)
            PaintSource(i, mAttributes.defaultColour);
        return;
    }
    const auto entry = std::find_if(mAttributes.dests.begin(), mAttributes.dests.end(),
        [d](const auto& e) { return e.index == d; });
    if (entry == mAttributes.dests.end())
        return;
    const float rest = entry->dest->GetZeroModulationValue();
    for (int64_t i = 0; i < mAttributes.nbSrcs; ++i) {
        const int32_t id = GetAmountParamId(i, d);
        PointAt(id);
        const float value = GetParameterController(id)->GetValueNormalized();
        // The comparison is exact, so the smallest departure from the rest value counts as
        // assigned.
        PaintSource(i, value != rest ? mAttributes.assignedColour : mAttributes.defaultColour);
    }
}

// Only records what is hovered and restarts the delay. Going from one source straight to another
// stores -1, then the new index, before the timer fires, so the view does not flash back to the
// current source. Sources and destinations have separate timers and do not cancel each other.
void ModulationManager::Hover(SmartComponent* component, bool entering)
{
    auto* view = dynamic_cast<IViewControlled*>(component);
    if (!view)
        return;
    for (const auto& entry : mAttributes.srcs)
        if (entry.view == view) {
            mHoveredSrc = entering ? entry.index : -1;
            startTimer(eSourceTimer, kHoverDelayMs);
            return;
        }
    for (const auto& entry : mAttributes.dests)
        if (entry.view == view) {
            mHoveredDest = entering ? entry.index : -1;
            startTimer(eDestTimer, kHoverDelayMs);
            return;
        }
}

void ModulationManager::onSmartComponentMouseEnter(SmartComponent* component, const juce::MouseEvent&)
{
    Hover(component, true);
}

void ModulationManager::onSmartComponentMouseExit(SmartComponent* component, const juce::MouseEvent&)
{
    Hover(component, false);
}

void ModulationManager::timerCallback(int timerId)
{
    // The timer would otherwise repeat; stopping it here makes each hover act once.
    stopTimer(timerId);
    if (timerId == eSourceTimer) {
        if (mHoveredSrc != -1)
            ApplySource(mHoveredSrc);
        else
            UpdateViewFromModel(mCurrentSrcParamId);
    } else if (timerId == eDestTimer) {
        ShowDestinationSources(mHoveredDest);
    }
}

void ModulationManager::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    // Without a current source there is no amount to keep, so a click must not clear the others.
    if (mCurrentSrc == -1)
        return;
    const auto entry = std::find_if(mAttributes.dests.begin(), mAttributes.dests.end(),
        [component](const auto& e) { return e.component == component; });
    if (entry == mAttributes.dests.end() || !entry->onlyOneSrc)
        return;
    const float rest = entry->dest->GetZeroModulationValue();
    for (int64_t i = 0; i < mAttributes.nbSrcs; ++i) {
        // The amount of the selected source is kept, even if another one is being previewed. With
        // 4 sources and source 1 selected, the amounts of 0, 2 and 3 go to the rest value.
        if (i == mCurrentSrc)
            continue;
        const int32_t id = GetAmountParamId(i, entry->index);
        PointAt(id);
        GetParameterController(id)->SetValueNormalized(rest, false);
    }
}

// Drops the pointers to a dying component. The source and destination totals and the remaining
// indices stay as they are, since amount ids are computed from them and renumbering would shift
// every later amount.
void ModulationManager::onSmartComponentDeleted(SmartComponent* component)
{
    for (auto* list : {&mAttributes.dests, &mAttributes.srcs}) {
        const auto it = std::find_if(list->begin(), list->end(), [component](const auto& e) { return e.component == component; });
        if (it != list->end())
            list->erase(it);
    }
    mListened.erase(component);
}

} // namespace Norvak::JuceNorvakLib
