/*
 * Runs a patch bay in which the connections live in the parameters: the value index of an input's
 * parameter names the output it is patched to, and values up to the none index mean no cable.
 * Construction checks the counts, and UpdateAfterChildrenLoading then finds the jacks and creates
 * one rope for each input. Menus, drags and hidden jacks all change a connection through
 * WriteIndex. UpdateViewFromModel answers a changed value by placing the rope again and recounting
 * the plugs. A timer moves the ropes and the loose cable of a running drag. A slot in the jack
 * lists is null once its jack has been deleted, so the lists are checked before use.
 */
#include "widgets/modular/CableManager.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"
#include "Log.h"
#include "Skin/JuceText.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <boost/any.hpp>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string CableManager::ELEMENT = "cablemanager";
const std::string CableManager::SLOT_SET_INPUT_MENU_ITEM_ENABLED = "SetInputMenuItemEnabled";
const std::string CableManager::SLOT_SET_INPUT_SUBMENU_ENABLED = "SetInputSubMenuEnabled";
const std::string CableManager::SLOT_SET_OUTPUT_MENU_ITEM_ENABLED = "SetOutputMenuItemEnabled";
const std::string CableManager::SLOT_SET_OUTPUT_SUBMENU_ENABLED = "SetOutputSubMenuEnabled";

namespace {

constexpr const char* kSource = "widgets/CableManager";

// Looks at the element alone, so a style cannot supply the counts or the none index.
int RequiredInt(const char* name, const XmlNode* element, UIBuilderContext& context)
{
    return ReadIntAttribute(name, GetRequiredStringAttribute(name, element, nullptr, context, "Cable Manager"));
}

// Items numbered across the submenus in their order.
void SetItemEnabled(std::vector<CableManager::SubMenu>& menus, int index, int enabled)
{
    // A negative index would pass the size test below and turn into a huge one in the cast.
    if (index < 0)
        return;
    for (auto& menu : menus) {
        // With submenus of 3 and 2 items, index 4 skips the first menu and becomes index 1 of the
        // second. An index past the last item changes nothing.
        if (index < static_cast<int>(menu.items.size())) {
            menu.items[static_cast<size_t>(index)].enabled = enabled != 0;
            return;
        }
        index -= static_cast<int>(menu.items.size());
    }
}

void SetSubMenuEnabled(std::vector<CableManager::SubMenu>& menus, int index, int enabled)
{
    if (index >= 0 && index < static_cast<int>(menus.size()))
        menus[static_cast<size_t>(index)].enabled = enabled != 0;
}

std::vector<std::string> SplitOrder(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    // "2_0_1" gives three parts, and an empty text gives none. A trailing underscore adds no part,
    // but a doubled one adds an empty part.
    while (std::getline(stream, part, '_'))
        parts.push_back(part);
    return parts;
}

} // namespace

CableManager* CableManager::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const int nbInputs = RequiredInt("nb-inputs", element, context);
    const int nbOutputs = RequiredInt("nb-outputs", element, context);
    const int noneIndex = RequiredInt("none-index", element, context);

    CablePhysics physics;
    const auto number = [&](const char* name, double& field) {
        // The field's current value is passed as the default, so an attribute that is not given
        // keeps the default of CablePhysics.
        field = GetRealAttribute(name, element, nullptr, field, context);
    };
    number("gravity", physics.gravity);
    number("spring_damping", physics.springDamping);
    number("air_damping", physics.airDamping);
    number("spring_strength", physics.springStrength);
    number("delta_time", physics.timeStep);
    number("mass", physics.mass);
    number("finger_strength", physics.fingerStrength);
    number("finger_size", physics.fingerSize);
    number("cable_tension", physics.cableTension);
    if (const XmlAttribute* a = element->first_attribute("finger_active"))
        physics.fingerActive = xml_tools::GetAttributeBool(a, ELEMENT);

    // Adding a submenu can throw, so the manager stays in a unique_ptr until it is complete and is
    // released to the caller at the end.
    auto manager = std::make_unique<CableManager>(title, context.generator, parameters.IdsOrParam(), nbInputs,
        nbOutputs, noneIndex, physics);
    for (const char* kind : {"input-submenu", "output-submenu"})
        for (const XmlNode* child = element->first_node(kind); child; child = child->next_sibling(kind)) {
            // Title and order may also come from the manager's style. A submenu that lacks either
            // one is skipped without an error.
            const XmlAttribute* menuTitle = FindAttribute("title", child, style);
            const XmlAttribute* order = FindAttribute("display-order", child, style);
            if (!menuTitle || !order)
                continue;
            // Constants are replaced in the title only; the order is passed on as written.
            const std::string text = SubstituteConstants(AttributeText(menuTitle), context.stringConstants);
            // The first letter is enough to tell the two kinds apart, so a further kind in the
            // list above would need a different test.
            if (kind[0] == 'i')
                manager->AddInputSubMenu(text, AttributeText(order));
            else
                manager->AddOutputSubMenu(text, AttributeText(order));
        }
    return manager.release();
}

