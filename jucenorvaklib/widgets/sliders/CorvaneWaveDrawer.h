// An organ-drawbar editor ("corvane-wavedrawer"): a row of n drawbars, each a
// child component showing its own picture (<image folder>/<i>.png, i from 1) and
// bound to one parameter, drawn out from the top by its value (1 at the top, 0 at
// the bottom, leaning sideways by up to 1.5 % of its x). Pressing or dragging over
// the row sets the drawbar nearest to the pointer to the pointer's height, so a
// sweep draws the shape; Ctrl keeps the first drawbar hit; a double click resets
// the drawbar under the pointer, with Shift all of them. A count that differs from
// the number of parameters gives an inert drawer showing every drawbar at half
// height. Values are written with notification and without an edit gesture.
// Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"

#include <rapidxml.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class CorvaneWaveDrawer : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    // The most drawbars a drawer may ask for ("nb-sliders").
    static constexpr int32_t kMaxDrawbars = 64;

    static CorvaneWaveDrawer* Create(const rapidxml::xml_node<char>* node, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    CorvaneWaveDrawer(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, const std::string& imagePath, int32_t count);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void UpdateViewFromModel(int32_t paramId) override;

    // The index of the drawbar nearest to (x, y), 0..n - 1.
    int NearestDrawbar(float x, float y) const;
    // Current width over the width the drawbars were built at; 1 before they are.
    float Scale() const;
    DeclarativeUI::SmartComponent* GetDrawbar(int32_t paramId) const;

    std::vector<int32_t> paramIds;
    int32_t sliderCount;
    bool built = false;
    bool inert;
    int32_t referenceWidth = 0;
    std::string imageFolder;
    std::map<int32_t, DeclarativeUI::SmartComponent*> drawbars;
    std::map<int32_t, int32_t> baseX;
    int32_t lockedIndex = -1;

private:
    void Place(int32_t paramId);
    void Press(const juce::MouseEvent& e);
    // Writes a drawbar inside its host gesture, opened on its first write of the press.
    void Write(int32_t paramId, float value);
    // Ends the host gestures Write opened.
    void EndEdits();

    std::set<int32_t> editing; // the drawbars whose host gesture is open
    bool pressTaken = false; // MIDI learn or the learn menu took the last press
    int32_t BaseX(int32_t paramId) const;
};

} // namespace Norvak::JuceNorvakLib
