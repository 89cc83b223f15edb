/*
 * Shows one effect picture per slot and keeps an effect from sitting in two slots.
 * UpdateAfterChildrenLoading sorts the pictures by slot and records each slot parameter's value in
 * lastValues; until that is done, UpdateViewFromModel ignores changes. Afterwards a slot change
 * goes through a possible swap, which needs the value the slot had before, and ends in
 * ShowSelectedPictures. The end of a load takes its own branch, which fills empty slots before
 * resetting what is left over.
 */
#include "widgets/modular/Stomps.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "widgets/buttons/Button.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"
#include "xml_tools.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string Stomps::ELEMENT = "stomps";
const std::string StompCable::ELEMENT = "stomp-cable";

namespace {

constexpr const char* kSource = "widgets/Stomps";

int RequiredInt(const XmlNode* element, const char* name)
{
    // The lookup gives null when the attribute is absent, so the result goes through
    // RequireAttribute before it is read.
    const XmlAttribute* attribute = element->first_attribute(name);
    xml_tools::RequireAttribute(attribute, kSource, __LINE__, name);
    return ReadIntAttribute(attribute);
}

} // namespace

Stomps* Stomps::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const int nbSlots = RequiredInt(element, "nb-effects");
    int emptyIndex = -1;
    if (const XmlAttribute* a = element->first_attribute("empty-index"))
        emptyIndex = ReadIntAttribute(a);
    return std::make_unique<Stomps>(title, context.generator, parameters.IdsOrParam(), parameters.paramNames, nbSlots,
        emptyIndex)
        .release();
}

Stomps::Stomps(const std::string& title, IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds,
    const std::vector<std::string>& paramNames, int nbSlots_, int emptyIndex_)
    : SmartComponent(title), IViewControlled(generator, paramIds, this), nbSlots(nbSlots_), emptyIndex(emptyIndex_)
{
    // Every slot is ruled by its own parameter.
    if (nbSlots < 0 || nbSlots > static_cast<int>(paramIds.size()))
        throw CException("Stomps - " + title + ": nb-effects (" + std::to_string(nbSlots) + ") asks for more slots than the " + std::to_string(paramIds.size()) + " parameters",
            kSource, __LINE__);
    slotPictures.assign(static_cast<size_t>(nbSlots), {});
    // The slot parameters must come first in the list: with six ids and nb-effects 4, ids 0 to 3
    // rule the slots and the last two are left for other uses, such as the loading parameters.
    slotParamIds.assign(paramIds.begin(), paramIds.begin() + nbSlots);
    // The names are matched by position with the ids; a shorter name list just ends the search
    // early.
    for (size_t i = 0; i < paramIds.size() && i < paramNames.size(); ++i) {
        if (paramNames[i] == "Start Loading Stomps")
            startLoadingParamId = paramIds[i];
        else if (paramNames[i] == "Stop Loading Stomps")
            stopLoadingParamId = paramIds[i];
    }
}

void Stomps::UpdateAfterChildrenLoading()
{
    // Made always-on-top below, the children change places: walk a copy.
    for (juce::Component* component : juce::Array<juce::Component*>(getChildren())) {
        auto* child = dynamic_cast<SmartComponent*>(component);
        if (!child || child->GetTitle().rfind("Effect", 0) != 0)
            continue;
        // "Effect Drive 2" gives k = 2 and lands in slotPictures[1]. A title must end in a digit,
        // because std::stoi throws on other text; a digit outside 1 to nbSlots leaves the child
        // out.
        const int k = std::stoi(child->GetTitle().substr(child->GetTitle().size() - 1));
        if (k < 1 || k > nbSlots)
            continue;
        slotPictures[static_cast<size_t>(k - 1)].push_back(child);
        child->setVisible(false);
        child->setAlwaysOnTop(true);
    }
    // The end of a load resets the controls of unused effects through the first
    // slot's pictures: each value of its parameter needs one.
    if (!slotParamIds.empty()) {
        IParameterController* first = GetParameterController(slotParamIds.front());
        const int values = first->GetNbDiscreteValues();
        if (values > static_cast<int>(slotPictures.front().size()))
            throw CException("Stomps - " + GetTitle() + ": slot 1 has " + std::to_string(slotPictures.front().size()) + " pictures but the parameter " + first->GetName() + " has " + std::to_string(values) + " values",
                kSource, __LINE__);
    }
    // These entries give the first swap a previous value to hand over, and their keys are the
    // slots that Used goes through, so they are filled before loaded lets updates in.
    for (const int32_t id : slotParamIds)
        lastValues[id] = GetParameterController(id)->GetValueNormalized();
    loaded = true;
    ShowSelectedPictures();
}

void Stomps::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    if (!slotPictures.empty())
        UpdateViewFromModel(-1);
}

bool Stomps::Used(int index)
{
    // Only the ids come from lastValues; the index is read live from the controller, so a value
    // just written there counts at once.
    for (const auto& [id, value] : lastValues)
        if (ValueIndex(id) == index)
            return true;
    return false;
}

