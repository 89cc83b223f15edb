/*
 * Switches between pages, each with an optional button, so that selecting one closes the others.
 * Populate builds the group from XML in a fixed order: attributes, then connections, then the
 * default page. Clicks, mouse entry and slots lead to SetActive, or to SetOneToggle when a single
 * page alternates with an off component; both update the components first and then send signals.
 * The group listens to its components without owning them, and the deletion of one of them
 * dissolves all its connections.
 */
#include "TabbedGroup.h"

#include "DeclarativeUI/AliasMaps.h"
#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Exception.h"
#include "MethodLog.h"
#include "SubstituteConstants.h"
#include "TabbedGroupControlled.h"
#include "widgets/buttons/Button.h"

#include <cstdlib>
#include <map>
#include <memory>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;
using DeclarativeUI::XmlAttribute;
using DeclarativeUI::XmlNode;

const std::string TabbedGroup::ELEMENT = "tabbed_group";

namespace {

constexpr const char* kSource = "widgets/TabbedGroup";

bool NamesParameter(const XmlNode* node)
{
    return node && (node->first_attribute("param") || node->first_attribute("multi-param") || node->first_node("multiple_params"));
}

// The component of an optional title attribute; a title that names none is refused.
SmartComponent* ComponentOf(const XmlNode* node, const char* attribute, const std::map<std::string, std::string>& constants,
    DeclarativeUI::UIBuilder& builder, const std::string& group)
{
    // Null stands for an absent attribute alone. A title may contain constants or aliases, which
    // are replaced before the lookup.
    const XmlAttribute* found = node->first_attribute(attribute);
    if (!found)
        return nullptr;
    const std::string title = SubstituteConstants(DeclarativeUI::AttributeText(found), constants);
    SmartComponent* component = builder.GetComponent(title);
    if (!component)
        throw CException("Widget (" + title + ") not found on node " + group, kSource, __LINE__);
    return component;
}

} // namespace

TabbedGroup::TabbedGroup(const std::string& name) : ISmartComponentListener(name), mName(name)
{
    RegisterSignal("SwitchVisible", &switchVisible);
    RegisterSignal("SwitchVisibleByClick", &switchVisibleByClick);
    RegisterSignal("ChangeFinished", &changeFinished);
    RegisterSignal("ChangeFinishedForComponent", &changeFinishedForComponent);
    // Opens the pages without touching the toggle states or sending a signal; the next SetActive
    // with a valid index closes the others again.
    RegisterSlot<void()>("AllVisible", [this] {
        for (const Connection& page : pages) {
            if (page.button)
                page.button->OpenComponent("");
            if (page.component)
                page.component->OpenComponent("");
        }
    });
    RegisterSlot<void(int)>("SetActive", [this](int index) { SetActive(index, false); });
}

TabbedGroup::~TabbedGroup()
{
    // The components may outlive the group, so they must stop calling it.
    Forget();
}

TabbedGroup* TabbedGroup::Create(XmlNode* element, const std::string& title, DeclarativeUI::UIBuilder& builder)
{
    using namespace DeclarativeUI;
    UIBuilderContext& context = builder.GetContext();
    XmlNode* defaults = element->first_node("default");
    std::unique_ptr<TabbedGroup> group;
    // The class has to be settled before the shared build steps: a default child that names a
    // parameter gives a controlled group, which takes the parameter's id at construction.
    if (NamesParameter(defaults)) {
        const ParametersAttributes parameters = GetParametersAttributes(defaults, title, context);
        group = std::make_unique<TabbedGroupControlled>(title, context.generator, parameters.paramId);
    } else {
        group = std::make_unique<TabbedGroup>(title);
    }
    return Populate(std::move(group), element, title, builder);
}