CableManager::CableManager(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds_, int nbInputs_, int nbOutputs_, int noneIndex_, const CablePhysics& physics_)
    : SmartComponent(title), ISmartComponentListener(title + "_Listener"), IViewControlled(generator, paramIds_, this),
      physics(physics_), paramIds(paramIds_), nbInputs(nbInputs_), nbOutputs(nbOutputs_), noneIndex(noneIndex_),
      dragConnectionIndex(noneIndex_), currentCable("Current Cable", physics, 0, 0, 0, 0)
{
    // The position of a parameter in the list is the index of its input everywhere below, so both
    // counts have to agree.
    if (nbInputs != static_cast<int>(paramIds.size()))
        throw CException("Cable Manager - The number of cable inputs does not match the number of parameters", kSource, __LINE__);
    // Every value of every input must have its output jack: an input's value index
    // picks its output, so all parameters carry the outputs' count of values.
    const int values = GetDiscreteValuesCount(paramIds.front());
    for (const int32_t id : paramIds)
        if (const int n = GetDiscreteValuesCount(id); n != values)
            throw CException("Cable Manager - The parameter " + GetParameterController(id)->GetName() + " has " + std::to_string(n) + " values where the first parameter has " + std::to_string(values),
                kSource, __LINE__);
    // The none value counts as well: parameters of 9 values need 9 output jacks, one of them for
    // the none value although no rope is drawn to it.
    if (nbOutputs != values)
        throw CException("Cable Manager - nb-outputs (" + std::to_string(nbOutputs) + ") does not match the " + std::to_string(values) + " values of the parameter " + GetParameterController(paramIds.front())->GetName(),
            kSource, __LINE__);
    // Added hidden; the cable is made visible when a drag starts and hidden again on mouse up.
    addChildComponent(&currentCable.style);
    currentCable.pointerHeld = true;
    // The slots look into the submenu lists when they are called, so submenus added after
    // construction are reached too.
    RegisterSlot<void(int, int)>(SLOT_SET_INPUT_MENU_ITEM_ENABLED, [this](int i, int on) { SetItemEnabled(inputSubMenus, i, on); });
    RegisterSlot<void(int, int)>(SLOT_SET_INPUT_SUBMENU_ENABLED, [this](int i, int on) { SetSubMenuEnabled(inputSubMenus, i, on); });
    RegisterSlot<void(int, int)>(SLOT_SET_OUTPUT_MENU_ITEM_ENABLED, [this](int i, int on) { SetItemEnabled(outputSubMenus, i, on); });
    RegisterSlot<void(int, int)>(SLOT_SET_OUTPUT_SUBMENU_ENABLED, [this](int i, int on) { SetSubMenuEnabled(outputSubMenus, i, on); });
}

CableManager::~CableManager()
{
    // Stopped before anything is torn down, so that no tick can reach ropes that are already gone.
    stopTimer();
    ForgetJacks();
}

void CableManager::ForgetJacks()
{
    // Jacks can outlive the manager or be replaced by a new loading, and must not keep calling a
    // listener that no longer wants them. Slots of deleted jacks are null and are skipped.
    for (CableInput* input : inputs)
        if (input)
            input->RemoveSmartComponentListener(this);
    for (CableOutput* output : outputs)
        if (output)
            output->RemoveSmartComponentListener(this);
}

