// The element names the builder knows, each with the factory that makes it: the
// components of a "components" section, the actions of an "actions" section and
// the parts of a "sharedcomponents" section. The builder knows no widget: each
// family of widgets, actions and dialogs enters its own names here, and the
// builder looks a name up when it meets it.
//
// A name entered twice keeps its first factory; the second is logged ("gui") and
// dropped. A name nobody entered is the builder's custom element (CreateCustom...).
#pragma once

#include "UIBuilderUtils.h"

#include <map>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class ISmartComponentListener;
class SmartComponent;
class UIBuilder;

class ElementRegistry {
public:
    // (element, title, builder) -> a new component owned by the caller; null when it
    // cannot be built.
    using ComponentFactory = SmartComponent* (*)(XmlNode* element, const std::string& title, UIBuilder& builder);
    // (element, title, builder) -> a new action owned by the caller; null when it
    // cannot be built.
    using ActionFactory = ISmartComponentListener* (*)(XmlNode* element, const std::string& title, UIBuilder& builder);
    // Makes the part and hands it to the builder (UIBuilder::SetSharedPart).
    using SharedFactory = void (*)(XmlNode* element, UIBuilder& builder);

    struct Component {
        ComponentFactory make;
        // False where the element's children describe the widget (its parameters,
        // zones) rather than being components of their own.
        bool buildsChildren;
    };

    // The editor library's registry with every family in it, made on its first use
    // (defined by the library's set-up, which knows the families).
    static ElementRegistry& Editor();

    // Each answers false for a name already entered, whose first factory stays.
    bool AddComponent(const std::string& name, ComponentFactory make, bool buildsChildren = true);
    bool AddAction(const std::string& name, ActionFactory make);
    bool AddShared(const std::string& name, SharedFactory make);

    // Null when nobody entered the name.
    const Component* FindComponent(const std::string& name) const;
    ActionFactory FindAction(const std::string& name) const;
    SharedFactory FindShared(const std::string& name) const;

    // The names entered, sorted.
    std::vector<std::string> ComponentNames() const;
    std::vector<std::string> ActionNames() const;
    std::vector<std::string> SharedNames() const;

private:
    std::map<std::string, Component> components;
    std::map<std::string, ActionFactory> actions;
    std::map<std::string, SharedFactory> shared;
};

// The core's own elements: plain containers ("smartcomponent", "label",
// "toolbar_preset", "smartcomponentover", the mouse group), the OpenGL-rendered
// container and the log view.
void RegisterCoreElements(ElementRegistry& registry);

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
