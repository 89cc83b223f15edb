// The plug-in's GUI builder: the declarative builder plus what only the plug-in
// knows: the parameter controllers of the widgets, the parameter ids behind the
// names in the GUI description (every name must exist), and a text dump of the
// slot's parameters. One per content slot.
#pragma once

#include "DeclarativeUI/UIBuilder.h"

#include <cstdint>
#include <string>

namespace Norvak {
namespace WrapperLib {

class IParamManager;
class IParamSelectorMapping;
class InstrumentParamDescProxy;

class JucedUIBuilder : public JuceNorvakLib::DeclarativeUI::UIBuilder {
public:
    JucedUIBuilder(JuceNorvakLib::IPresetManager* presetManager, IMidiAssignmentManager* midiManager,
        JuceNorvakLib::DeclarativeUI::SmartComponent* root, int32_t slot, IParamManager* paramManager,
        const InstrumentParamDescProxy* descriptors);

    JuceNorvakLib::DeclarativeUI::IParameterController* CreateParameterController(int32_t paramId, void* owner,
        JuceNorvakLib::DeclarativeUI::IViewControlled* view) override;
    void RebindParameterController(JuceNorvakLib::DeclarativeUI::IParameterController* controller,
        int32_t paramId) override;
    // Writes "param.txt" on the user's desktop (the home folder without one).
    void DumpParameters(bool includeMidiHelpers) override;
    // The same listing into `path`; false when the file cannot be written.
    bool DumpParametersTo(const std::string& path, bool includeMidiHelpers);
    uint32_t GetParamIdFromString(const std::string& componentName, const std::string& text, bool& internal) override;
    // "param-selector"; other elements are not the plug-in's.
    JuceNorvakLib::DeclarativeUI::SmartComponent* CreateCustomComponent(JuceNorvakLib::XmlNode* element,
        const std::string& title) override;
    // The parameter mapping manager the selectors use (none: they only show text).
    void SetSelectorMapping(IParamSelectorMapping* mapping) { selectorMapping = mapping; }

    // The parameter-name check: flag bit 2 (the controller always sets it).
    bool ChecksParamNames() { return GetContext().debug; }
    int32_t GetSlot() const { return slot; }

private:
    IParamManager* paramManager;
    const InstrumentParamDescProxy* descriptors;
    int32_t slot;
    IParamSelectorMapping* selectorMapping = nullptr;
};

} // namespace WrapperLib
} // namespace Norvak
