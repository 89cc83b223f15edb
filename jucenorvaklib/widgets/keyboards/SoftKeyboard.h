// A piano keyboard drawn in one component from four stretchable pictures (white
// and black key, up and down), its key layout computed from the width. Each key is
// bound to one note parameter (consecutive ids from the first): a press writes the
// velocity of its depth ÷ 127, the release 0, and a key draws pressed whenever its
// parameter is above 0. Keys below "first-active-midi-note" are shaded and ignore
// the mouse.
//
// XML: "soft-keyboard" with the parameter attributes, "nb-keys", "first-midi-note",
// "first-active-midi-note", "white-pressed", "white-released", "black-pressed",
// "black-released" and "white-margin". Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <string>
#include <utility>
#include <vector>

namespace Norvak::JuceNorvakLib {

class SoftKeyboard : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    static const std::string WHITE_PRESSED, WHITE_RELEASED, BLACK_PRESSED, BLACK_RELEASED;

    static SoftKeyboard* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    SoftKeyboard(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, int firstMidiNote, int firstActiveMidiNote, int whiteMargin);

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void UpdateViewFromModel(int32_t paramId) override;

    // The key (index) at a point, black keys first; -1 for none.
    int KeyAt(int x, int y) const;
    bool IsBlackKey(int index) const;
    // The velocity (1 to 127) of a press `y` pixels below the top.
    int VelocityAt(int y) const;

    const std::vector<std::pair<int, int>>& Ranges() const { return ranges; }
    int WhiteCount() const { return whiteCount; }
    int BlackCount() const { return blackCount; }
    int BlackKeyHeight() const { return blackKeyHeight; }
    int CurrentKey() const { return currentKey; }
    bool IsPressed(int index) const { return pressed[static_cast<size_t>(index)]; }

private:
    void Press(int index, int y);
    void Release();
    juce::Image* KeyImage(int index);
    int ImageWidth(const std::string& key);
    int ImageHeight(const std::string& key);

    float invInitialWidth = 1.0f;
    std::vector<int32_t> paramIds;
    int firstMidiNote;
    int firstActiveMidiNote;
    int whiteMargin;
    int whiteCount = 0;
    int blackCount = 0;
    std::vector<bool> pressed;
    int keyCount;
    std::vector<std::pair<int, int>> ranges;
    int blackKeyHeight = 0;
    int currentKey = -1;
};

} // namespace Norvak::JuceNorvakLib
