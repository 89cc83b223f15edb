// What the builder hands to every widget and action factory while it builds an
// editor: the GUI constants (numeric ones are the variables of position and size
// expressions, string ones are substituted into texts), the predefined styles, the
// current skin and the build flags.
#pragma once

#include <rapidxml.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {
class MessageManager;
class ParamTooltipManager;
} // namespace Norvak::JuceNorvakLib

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class IParameterControllerGenerator;

// One size of the editor: its name, its image size folder and its size at scale 1.
struct Resolution {
    std::string name;
    std::string path;
    int32_t w = 0;
    int32_t h = 0;
};

struct UIBuilderContext {
    std::vector<Resolution> resolutions;
    std::string currentResolution;
    float resolutionRatio = 1.0f;
    // The parameter that stores the chosen resolution ("__SIZE__"), -1 without one,
    // and the display text of its value when the constants were read.
    int32_t sizeParam = -1;
    std::string sizeParamText;
    // (component name, parameter text, in/out internal flag) -> parameter id, -1 when
    // unknown; bound to the builder's GetParamIdFromString.
    std::function<int32_t(const std::string&, const std::string&, bool&)> paramIdResolver;
    // The builder, which makes the parameter controllers of the views.
    IParameterControllerGenerator* generator = nullptr;
    std::map<std::string, double> numericConstants;
    std::map<std::string, std::string> stringConstants;
    // Predefined styles by title.
    std::map<std::string, rapidxml::xml_node<char>*> predefinedStyles;
    std::string skin;
    // The shared message manager and the parameter tooltip manager that parameter-bound
    // widgets record themselves with; none until the shared components are built.
    MessageManager* messageManager = nullptr;
    ParamTooltipManager* paramTooltipManager = nullptr;
    // The editor is hosted in a processor slot.
    bool debug = false;
    bool debugToolbar = false;
    bool hostedInSlot = false;
    bool hostedByNksHost = false;
    // The bound checks of positions and sizes apply.
    bool checkPositions = false;
    // Attribute names seen are recorded in usedNames.
    bool recordUsedComponents = false;
    std::set<std::string> usedNames;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