// Build steps shared with the sliding group. The unique_ptr holds the group until the release at
// the end, so an exception on the way destroys it, and its destructor unregisters it from the
// components connected so far. The caller owns the returned pointer.
TabbedGroup* TabbedGroup::Populate(std::unique_ptr<TabbedGroup> group, XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilder& builder)
{
    using namespace DeclarativeUI;
    UIBuilderContext& context = builder.GetContext();
    XmlNode* defaults = element->first_node("default");
    // Comes first because the default page below depends on setActiveOnShow. The call is virtual,
    // so a derived group reads its own attributes here as well.
    group->ReadAttributes(element, title, builder);
    for (const AliasEntry& entry : ReplaceNodeGetListOfAliasMap(element, context.numericConstants)) {
        // A fresh copy for each entry keeps the aliases of one out of the next.
        std::map<std::string, std::string> constants = context.stringConstants;
        ApplyAliasMap(entry.aliases, constants);
        for (XmlNode* child = entry.node->first_node("controller"); child; child = child->next_sibling("controller")) {
            SmartComponent* control = ComponentOf(child, "control", constants, builder, title);
            // The cast also gives null for an absent control, which is allowed; the test below
            // therefore refuses only a control that exists but is no button.
            auto* button = dynamic_cast<Button*>(control);
            if (control && !button)
                throw CException("Controller (" + control->GetTitle() + ") on group " + title + " should be a toggle button",
                    kSource, __LINE__);
            SmartComponent* page = ComponentOf(child, "component", constants, builder, title);
            SmartComponent* off = ComponentOf(child, "component_off", constants, builder, title);
            group->AddConnection(button, page, off);
        }
    }
    if (defaults) {
        // A default given as a component takes precedence over idx. It is looked up after the loop
        // because the pages have to be connected before one can be selected.
        if (SmartComponent* page = ComponentOf(defaults, "component", context.stringConstants, builder, title)) {
            group->SelectPageOfComponent(page);
        } else {
            const XmlAttribute* idx = defaults->first_attribute("idx");
            const int index = idx ? ReadIntAttribute(idx) : -1;
            // The GUI file's own default is refused at build time (a controlled group
            // shows its parameter's page instead).
            const bool noPage = index < 0 || index >= static_cast<int>(group->pages.size());
            const bool controlled = dynamic_cast<TabbedGroupControlled*>(group.get()) != nullptr;
            // A one-toggle group accepts any index here, since SetActive only asks whether it is
            // above 0.
            if (group->setActiveOnShow && !controlled && !group->IsOneToggle() && noPage)
                throw CException("Idx " + std::to_string(index) + " not valid for tabbed button group " + title, kSource, __LINE__);
            if (group->setActiveOnShow)
                group->SetActive(index, false);
        }
    }
    return group.release();
}

void TabbedGroup::ReadAttributes(XmlNode* element, const std::string&, DeclarativeUI::UIBuilder& builder)
{
    using namespace DeclarativeUI;
    const UIBuilderContext& context = builder.GetContext();
    selectOnMouseEntry = GetBoolAttribute("select-on-mouse-entry", element, nullptr, false, context);
    setActiveOnShow = GetBoolAttribute("set-active-on-show", element, nullptr, true, context);
    if (const XmlAttribute* allOff = element->first_attribute("all-off-idx"))
        allOffIdx = ReadIntAttribute(allOff);
}

void TabbedGroup::AddConnection(Button* button, SmartComponent* component, SmartComponent* off)
{
    pages.push_back({button, component});
    // Slot names and captured indexes follow the order of connection: the third call registers
    // HidePage_2 and SetActivePage_2.
    const int index = static_cast<int>(pages.size()) - 1;
    const std::string suffix = std::to_string(index);
    RegisterSlot<void()>("HidePage_" + suffix, [this, index] { HidePage(index); });
    RegisterSlot<void()>("SetActivePage_" + suffix, [this, index] { SetActive(index, false); });
    // The first page starts open with its button on, and later ones start closed, so a group
    // without a default child still shows a page.
    const bool first = pages.size() == 1;
    if (button) {
        button->AddSmartComponentListener(this);
        button->SetToggleState(first);
    }
    if (component) {
        component->AddSmartComponentListener(this);
        component->OpenOrClose(first ? 1 : 0);
    }
    // Tested before the new off component is stored, so the connection that brings it passes and
    // the one after it is refused.
    if (offComponent)
        throw CException("Cannot add another connection when using a tabbed group controlled by one toggle for component " + mName,
            kSource, __LINE__);
    if (off) {
        offComponent = off;
        off->AddSmartComponentListener(this);
        RegisterSlot<void()>("HidePage_1", [this] { HidePage(1); });
        RegisterSlot<void()>("SetActivePage_1", [this] { SetActive(1, false); });
    }
}

// Closes the page and its button and nothing more: no other page takes over, and no signal is
// sent.
void TabbedGroup::HidePage(int inIdx)
{
    if (inIdx < 0 || inIdx >= static_cast<int>(pages.size())) {
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::TabbedGroup::HidePage",
            "Inavlid index for TabbedGroup::HidePage ", "\n[LOG] ## inIdx = ", inIdx, "\n[LOG] ## mName = ", mName);
        return;
    }
    const Connection& page = pages[static_cast<size_t>(inIdx)];
    if (page.button)
        page.button->CloseComponent("");
    if (page.component)
        page.component->CloseComponent("");
}