void CableManager::UpdateAfterChildrenLoading()
{
    // A period of 25 ms gives about 40 steps a second for the ropes.
    startTimer(25);
    // The listener is taken off the old jacks before their pointers are overwritten, so a second
    // loading starts from empty lists.
    ForgetJacks();
    inputs.assign(static_cast<size_t>(nbInputs), nullptr);
    cables.resize(static_cast<size_t>(nbInputs));
    outputs.assign(static_cast<size_t>(nbOutputs), nullptr);
    const std::string& title = GetTitle();
    for (int i = 1; i <= nbInputs; ++i) {
        // Names count from 1: a manager titled "Bay" looks for "Bay In 1", "Bay In 2" and so on.
        const std::string name = title + " In " + std::to_string(i);
        auto* jack = dynamic_cast<CableInput*>(GetChild(name, true));
        if (!jack)
            throw CException("Cable Manager - Cable input not found: " + name, kSource, __LINE__);
        const auto at = std::find(paramIds.begin(), paramIds.end(), jack->paramId);
        if (at == paramIds.end())
            throw CException("Cable Manager - Param id for cable input: " + name + " not found in the cable manager param list", kSource, __LINE__);
        // The slot follows the jack's parameter and not the number in its name. With the parameter
        // list {12, 7}, a jack "In 1" bound to parameter 7 lands in slot 1.
        const auto k = static_cast<size_t>(at - paramIds.begin());
        // Two jacks on one parameter would leave another parameter without its jack.
        if (inputs[k])
            throw CException("Cable Manager - Cable input: " + name + " uses the parameter of " + inputs[k]->GetTitle(), kSource, __LINE__);
        inputs[k] = jack;
        jack->AddSmartComponentListener(this);
        // Both ends start on the jack as a placeholder; UpdateCable sets the real ends once the
        // outputs are known.
        auto rope = std::make_unique<CableRope>("Cable Input " + std::to_string(i), physics, jack->getX(), jack->getY(),
            jack->getX(), jack->getY());
        // The rope's drawing component becomes a hidden child, and UpdateCable decides whether it
        // is shown.
        addChildComponent(&rope->style);
        cables[k] = std::move(rope);
    }
    // The ropes were just added above the loose cable, so it is raised again to be drawn over
    // them. It takes no keyboard focus.
    currentCable.style.toFront(false);
    // The texts of the first parameter stand for all of them. The constructor compared only the
    // number of values, so the other parameters have to list the outputs in the same order.
    const std::vector<std::string> targets = GetParameterController(paramIds.front())->GetTextArray();
    for (int j = 1; j <= nbOutputs; ++j) {
        const std::string name = title + " Out " + std::to_string(j);
        auto* jack = dynamic_cast<CableOutput*>(GetChild(name, true));
        if (!jack)
            throw CException("Cable Manager - Cable output not found: " + name, kSource, __LINE__);
        const auto at = std::find(targets.begin(), targets.end(), jack->GetTarget());
        if (at == targets.end())
            throw CException("Cable Manager - Target : " + jack->GetTarget() + ", for cable ouput: " + name + " not found in the cable manager out target list", kSource, __LINE__);
        // As with the inputs, the slot is the position of the target text and not the number in
        // the name. That lets a parameter's value index be used directly as an index into the
        // outputs.
        const auto k = static_cast<size_t>(at - targets.begin());
        // Two jacks on one target would leave another value without its output.
        if (k >= outputs.size() || outputs[k])
            throw CException("Cable Manager - Target : " + jack->GetTarget() + ", for cable ouput: " + name + " is already the target of " + (k < outputs.size() ? outputs[k]->GetTitle() : std::string("no output")), kSource, __LINE__);
        outputs[k] = jack;
        jack->AddSmartComponentListener(this);
    }
    SetAllBorders(false, false);
    // Sets the cable widths and puts every rope in place for the current parameter values.
    ResizeChildren();
}

void CableManager::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    // A resize can come before the jacks are loaded, when there is nothing to place yet.
    if (inputs.empty() || !inputs.front())
        return;
    // All cables take their width from the first input jack, so the inputs are expected to be of
    // one size.
    const int width = inputs.front()->getWidth();
    for (auto& cable : cables)
        if (cable)
            cable->style.SetWidth(width);
    currentCable.style.SetWidth(width);
    for (int i = 0; i < nbInputs; ++i)
        UpdateCable(i);
    SyncStacks();
}

