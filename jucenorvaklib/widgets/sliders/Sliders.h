// The factory of the composable sliders. The element name (or, on a "slider"
// element, its "view" attribute) names the view, the "type" attribute the
// combination of features; CreateSlider walks a fixed, ordered table of
// (view, type) pairs and runs the Create sequence of the pair found.
#pragma once

#include "widgets/sliders/ISlider.h"

#include <string>
#include <vector>

namespace Norvak::WrapperLib {
class IMidiAssignmentManager;
}

namespace Norvak::JuceNorvakLib {

// True for "slider", "softbar", "softknob", "imageslider" and "textslider".
bool IsSliderView(const std::string& elementName);

// The new slider (never null: a failure throws CException, and nothing is left).
ISlider* CreateSlider(const XmlNode* node, const std::string& title, WrapperLib::IMidiAssignmentManager* midiManager,
    DeclarativeUI::UIBuilderContext& context);

// One link of the creator table.
struct SliderCreatorEntry {
    const char* view;
    const char* type; // "" for the plain views
    const char* className;
    // Null while the class is not built in this product.
    ISlider* (*create)(const XmlNode*, const std::string&, DeclarativeUI::UIBuilderContext&);
};

// Every link, plain views first, in the order the chain tries them.
const std::vector<SliderCreatorEntry>& SliderCreatorTable();

} // namespace Norvak::JuceNorvakLib
