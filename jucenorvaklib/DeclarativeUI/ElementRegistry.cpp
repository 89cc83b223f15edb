/*
 * Keeps three separate name tables, for components, actions and shared parts, and enters the
 * core's own components. The Add methods all go through EnterOnce, so they treat a repeated name
 * alike, and the Find methods answer null for an unknown one. Because the tables are separate, the
 * same name may stand in more than one of them. Registration order matters only for repeated names
 * within one table.
 */
#include "ElementRegistry.h"

#include "LoggerOutputView.h"
#include "OpenGLRenderedSmartComponent.h"
#include "SmartComponent.h"
#include "SmartComponentMover.h"
#include "UIBuilder.h"

#include "Log.h"

namespace Norvak::JuceNorvakLib::DeclarativeUI {

namespace {

template <class Table, class Entry>
bool EnterOnce(Table& table, const std::string& name, const Entry& entry, const char* section)
{
    // emplace leaves an existing entry untouched and reports false in second, so no lookup is
    // needed beforehand.
    if (table.emplace(name, entry).second)
        return true;
    CLog::Log("gui", CLog::eError, "[XML] ", section, " element ", name, " registered twice: the first one stays");
    return false;
}

// Needs no sort of its own, as std::map iterates in key order.
template <class Table>
std::vector<std::string> NamesOf(const Table& table)
{
    std::vector<std::string> names;
    names.reserve(table.size());
    for (const auto& [name, entry] : table)
        names.push_back(name);
    return names;
}

// Gives a class with a title constructor the ComponentFactory signature, so its address can be
// entered directly. Plain must derive from SmartComponent for the returned pointer to convert.
// Element and builder are ignored.
template <class Plain>
SmartComponent* MakePlain(XmlNode*, const std::string& title, UIBuilder&)
{
    return new Plain(title);
}

} // namespace

bool ElementRegistry::AddComponent(const std::string& name, ComponentFactory make, bool buildsChildren)
{
    return EnterOnce(components, name, Component{make, buildsChildren}, "Component");
}

bool ElementRegistry::AddAction(const std::string& name, ActionFactory make)
{
    return EnterOnce(actions, name, make, "Action");
}

bool ElementRegistry::AddShared(const std::string& name, SharedFactory make)
{
    return EnterOnce(shared, name, make, "Shared component");
}

// The pointer leads into the map itself. Later insertions do not move std::map entries, so it
// stays valid as long as the registry and the entry live.
const ElementRegistry::Component* ElementRegistry::FindComponent(const std::string& name) const
{
    const auto it = components.find(name);
    return it == components.end() ? nullptr : &it->second;
}

ElementRegistry::ActionFactory ElementRegistry::FindAction(const std::string& name) const
{
    const auto it = actions.find(name);
    return it == actions.end() ? nullptr : it->second;
}

ElementRegistry::SharedFactory ElementRegistry::FindShared(const std::string& name) const
{
    const auto it = shared.find(name);
    return it == shared.end() ? nullptr : it->second;
}

std::vector<std::string> ElementRegistry::ComponentNames() const { return NamesOf(components); }
std::vector<std::string> ElementRegistry::ActionNames() const { return NamesOf(actions); }
std::vector<std::string> ElementRegistry::SharedNames() const { return NamesOf(shared); }

// The results are ignored, so a name that was entered earlier keeps its factory and only the log
// tells. Each entry takes the default buildsChildren = true, as these are containers or plain
// views.
void RegisterCoreElements(ElementRegistry& registry)
{
    // Three element names share one class; only the title reaches the constructor, not the element
    // name.
    registry.AddComponent(SmartComponent::ELEMENT_LABEL, &MakePlain<SmartComponent>);
    registry.AddComponent(SmartComponent::ELEMENT_SMARTCOMPONENT, &MakePlain<SmartComponent>);
    registry.AddComponent(SmartComponent::ELEMENT_TOOLBAR_PRESET, &MakePlain<SmartComponent>);
    registry.AddComponent(UIBuilder::SMARTCOMPONENTOVER, &MakePlain<SmartComponentOver>);
    registry.AddComponent(SmartComponentMouseGroup::ELEMENT, &MakePlain<SmartComponentMouseGroup>);
    registry.AddComponent(OpenGLRenderedSmartComponent::ELEMENT, &MakePlain<OpenGLRenderedSmartComponent>);
    registry.AddComponent(LoggerOutputView::ELEMENT, &MakePlain<LoggerOutputView>);
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