void CableManager::UpdateViewFromModel(int32_t paramId)
{
    // A parameter can change before the jacks are loaded; UpdateAfterChildrenLoading reads the
    // values itself later.
    if (cables.empty())
        return;
    for (int i = 0; i < nbInputs; ++i)
        if (paramIds[static_cast<size_t>(i)] == paramId)
            UpdateCable(i);
    // One changed value can take a plug from one output and give it to another, so all counts are
    // renewed and not just one.
    SyncStacks();
}

int CableManager::ValueIndex(int index) const
{
    // The controller is only read here; the cast is there to make the call from a const method.
    return const_cast<CableManager*>(this)->GetParameterController(paramIds[static_cast<size_t>(index)])->GetDiscreteIndex();
}

juce::Point<int> CableManager::JackCentre(const juce::Component& jack) const
{
    // Jacks may sit deeper in the component tree, so their centre is converted to the manager's
    // coordinates, in which the cables are drawn.
    return getLocalPoint(&jack, juce::Point<int>(jack.getWidth() / 2, jack.getHeight() / 2));
}

void CableManager::Redraw(CableRope& rope)
{
    // The path is rebuilt only for a rope that moved, which spares resting cables the work on each
    // tick. Empty bounds mean the path has not been built yet, so it is built even without
    // movement.
    if (rope.style.HasMoved(rope.points) || rope.style.getBounds().isEmpty())
        rope.style.RebuildPath(rope.points);
}

void CableManager::UpdateCable(int index)
{
    CableRope* rope = cables[static_cast<size_t>(index)].get();
    if (!rope)
        return;
    const int k = ValueIndex(index);
    CableInput* input = inputs[static_cast<size_t>(index)];
    // With a none index of 0, value 3 picks outputs[3] and value 0 picks nothing. With a none
    // index of -1 every value has a cable.
    CableOutput* output = k > noneIndex && k < static_cast<int>(outputs.size()) ? outputs[static_cast<size_t>(k)] : nullptr;
    // A cable is drawn only while both of its jacks exist and are visible; otherwise the rope is
    // hidden and the parameter keeps its value.
    if (input && output && input->isVisible() && output->isVisible()) {
        rope->style.SetCableColour(juce::Colour(output->cableColour));
        const juce::Point<int> a = JackCentre(*input), b = JackCentre(*output);
        // The rope runs from the input to the output. The ends are set before it is shown, so it
        // does not appear at its old place.
        rope->SetEnds(a.x, a.y, b.x, b.y);
        Redraw(*rope);
        rope->style.setVisible(true);
    } else {
        rope->style.setVisible(false);
    }
}

// Counts the plugs afresh from the parameter values instead of following single changes, so the
// counts cannot drift when values change from elsewhere. If inputs 0 and 2 both have value 3,
// outputs[3] ends up with 2 plugs.
void CableManager::SyncStacks()
{
    for (int k = 0; k < static_cast<int>(outputs.size()); ++k) {
        // The cast gives null for a deleted jack as well as for one that is not stackable, and
        // both are skipped.
        auto* stack = dynamic_cast<IStackableCableIO*>(outputs[static_cast<size_t>(k)]);
        if (!stack)
            continue;
        while (stack->GetPluggedCount() > 0)
            stack->Unplug();
        // Values up to the none index are no connections, so their output stays at zero plugs.
        if (k > noneIndex)
            for (int i = 0; i < nbInputs; ++i)
                if (ValueIndex(i) == k)
                    stack->Plug();
    }
    for (int i = 0; i < static_cast<int>(inputs.size()); ++i)
        if (auto* stack = dynamic_cast<IStackableCableIO*>(inputs[static_cast<size_t>(i)])) {
            // An input holds at most one cable, so a single Unplug clears it before it is plugged
            // again.
            stack->Unplug();
            if (ValueIndex(i) > noneIndex)
                stack->Plug();
        }
}