void Stomps::ResetControls(SmartComponent* picture)
{
    // Reaches the direct children of the picture only.
    for (int i = 0; i < picture->getNumChildComponents(); ++i)
        if (auto* view = dynamic_cast<IViewControlled*>(picture->getChildComponent(i)))
            view->ResetToDefault(true);
}

// Leaves lastValues alone: callers store the new value there first, so an update set off by the
// write finds the entry already in step.
void Stomps::Write(int32_t paramId, float value)
{
    GetParameterController(paramId)->SetValueNormalized(value, false);
}

void Stomps::UpdateViewFromModel(int32_t paramId)
{
    if (!loaded)
        return;
    // The whole-view refresh (-1) is no loading parameter, even when there is none.
    if (paramId != -1 && paramId == startLoadingParamId) {
        // While this is set, slot changes still swap effects and refresh the pictures; only the
        // button toggle further down is held back.
        loading = true;
    } else if (paramId != -1 && paramId == stopLoadingParamId) {
        loading = false;
        if (slotPictures.empty() || slotParamIds.empty()) // a stomp without effects
            return;
        const std::vector<SmartComponent*>& firstSlot = slotPictures.front();
        for (const int32_t slot : slotParamIds) {
            if (ValueIndex(slot) != emptyIndex)
                continue;
            const int n = GetParameterController(slot)->GetNbDiscreteValues();
            // Takes the lowest unused effect. With five values, emptyIndex 4 and slots holding 0,
            // 4 and 1, the middle slot gets effect 2, written as 2 / 4 = 0.5. If no effect is
            // free, the slot stays empty.
            for (int i = 0; i < n; ++i) {
                if (i == emptyIndex || Used(i))
                    continue;
                // A parameter with a single value would divide by zero here, hence the fixed 0.
                const float value = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
                lastValues[slot] = value;
                Write(slot, value);
                // The check at loading covers the first slot's parameter only, so another slot's
                // parameter may have more values than there are pictures here.
                if (i < static_cast<int>(firstSlot.size()))
                    ResetControls(firstSlot[static_cast<size_t>(i)]);
                break;
            }
        }
        // Runs after the filling, so effects just given to a slot count as used and only the
        // leftovers are reset.
        const int n = GetParameterController(slotParamIds.front())->GetNbDiscreteValues();
        for (int i = 0; i < n && i < static_cast<int>(firstSlot.size()); ++i)
            if (i != emptyIndex && !Used(i))
                ResetControls(firstSlot[static_cast<size_t>(i)]);
        ShowSelectedPictures();
        return;
    }
    const auto at = std::find(slotParamIds.begin(), slotParamIds.end(), paramId);
    if (at == slotParamIds.end())
        return;
    const auto s = static_cast<size_t>(at - slotParamIds.begin());
    const int k = ValueIndex(paramId);
    if (!loading && k >= 0 && k < static_cast<int>(slotPictures[s].size())) {
        SmartComponent* picture = slotPictures[s][static_cast<size_t>(k)];
        if (auto* button = dynamic_cast<Button*>(picture->GetChild(picture->GetLastChildName())))
            button->SetToggleState(true);
    }
    // Read before the swap writes to other parameters, and stored only after it, because the swap
    // still needs the old entry.
    const float v = GetParameterController(paramId)->GetValueNormalized();
    // If slot 1 goes from effect 2 to effect 5 while slot 2 holds 5, slot 2 receives slot 1's
    // former value and shows effect 2. That value is normalized, so both parameters need the same
    // number of values. Empty is exempt, since several slots may be empty together.
    if (k != emptyIndex) {
        const float previous = lastValues[paramId];
        for (auto& [id, value] : lastValues)
            if (id != paramId && ValueIndex(id) == k) {
                value = previous;
                Write(id, previous);
            }
    }
    lastValues[paramId] = v;
    ShowSelectedPictures();
}

void Stomps::ShowSelectedPictures()
{
    for (const auto& pictures : slotPictures)
        for (SmartComponent* picture : pictures)
            picture->setVisible(false);
    // slotPictures and slotParamIds both have nbSlots entries, so s fits both. An index without a
    // picture, such as an empty index of -1, leaves the slot blank.
    for (size_t s = 0; s < slotPictures.size(); ++s) {
        const int k = ValueIndex(slotParamIds[s]);
        if (k >= 0 && k < static_cast<int>(slotPictures[s].size()))
            slotPictures[s][static_cast<size_t>(k)]->setVisible(true);
    }
}

StompCable* StompCable::Create(const XmlNode* element, const std::string& title, UIBuilderContext&)
{
    // Both slot numbers are mandatory and are stored as given, without a range check.
    const int from = RequiredInt(element, "from-slot");
    const int to = RequiredInt(element, "to-slot");
    return new StompCable(title, from, to);
}

} // namespace Norvak::JuceNorvakLib
