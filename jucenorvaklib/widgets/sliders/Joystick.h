// A two-axis control: one frame of an image strip (a square grid of frames,
// optionally laid out as a diamond turned by 45 degrees) shows two parameters at
// once, X on the first binding and Y on the second, and a drag moves both. The
// values stay where the drag leaves them.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"

#include "math/mapping/PotardMappingUtils.h"

#include <rapidxml.hpp>

#include <string>
#include <vector>

namespace Norvak::WrapperLib {
class IMidiAssignmentManager;
}

namespace Norvak::JuceNorvakLib {

struct JoystickSettings {
    std::string image;
    int32_t frameCount = 0;
    MappingTools::Mapping xMapping, yMapping;
    int32_t mappingPrecision = -1;
    bool ownMapping = false;
    bool rotate = false;
};

class Joystick : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    static constexpr float kPixelsPerRange = 250.0f;
    static constexpr float kFinePixelsPerRange = 4000.0f;

    static Joystick* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        WrapperLib::IMidiAssignmentManager* midiManager, DeclarativeUI::UIBuilderContext& context);
    static void ReadSettings(JoystickSettings& settings, const rapidxml::xml_node<char>* node,
        DeclarativeUI::UIBuilderContext& context);

    Joystick(const std::string& name, const JoystickSettings& settings,
        DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void ResizeToImage(const std::string& key) override;
    virtual void ToValueDelta(float& dx, float& dy);
    void UpdateViewFromModel(int32_t paramId) override;
    std::string GetValueString(int32_t paramId) override;

    // The frame (from 1) for the values x and y.
    int FrameFor(float x, float y) const;

    // Whether the MIDI-learn facet of either axis takes presses (learn or mapping).
    bool IsInAssignmentMode();

    int32_t frameCount;
    float startX = 0.5f;
    float startY = 0.5f;
    int32_t currentFrame = 1;
    std::vector<int32_t> paramIds;
    MappingTools::Mapping xMapping, yMapping;
    bool rotate;
    bool gestureOpen = false; // the press's host gestures, one per axis

private:
    DeclarativeUI::IParameterController* X() { return GetParameterController(paramIds[0]); }
    DeclarativeUI::IParameterController* Y() { return GetParameterController(paramIds[1]); }
};

} // namespace Norvak::JuceNorvakLib