// The one place where a connection is written. It refuses a new cable on a full output; otherwise
// it sets the value as one complete edit of the parameter.
void CableManager::WriteIndex(int index, int k)
{
    IParameterController* controller = GetParameterController(paramIds[static_cast<size_t>(index)]);
    // An input already patched to k is let through, because its own cable is part of the count and
    // would make a full output refuse it. Writing the none index skips the test, so a cable can be
    // removed at any time.
    if (k > noneIndex && k < static_cast<int>(outputs.size()) && controller->GetDiscreteIndex() != k)
        if (auto* stack = dynamic_cast<IStackableCableIO*>(outputs[static_cast<size_t>(k)]); stack && !stack->CanPlug()) {
            CLog::Log("gui", CLog::eNotice, "Cable Manager - ", outputs[static_cast<size_t>(k)]->GetTitle(),
                " takes no more cables");
            return;
        }
    const int n = controller->GetNbDiscreteValues();
    // Value 2 of 9 is written as 2 / 8 = 0.25. A parameter with a single value gets 0, which
    // avoids dividing by zero.
    const float value = n > 1 ? static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f;
    controller->BeginEdit();
    controller->SetValueNormalized(value, true);
    controller->EndEdit();
}

int CableManager::InputIndexOf(const juce::Component* component) const
{
    // A null component matches nothing, since empty slots are skipped, and gives -1. Callers rely
    // on this when the pointer is over no component.
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i] && inputs[i] == component)
            return static_cast<int>(i);
    return -1;
}

int CableManager::OutputIndexOf(const juce::Component* component) const
{
    for (size_t k = 0; k < outputs.size(); ++k)
        if (outputs[k] && outputs[k] == component)
            return static_cast<int>(k);
    return -1;
}

void CableManager::SetBorder(juce::Component* jack, bool on)
{
    // A null jack gives a null cast, so the slots of deleted jacks can be passed in.
    auto* smart = dynamic_cast<SmartComponent*>(jack);
    if (!smart)
        return;
    smart->border = on;
    if (auto* stack = dynamic_cast<IStackableCableIO*>(jack)) {
        stack->highlighted = on;
        // The hover mark is cleared on every change of the highlight, so that none is left over
        // from an earlier drag.
        stack->hovered = false;
    }
    smart->repaint();
}

void CableManager::SetAllBorders(bool inputsOn, bool outputsOn)
{
    for (CableInput* input : inputs)
        SetBorder(input, inputsOn);
    for (CableOutput* output : outputs)
        SetBorder(output, outputsOn);
}

// ---- context menus ------------------------------------------------------------------

void CableManager::onSmartComponentClicked(SmartComponent* jack, const juce::MouseEvent& event)
{
    // The left button is left to dragging; only a right click opens a menu.
    if (!event.mods.isRightButtonDown())
        return;
    // Each side offers the other one: a click on an output lists the inputs, a click on an input
    // lists the outputs.
    if (const int k = OutputIndexOf(jack); k >= 0)
        ShowOutputMenu(k, outputs[static_cast<size_t>(k)]);
    else if (const int i = InputIndexOf(jack); i >= 0)
        ShowInputMenu(i, inputs[static_cast<size_t>(i)]);
}

void CableManager::ShowInputMenu(int index, CableInput* jack)
{
    IParameterController* controller = GetParameterController(paramIds[static_cast<size_t>(index)]);
    const int current = controller->GetDiscreteIndex();
    const std::vector<std::string> texts = controller->GetTextArray();
    juce::PopupMenu menu;
    menu.addSectionHeader(ToJuceString(controller->GetName()));
    for (const SubMenu& sub : outputSubMenus) {
        juce::PopupMenu items;
        bool ticked = false;
        for (const SubMenuItem& item : sub.items) {
            const std::string text = item.index < static_cast<int>(texts.size()) ? texts[static_cast<size_t>(item.index)] : std::string();
            // Item ids are the value index plus 10, so value 3 has id 13. This keeps them clear of
            // 1 and 2, used for the fixed entries, and of 0, which JUCE returns when a menu is
            // dismissed.
            items.addItem(item.index + 10, ToJuceString(text), item.enabled, item.index == current);
            ticked = ticked || item.index == current;
        }
        // The submenu that contains the current output is ticked too, so the connection can be
        // found without opening each one.
        menu.addSubMenu(ToJuceString(sub.title), items, sub.enabled, nullptr, ticked);
    }
    menu.addSeparator();
    if (current != jack->noneIndex)
        menu.addItem(2, "Remove Connection");
    // Offered only on an input that has a bypass index and is not patched at the moment.
    if (jack->bypassIndex != -1 && current == noneIndex)
        menu.addItem(1, "Bypass Default Connection");
    // The two indices are copied because the jack may be deleted while the menu is open. The
    // SafePointer covers the same case for the manager and turns null.
    const int jackNone = jack->noneIndex, jackBypass = jack->bypassIndex;
    juce::Component::SafePointer<CableManager> self(this);
    menuRunner(menu, juce::PopupMenu::Options().withTargetComponent(jack), [self, index, jackNone, jackBypass](int result) {
        if (!self)
            return;
        if (result == 2)
            self->WriteIndex(index, jackNone);
        else if (result == 1)
            self->WriteIndex(index, jackBypass);
        else if (result >= 10)
            self->WriteIndex(index, result - 10);
    });
}

