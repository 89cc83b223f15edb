/*
 * Supplies the UI builder with what depends on the plug-in's parameters: controllers for widget
 * bindings, ids for the parameter names in a layout, and the parameter selector element. Names are
 * looked up within one slot and turned into global ids, which then fetch the description a
 * controller is created with or rebound to. It can also write the slot's parameters and current
 * values to a text file.
 */
#include "editor/JucedUIBuilder.h"

#include "Exception.h"
#include "Log.h"
#include "Params/BaseParameter.h"
#include "Params/IParamManager.h"
#include "Params/ParameterDescriptors.h"
#include "PathTools.h"
#include "Preset/IPresetManager.h"
#include "editor/JucedGuiParamController.h"
#include "editor/ParamSelector.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace Norvak {
namespace WrapperLib {

using JuceNorvakLib::DeclarativeUI::IParameterController;
using JuceNorvakLib::DeclarativeUI::IViewControlled;

JucedUIBuilder::JucedUIBuilder(JuceNorvakLib::IPresetManager* presetManager, IMidiAssignmentManager* midiManager,
    JuceNorvakLib::DeclarativeUI::SmartComponent* root, int32_t slot, IParamManager* paramManager,
    const InstrumentParamDescProxy* descriptors)
    : UIBuilder(presetManager, presetManager, midiManager, root, slot), paramManager(paramManager), descriptors(descriptors), slot(slot)
{
}

IParameterController* JucedUIBuilder::CreateParameterController(int32_t paramId, void* owner, IViewControlled* view)
{
    if (!paramManager || !descriptors) return nullptr;
    const uint32_t id = static_cast<uint32_t>(paramId);
    // The controller is handed over as a raw pointer for the caller to own. It keeps the address
    // of the description, which therefore has to outlive it.
    return new JucedGuiParamController(paramManager, id, owner, view, &descriptors->GetDescriptor(id));
}

void JucedUIBuilder::RebindParameterController(IParameterController* controller, int32_t paramId)
{
    auto* juced = dynamic_cast<JucedGuiParamController*>(controller);
    // A null controller or one of another type is left as it is.
    if (!juced || !descriptors) return;
    const uint32_t id = static_cast<uint32_t>(paramId);
    juced->Rebind(id, &descriptors->GetDescriptor(id));
}

uint32_t JucedUIBuilder::GetParamIdFromString(const std::string& componentName, const std::string& text, bool& internal)
{
    uint32_t index = 0xFFFFFFFFu;
    const bool found = descriptors && descriptors->FindParamIndexByName(static_cast<uint32_t>(slot), text, index);
    // Resets whatever a failed search may have left in `index`, so 0xFFFFFFFF reliably means not
    // found.
    if (!found) index = 0xFFFFFFFFu;
    // In slot 2 the index 5 becomes 2 * kParamsPerSlot + 5. An internal parameter's index carries
    // its marker bit through the sum; the not-found value is passed on without a slot offset.
    const uint32_t result = found ? static_cast<uint32_t>(slot) * kParamsPerSlot + index : index;
    // Without name checks an unknown name is no error, and `internal` keeps what the caller put
    // in. With checks it is set from the id found, or else words the exception.
    if (!ChecksParamNames()) return result;
    if (found) {
        internal = (result & kInternalParamBit) != 0;
        return result;
    }
    throw CException(std::string(internal ? "Internal" : "Vst") + " Parameter (name:" + text + ",idx:" +
            std::to_string(index) + ") not defined for component " + componentName,
        "GUI/JucedUIBuilder", 31);
}

JuceNorvakLib::DeclarativeUI::SmartComponent* JucedUIBuilder::CreateCustomComponent(JuceNorvakLib::XmlNode* element,
    const std::string& title)
{
    // The name is built with its length because an XML node's name need not end in a null. Other
    // elements give null.
    if (element && std::string(element->name(), element->name_size()) == ParamSelector::ELEMENT)
        return ParamSelector::Create(element, title, selectorMapping, GetContext());
    return nullptr;
}

namespace {

std::string Padded(const std::string& text, size_t width)
{
    // Longer text is returned whole, never cut, so a long name shifts its line instead of losing
    // characters.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

} // namespace

bool JucedUIBuilder::DumpParametersTo(const std::string& path, bool includeMidiHelpers)
{
    std::ofstream file(path, std::ios::trunc);
    if (!file) return false;
    CLog::Log("gui", CLog::eDebug, "Parameters Infos");
    const auto line = [&](const ParamDescriptor& d, uint32_t id) {
        float value = 0.0f;
        if (paramManager)
            if (BaseParameter* p = paramManager->GetParamInterface(id))
                if (const ParamValue* v = p->GetValue(); v && v->IsFloat()) value = v->GetFloat();
        std::ostringstream number;
        number << value;
        // Ids are printed signed, so internal ones appear negative: 0x80000005 reads -2147483643.
        // A parameter without a float value shows 0.
        file << "Param: " << Padded(d.mName, 20) << " - Id:" << Padded(std::to_string(static_cast<int32_t>(id)), 6)
             << " - Val: " << Padded(number.str(), 6) << "\n";
        for (const std::string& item : d.mItemTexts) file << " ---- " << item << "\n";
    };
    if (descriptors) {
        const uint32_t s = static_cast<uint32_t>(slot);
        for (uint32_t i = 0; i < descriptors->GetVstParamCount(s); ++i) {
            const ParamDescriptor& d = descriptors->GetDescriptor(s, i);
            // Skipped helpers do not renumber the rest, as the id comes from the loop index.
            if (!includeMidiHelpers && d.mName.find("MIDI CC helper ") != std::string::npos) continue;
            line(d, s * kParamsPerSlot + i);
        }
        for (uint32_t i = 0; i < descriptors->GetInternalParamCount(s); ++i)
            line(descriptors->GetDescriptor(s, i | kInternalParamBit), (s * kParamsPerSlot + i) | kInternalParamBit);
    }
    CLog::Log("gui", CLog::eNotice, "Parameters Infos Done");
    // False also when a write failed after the file was opened.
    return static_cast<bool>(file);
}

void JucedUIBuilder::DumpParameters(bool includeMidiHelpers)
{
    std::string desktop;
    // Falls back to the home directory and then to the working directory, so there is always a
    // path to try. The result of the dump is not reported.
    if (!GetKnownFolderPath(desktop, 3) || desktop.empty()) {
        const char* home = std::getenv("HOME");
        desktop = home ? home : ".";
    }
    DumpParametersTo(desktop + "/param.txt", includeMidiHelpers);
}

} // namespace WrapperLib
} // namespace Norvak
