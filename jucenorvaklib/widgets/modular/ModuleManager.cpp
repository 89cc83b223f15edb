/*
 * Keeps a row of child modules in step with the parameters that choose them. Create reads the
 * attributes and returns a new component; UpdateAfterChildrenLoading gathers the children, then
 * runs UpdateViewFromModel once per parameter. The live choice stays in the parameter controllers,
 * while shownIndexes remembers the index last handled for each position, so that the module being
 * replaced can be hidden.
 */
#include "widgets/modular/ModuleManager.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "MethodLog.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string ModuleManager::ELEMENT = "modulemanager";
const std::string ModuleManager::SIGNAL_MODULE_CHANGED = "ModuleChanged";

namespace {

constexpr const char* kSource = "widgets/ModuleManager";

} // namespace

ModuleManager* ModuleManager::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    int emptyIndex = 0;
    if (const XmlAttribute* a = element->first_attribute("empty-index"))
        emptyIndex = ReadIntAttribute(a);
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    return std::make_unique<ModuleManager>(title, context.generator, parameters.IdsOrParam(), emptyIndex).release();
}

ModuleManager::ModuleManager(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds_, int emptyIndex_)
    : SmartComponent(title), IViewControlled(generator, paramIds_, this), emptyIndex(emptyIndex_), paramIds(paramIds_)
{
    if (paramIds.size() < 2)
        throw CException("Module Manager - This component must contain at least two modules", kSource, __LINE__);
    // Starting from emptyIndex means the first update of a position finds no earlier module to
    // hide.
    shownIndexes.assign(paramIds.size(), emptyIndex);
    RegisterSignal(SIGNAL_MODULE_CHANGED, &moduleChanged);
}

int ModuleManager::PositionOf(int32_t paramId) const
{
    const auto at = std::find(paramIds.begin(), paramIds.end(), paramId);
    return at == paramIds.end() ? -1 : static_cast<int>(at - paramIds.begin());
}

void ModuleManager::UpdateAfterChildrenLoading()
{
    modules.clear();
    // Made always-on-top below, the children change places: walk a copy.
    for (juce::Component* component : juce::Array<juce::Component*>(getChildren()))
        if (auto* module = dynamic_cast<SmartComponent*>(component)) {
            module->setAlwaysOnTop(true);
            modules.push_back(module);
        }
    // The empty value is written as emptyIndex / (modules - 1).
    if (modules.size() < 2)
        throw CException("Module Manager - " + GetTitle() + " has " + std::to_string(modules.size()) + " module(s): it needs at least two", kSource, __LINE__);
    // Needed by the updates below to place modules. They run in list order, so when two parameters
    // start on the same module the first keeps it.
    positionFraction = 1.0f / static_cast<float>(paramIds.size());
    for (const int32_t id : paramIds)
        UpdateViewFromModel(id);
    // The updates above hide only a module that a position has just left, so one that no parameter
    // points at is hidden and announced here.
    for (int m = 0; m < static_cast<int>(modules.size()); ++m) {
        bool named = false;
        for (const int32_t id : paramIds)
            named = named || ValueIndex(id) == m;
        if (!named) {
            modules[static_cast<size_t>(m)]->setVisible(false);
            moduleChanged(m, 0);
        }
    }
}

void ModuleManager::InitAfterAllGUILoaded(SmartComponent*)
{
    for (int m = 0; m < static_cast<int>(modules.size()); ++m) {
        bool named = false;
        for (const int32_t id : paramIds)
            named = named || ValueIndex(id) == m;
        moduleChanged(m, named ? 1 : 0);
    }
}

void ModuleManager::UpdateViewFromModel(int32_t paramId)
{
    if (modules.empty())
        return; // the children are not loaded yet
    const int p = PositionOf(paramId);
    const int count = static_cast<int>(modules.size());
    // An id outside the list gives -1 without asking for its controller. With three modules and
    // emptyIndex 0, an index of 3 is logged and refused, and shownIndexes keeps its former value.
    const int k = p < 0 ? -1 : ValueIndex(paramId);
    if (p < 0 || (k > count - 1 && k != emptyIndex)) {
        NORVAK_METHOD_LOG("parameters", CLog::eError, "Norvak::JuceNorvakLib::ModuleManager::UpdateViewFromModel",
            "Module Manager - Incorrect index value");
        return;
    }
    const int old = shownIndexes[static_cast<size_t>(p)];
    // Stored before the writes below, so if one of them leads back into this method it finds this
    // position up to date.
    shownIndexes[static_cast<size_t>(p)] = k;
    // With three modules and emptyIndex 0, choosing module 1 for one position while another holds
    // it writes 0 / 2 = 0.0 to the other.
    if (k != emptyIndex && k != old)
        for (const int32_t other : paramIds)
            if (other != paramId && ValueIndex(other) == k)
                GetParameterController(other)->SetValueNormalized(
                    static_cast<float>(emptyIndex) / static_cast<float>(count - 1), false);
    // Hiding comes before placing: if the old module now belongs to another position, the loop
    // below shows it again and announces 1 after the 0.
    if (old != emptyIndex && old != k && old >= 0 && old < count) {
        modules[static_cast<size_t>(old)]->setVisible(false);
        moduleChanged(old, 0);
    }
    for (int i = 0; i < static_cast<int>(paramIds.size()); ++i) {
        const int j = ValueIndex(paramIds[static_cast<size_t>(i)]);
        if (j == emptyIndex || j < 0 || j >= count)
            continue;
        SmartComponent* module = modules[static_cast<size_t>(j)];
        // In a component 800 wide with four parameters, position 2 starts at 800 * 0.25 * 2 = 400.
        const int x = static_cast<int>(static_cast<float>(getWidth()) * positionFraction * static_cast<float>(i));
        module->setBounds(x, module->getY(), module->getWidth(), module->getHeight());
        SetChildRelativeBounds(module, x, module->getY(), module->getWidth(), module->getHeight());
        module->setVisible(true);
        moduleChanged(j, 1);
    }
    repaint();
}

} // namespace Norvak::JuceNorvakLib