void CableManager::ShowOutputMenu(int index, CableOutput* jack)
{
    const std::vector<std::string> texts = GetParameterController(paramIds.front())->GetTextArray();
    juce::PopupMenu menu;
    menu.addSectionHeader(ToJuceString(index < static_cast<int>(texts.size()) ? std::string_view(texts[static_cast<size_t>(index)]) : std::string_view()));
    for (const SubMenu& sub : inputSubMenus) {
        juce::PopupMenu items;
        // Here an item's index is a position in the parameter list, and the parameter's name is
        // the text. No item is ticked, since an output can feed several inputs.
        for (const SubMenuItem& item : sub.items)
            items.addItem(item.index + 10,
                ToJuceString(GetParameterController(paramIds[static_cast<size_t>(item.index)])->GetName()),
                item.enabled, false);
        menu.addSubMenu(ToJuceString(sub.title), items, sub.enabled);
    }
    // The entry for removing is offered only if some input currently has this output as its value.
    bool patched = false;
    for (int i = 0; i < nbInputs; ++i)
        patched = patched || ValueIndex(i) == index;
    if (patched) {
        menu.addSeparator();
        menu.addItem(2, "Remove Connections");
    }
    juce::Component::SafePointer<CableManager> self(this);
    menuRunner(menu, juce::PopupMenu::Options().withTargetComponent(jack), [self, index](int result) {
        if (!self)
            return;
        if (result == 2) {
            // The values are read again here, as they may have changed while the menu was open.
            // Each input patched to this output is set to the none index.
            for (int i = 0; i < self->nbInputs; ++i)
                if (self->ValueIndex(i) == index)
                    self->WriteIndex(i, self->noneIndex);
        } else if (result >= 10 && result - 10 < self->nbInputs) {
            // Id 12 stands for input 2, which is patched to the output that was clicked.
            self->WriteIndex(result - 10, index);
        }
    });
}

// ---- dragging -----------------------------------------------------------------------

void CableManager::onSmartComponentMouseDrag(SmartComponent* jack, const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    const juce::Point<int> pos = event.getEventRelativeTo(this).getPosition();
    SignalSlotEntry entry;
    if (GetSignal(SIGNAL_COMPONENT_DRAGGED_Y, entry))
        if (auto* const* signal = boost::any_cast<SignalInt*>(&entry.value))
            (**signal)(pos.y);
    // The drag has already begun, so only the free end follows the pointer. What the drag means
    // was settled by its first event and holds until mouse up.
    if (dragState != DragState::None) {
        currentCable.MoveFreeEnd(pos.x, pos.y);
        Redraw(currentCable);
        return;
    }
    if (const int i = InputIndexOf(jack); i >= 0) {
        const int c = ValueIndex(i);
        // The old output must be remembered before the input is cleared below, because mouse up
        // needs it to plug the cable in again.
        dragConnectionIndex = c;
        CableOutput* output = c < static_cast<int>(outputs.size()) ? outputs[static_cast<size_t>(c)] : nullptr;
        currentCable.style.SetCableColour(juce::Colour(output ? output->cableColour : 0u));
        // Pulling at a patched input takes hold of its existing cable: it stays fixed to the
        // output and its loose end looks for an input, so the inputs are highlighted.
        if (c > noneIndex && output) {
            dragState = DragState::FromConnectedInput;
            const juce::Point<int> a = JackCentre(*output);
            currentCable.SetEnds(a.x, a.y, pos.x, pos.y);
            SetAllBorders(true, false);
        } else {
            // A free input starts a new cable fixed to itself, so here the outputs are
            // highlighted.
            dragState = DragState::FromFreeInput;
            const juce::Point<int> a = JackCentre(*jack);
            currentCable.SetEnds(a.x, a.y, pos.x, pos.y);
            SetAllBorders(false, true);
        }
        Redraw(currentCable);
        // The input is unpatched as soon as the drag starts. If the cable is dropped where it
        // cannot be plugged in, the input stays unpatched.
        WriteIndex(i, noneIndex);
    } else if (const int k = OutputIndexOf(jack); k >= 0) {
        // A cable pulled from an output leaves existing connections alone, and a parameter is
        // written only when it is dropped on an input.
        dragState = DragState::FromOutput;
        SetAllBorders(true, false);
        currentCable.style.SetCableColour(juce::Colour(outputs[static_cast<size_t>(k)]->cableColour));
        const juce::Point<int> a = JackCentre(*jack);
        currentCable.SetEnds(a.x, a.y, pos.x, pos.y);
        Redraw(currentCable);
    } else {
        // The component is neither a known input nor a known output, so no drag starts and the
        // loose cable stays hidden.
        return;
    }
    currentCable.style.setVisible(true);
}