void TabbedGroup::SelectPageOfComponent(SmartComponent* component)
{
    // In a one-toggle group, any component but the off one switches it on, and this applies even
    // when set-active-on-show is false.
    if (IsOneToggle()) {
        SetOneToggle(component != offComponent, false);
        return;
    }
    if (!setActiveOnShow)
        return;
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].component == component) {
            // The qualified name bypasses overrides: the sliding group's SetActive ignores its
            // index and would read the parameter instead. A component that belongs to no page
            // changes nothing.
            TabbedGroup::SetActive(static_cast<int>(i), false);
            return;
        }
}

void TabbedGroup::SetActive(int index, bool byClick)
{
    if (IsOneToggle()) {
        SetOneToggle(index > 0, byClick);
        return;
    }
    // An index with no page comes from a slot or a parameter (the host's automation as
    // well): refused here, the shown page stays.
    if (index < 0 || index >= static_cast<int>(pages.size())) {
        CLog::Log("gui", CLog::eError, "Idx ", index, " not valid for tabbed button group ", mName);
        return;
    }
    // The others are closed before the chosen one is opened, so a component shared by two
    // connections ends up open.
    for (size_t i = 0; i < pages.size(); ++i) {
        if (static_cast<int>(i) == index)
            continue;
        if (pages[i].button)
            pages[i].button->SetToggleState(false);
        if (pages[i].component)
            pages[i].component->CloseComponent("");
    }
    const Connection& chosen = pages[static_cast<size_t>(index)];
    if (chosen.button)
        chosen.button->SetToggleState(true);
    if (chosen.component)
        chosen.component->OpenComponent("");
    // A click sends its own signal first and then the general one; other calls skip the first. All
    // of them are sent after the pages have changed, so a receiver finds the new page in place.
    if (byClick)
        switchVisibleByClick(index);
    switchVisible(index);
    changeFinishedForComponent(index);
}

void TabbedGroup::SetOneToggle(bool on, bool)
{
    // The off component is the opposite of the page: switching on closes it and opens the page,
    // switching off does the reverse.
    if (offComponent)
        offComponent->OpenOrClose(on ? 0 : 1);
    if (!pages.empty()) {
        if (pages.front().button)
            pages.front().button->SetToggleState(on);
        if (pages.front().component)
            pages.front().component->OpenOrClose(on ? 1 : 0);
    }
    // This path announces itself without an index and does not send the signals of SetActive, so a
    // receiver that follows a one-toggle group has to connect to ChangeFinished.
    changeFinished();
}

void TabbedGroup::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    if (selectOnMouseEntry)
        return;
    // The group listens to its pages as well, so clicks on a page arrive here too and must not
    // switch anything.
    for (const Connection& page : pages)
        if (page.button && page.button == component) {
            OnButtonClicked(component);
            return;
        }
}

void TabbedGroup::onSmartComponentMouseEnter(SmartComponent* component, const juce::MouseEvent&)
{
    // Entering a page also comes through here; OnButtonClicked discards it unless it is one of the
    // group's buttons.
    if (selectOnMouseEntry)
        OnButtonClicked(component);
}

void TabbedGroup::OnButtonClicked(SmartComponent* component)
{
    auto* button = dynamic_cast<Button*>(component);
    if (!button)
        return;
    if (IsOneToggle()) {
        // The button's own toggle state decides, so it has to be up to date when this is called.
        SetOneToggle(button->GetToggleState(), false);
        return;
    }
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].button == button) {
            // An allOffIdx other than -1 is the page to fall back to when the button is off: with
            // 0, switching off button 2 shows page 0. With -1 the same button is chosen again, and
            // SetActive turns it back on.
            const int chosen = (allOffIdx == -1 || button->GetToggleState()) ? static_cast<int>(i) : allOffIdx;
            TabbedGroup::SetActive(chosen, true);
            return;
        }
}

// Unregistering has to come before the pointers are dropped, as they are the way to reach the
// components. A second call finds none and changes nothing.
void TabbedGroup::Forget()
{
    for (const Connection& page : pages) {
        if (page.button)
            page.button->RemoveSmartComponentListener(this);
        if (page.component)
            page.component->RemoveSmartComponentListener(this);
    }
    if (offComponent)
        offComponent->RemoveSmartComponentListener(this);
    pages.clear();
    offComponent = nullptr;
}

// Whichever component goes, all connections are dropped, so no pointer to it remains in the group.
// The surviving pages keep their present state, but the group no longer switches them.
void TabbedGroup::onSmartComponentDeleted(SmartComponent*) { Forget(); }

} // namespace Norvak::JuceNorvakLib
