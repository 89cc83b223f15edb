// The image keyboard: one child key per note, each drawn from a key-up and a
// key-down picture of one folder (the folder that holds "info.txt"), whose file
// names carry the key's note and x position: key_<up|down>_<note>_bounds_<x0>[_<x1>].
// Each key is bound to one continuous note parameter (consecutive ids from the
// element's first parameter): a press writes the velocity of its depth ÷ 127, the
// release writes 0, and a key shows pressed whenever its parameter is above 0.
//
// XML: "keyboard" with the parameter attributes, "img-path" (may hold "__SIZE__"),
// "midi-first", "nb-keys", "scale-keys-pos-x" and "transparency". Message thread only.
#pragma once

#include "widgets/buttons/ButtonControlled.h"

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

// Whether a MIDI note is a black key (classes 1, 3, 6, 8 and 10).
constexpr bool IsBlackNote(int note) { return note >= 0 && ((0x54A >> (note % 12)) & 1) != 0; }

// The velocity (1 to 127) of a press `y` pixels below the top of a key `h` high.
int VelocityFromDepth(float y, float h);
// The parts of a key picture's name between underscores ("key_up_60" -> key, up, 60).
std::vector<std::string> SplitKeyName(const std::string& name);
// The range of an image keyboard's "scale-keys-pos-x", the factor of the key
// positions its pictures' names give.
constexpr double kMinKeysPosScale = 0.01;
constexpr double kMaxKeysPosScale = 100.0;
// A key's press (velocity 1..127) or release (0) written to its parameter.
void WriteKeyVelocity(DeclarativeUI::IParameterController& controller, int velocity, const char* keyboard);

class KeyboardKey : public ButtonControlled {
public:
    KeyboardKey(const std::string& title, int note, DeclarativeUI::IParameterControllerGenerator* generator,
        int32_t paramId);

    // Writes velocity ÷ 127 inside one edit gesture.
    void SetVelocity(int velocity);
    // The plain component handlers: the key never writes its parameter by itself.
    void mouseDown(const juce::MouseEvent& event) override { SmartComponent::mouseDown(event); }
    void mouseUp(const juce::MouseEvent& event) override { SmartComponent::mouseUp(event); }

    const int note;
};

class Keyboard : public DeclarativeUI::SmartComponent, public DeclarativeUI::ISmartComponentListener {
public:
    static const std::string ELEMENT;

    // Picture paths are relative to the resource folders ("img-path" + file name).
    struct KeyInfos {
        std::string downImage;
        int downX = 0;
        std::string upImage;
        int upX = 0;
        KeyboardKey* key = nullptr;
    };

    static Keyboard* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    Keyboard(const std::string& title, const std::string& imgPath, int32_t firstParamId, int midiFirst, int nbKeys,
        float scaleKeysPosX, DeclarativeUI::IParameterControllerGenerator* context, bool transparency);
    ~Keyboard() override;

    void LoadKeysImages();
    void NoteOnMouse(int inKeyNum, int velocity);
    void NoteOffMouse();

    void InitAsynchronouslyAtTheEnd() override;
    void ResizeChildren() override;

    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentMouseUp(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentMouseDrag(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentStateChanged(DeclarativeUI::SmartComponent* component) override;

    const std::map<int, KeyInfos>& Keys() const { return keys; }
    KeyboardKey* Key(int note) const;
    int CurrentKey() const { return mCurrentKey; }
    int OffsetX() const { return offsetX; }

private:
    void ScanFolder(const std::string& folder, const std::string& relative, int nbKeys);
    void PlaceKey(KeyInfos& info);

    DeclarativeUI::IParameterControllerGenerator* context;
    std::map<int, KeyInfos> keys;
    // Keys made by LoadKeysImages until they join the child list.
    std::vector<std::unique_ptr<KeyboardKey>> loaded;
    int mCurrentKey = -1;
    int32_t firstParamId;
    int midiFirst;
    int offsetX = 0;
    bool transparency;
    float scaleKeysPosX;
};

} // namespace Norvak::JuceNorvakLib