void CableManager::onSmartComponentMouseUp(SmartComponent* jack, const juce::MouseEvent& event)
{
    startTimer(25);
    if (dragState != DragState::None) {
        const juce::Point<int> pos = event.getEventRelativeTo(this).getPosition();
        // The jack under the pointer (cables take no clicks, so a jack under one is found).
        juce::Component* target = getComponentAt(pos);
        // The pointer may be over a child of a jack, so the search climbs to the first parent that
        // is a jack. It ends at the manager or at null, and both give -1 for the two indices
        // below.
        while (target && target != this && InputIndexOf(target) < 0 && OutputIndexOf(target) < 0)
            target = target->getParentComponent();
        const int targetInput = InputIndexOf(target), targetOutput = OutputIndexOf(target);
        switch (dragState) {
        case DragState::FromFreeInput:
            // JUCE sends drag and mouse up events to the component that was pressed, so jack is
            // the start of the drag and the target is where it ended.
            if (const int i = InputIndexOf(jack); targetOutput >= 0 && i >= 0)
                WriteIndex(i, targetOutput);
            break;
        case DragState::FromConnectedInput:
            // Dropping on the input it came from restores the connection, while dropping on
            // another input moves the cable there. If output 3 was remembered, the target input
            // gets value 3.
            if (targetInput >= 0)
                WriteIndex(targetInput, dragConnectionIndex);
            break;
        case DragState::FromOutput:
            if (const int k = OutputIndexOf(jack); targetInput >= 0 && k >= 0)
                WriteIndex(targetInput, k);
            break;
        case DragState::None:
            break;
        }
    }
    // Runs after a plain click as well, so highlight, loose cable and drag state are reset
    // whenever the button is released.
    SetAllBorders(false, false);
    currentCable.style.setVisible(false);
    dragState = DragState::None;
}

void CableManager::onSmartComponentVisibilityChanged(SmartComponent* jack, bool showing)
{
    // Only a jack hidden while the manager itself is on screen loses its cables. When the whole
    // patch bay is hidden, the connections must survive.
    if (showing || !isVisible() || !isShowing())
        return;
    if (const int i = InputIndexOf(jack); i >= 0) {
        WriteIndex(i, noneIndex);
    } else if (const int k = OutputIndexOf(jack); k >= 0) {
        // Hiding an output unpatches every input that has it as its value.
        for (int p = 0; p < nbInputs; ++p)
            if (ValueIndex(p) == k)
                WriteIndex(p, noneIndex);
    }
}

void CableManager::onSmartComponentDeleted(SmartComponent* jack)
{
    // The pointers are cleared so that no later call reaches a deleted jack. The parameter keeps
    // its value, and UpdateCable draws no cable to an empty slot.
    for (auto& input : inputs)
        if (input == jack)
            input = nullptr;
    for (auto& output : outputs)
        if (output == jack)
            output = nullptr;
}

// ---- the ropes ----------------------------------------------------------------------

void CableManager::timerCallback()
{
    const juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    // With a null source JUCE takes the point as screen coordinates and converts it to the
    // manager's own.
    const juce::Point<int> pointer = getLocalPoint(nullptr, mouse.getScreenPosition().roundToInt());
    // 64-bit: the counter counts from boot and passes 2^31 ms after 24.8 days.
    Tick(static_cast<int64_t>(clock()), pointer,
        mouse.getCurrentModifiers().isAnyMouseButtonDown());
}

// Advances the loose cable and the visible ropes to the given time, and redraws those that moved.
void CableManager::Tick(int64_t nowMs, juce::Point<int> pointer, bool buttonDown)
{
    // While a button is held the stored pointer stays at its last position, except during a drag
    // with the finger switched off. Without a button it follows the mouse on each tick.
    if (!buttonDown || (!physics.fingerActive && dragState != DragState::None)) {
        physics.pointerX = pointer.x;
        physics.pointerY = pointer.y;
    }
    currentCable.pointerHeld = buttonDown;
    // The loose cable is stepped even while hidden, unlike the ropes below.
    currentCable.Step(nowMs);
    Redraw(currentCable);
    const bool showing = isShowing();
    // Ropes that are hidden, or whose manager is not on screen, are not computed.
    for (auto& cable : cables)
        if (cable && cable->style.isVisible() && showing) {
            cable->Step(nowMs);
            Redraw(*cable);
        }
}

// ---- submenus -----------------------------------------------------------------------

void CableManager::AddInputSubMenu(const std::string& title, const std::string& displayOrder)
{
    static const char* origin = "Norvak::JuceNorvakLib::CableManager::AddInputSubMenu";
    const std::vector<std::string> entries = SplitOrder(displayOrder);
    const int params = static_cast<int>(paramIds.size());
    if (static_cast<int>(entries.size()) > GetDiscreteValuesCount(paramIds.front()))
        throw CException("display-order " + displayOrder + " attribute on component " + GetTitle() + " not well formed (idxVstX_idxVstY_...)", origin, __LINE__);
    SubMenu sub{title, {}, true};
    for (size_t i = 0; i < entries.size(); ++i) {
        // An entry is a position in the parameter list: "2_0" shows the third input first and then
        // the first. An entry that does not start with a number makes std::stoi throw
        // std::invalid_argument.
        const int d = std::stoi(entries[i]);
        // A negative entry would index before the parameter list.
        if (d < 0 || d >= params)
            throw CException("display-order " + displayOrder + " attribute on component " + GetTitle() + " out of order for indexParam " + std::to_string(d), origin, __LINE__);
        if (static_cast<int>(i) >= params)
            throw CException("display-order " + displayOrder + " attribute on component " + GetTitle() + " out of order for indexDisplay " + std::to_string(i), origin, __LINE__);
        // Items start enabled. SetInputMenuItemEnabled counts their places in the menus and not
        // this number, so after "2_0" its index 0 switches parameter 2.
        sub.items.push_back({d, true});
    }
    // Added only once all entries have passed, so a faulty order leaves no partial submenu behind.
    inputSubMenus.push_back(std::move(sub));
}

void CableManager::AddOutputSubMenu(const std::string& title, const std::string& displayOrder)
{
    static const char* origin = "Norvak::JuceNorvakLib::CableManager::AddOutputSubMenu";
    const std::vector<std::string> entries = SplitOrder(displayOrder);
    const int values = GetDiscreteValuesCount(paramIds.front());
    if (entries.size() > paramIds.size())
        throw CException("display-order " + displayOrder + " attribute on component " + GetTitle() + " not well formed (idxVstX_idxVstY_...)", origin, __LINE__);
    SubMenu sub{title, {}, true};
    for (size_t i = 0; i < entries.size(); ++i) {
        const int d = std::stoi(entries[i]);
        // Here an entry is a value index, the same number that WriteIndex writes when the item is
        // chosen, so it has to lie within the parameter's values.
        if (d < 0 || d >= values)
            throw CException("display-order " + displayOrder + " attribute on component " + GetTitle() + " out of order for indexParam " + std::to_string(d), origin, __LINE__);
        if (static_cast<int>(i) >= values)
            throw CException("display-order " + displayOrder + " attribute on component " + GetTitle() + " out of order for indexDisplay " + std::to_string(i), origin, __LINE__);
        sub.items.push_back({d, true});
    }
    // The order of these calls is the order of the submenus, and the slots count submenus and
    // items in that same order.
    outputSubMenus.push_back(std::move(sub));
}

} // namespace Norvak::JuceNorvakLib
