// A photographic keyboard whose keys have eight pictures each, one per
// combination of three facts: the key is down, the black key just left of it is
// down, the white key left of it is down; so a pressed neighbour's shadow and edge
// show on the key beside it. The pictures live in one folder (the one holding
// "info.txt"), a sub-folder "key_<note>" per key with "pos_<n>_x_<x>.png" (upper
// part) and optionally "lower_pos_<n>_x_<x>.png" (lower part of a white key).
// Each key is bound to one continuous note parameter (consecutive ids): a press
// writes the velocity ÷ 127, the release 0, and the key shows pressed whenever its
// parameter is above 0.
//
// XML: "eight-positions-keyboard" with the parameter attributes, "img-path",
// "midi-first", "nb-keys", "fit", "scale-keys-pos-x", "transparency" and
// "black-key-height". Message thread only.
#pragma once

#include "widgets/buttons/ButtonControlled.h"

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class EightPositionsKeyboardKey : public ButtonControlled {
public:
    EightPositionsKeyboardKey(const std::string& title, int note,
        DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId);

    // The path of position `index` (0 to 7), "__SIZE__" replaced; empty (and
    // reported) past the known positions.
    std::string GetKeyPositionImagePath(int index) const;
    void SetVelocity(int velocity);
    void SetLeftWhitePressed(bool pressed);
    void SetLeftBlackPressed(bool pressed);
    // Recomputes the position from the three facts and reloads the picture when it
    // changed or none is loaded; true when the position changed.
    bool UpdatePosition();
    void UpdateImage();

    void mouseDown(const juce::MouseEvent& event) override { SmartComponent::mouseDown(event); }
    void mouseUp(const juce::MouseEvent& event) override { SmartComponent::mouseUp(event); }
    bool hitTest(int x, int y) override;
    void PaintSmartComponent(juce::Graphics& g) override;

    int Position() const { return mPosition; }
    const juce::Image& CurrentImage() const { return mImage; }

    const int note;
    std::vector<std::string> mPositionPaths;

private:
    int ComputePosition() const;

    int mPosition = 0;
    bool mLeftWhitePressed = false;
    bool mLeftBlackPressed = false;
    juce::Image mImage;
};

class EightPositionsKeyboard : public DeclarativeUI::SmartComponent, public DeclarativeUI::ISmartComponentListener {
public:
    static const std::string ELEMENT;

    struct KeyInfos {
        std::array<std::string, 8> lowerPaths;
        std::array<std::string, 8> upperPaths;
        std::array<int, 8> x{};
        std::array<int, 8> width{};
        std::array<int, 8> lowerHeight{};
        std::array<int, 8> upperHeight{};
        EightPositionsKeyboardKey* lower = nullptr;
        EightPositionsKeyboardKey* upper = nullptr;
    };

    static EightPositionsKeyboard* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    EightPositionsKeyboard(const std::string& title, const std::string& imagesFolder, int32_t firstParamId,
        int firstNote, int nbKeys, DeclarativeUI::IParameterControllerGenerator* generator, float scaleKeysPosX,
        bool fit, bool transparency);
    ~EightPositionsKeyboard() override;

    void FillMapKeysInfos(const std::string& folder, int nbKeys, int firstNote);
    void NoteOnMouse(int inKeyNum, int velocity);
    void NoteOffMouse();
    // The velocity of a press `y` pixels below the top of `part`.
    int Velocity(EightPositionsKeyboardKey& part, float y);
    void SetBlackKeyHeight(int pixels);

    void UpdateAfterChildrenLoading() override;
    void InitAsynchronouslyAtTheEnd() override;
    void ResizeChildren() override;

    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentMouseUp(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentMouseDrag(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentStateChanged(DeclarativeUI::SmartComponent* component) override;

    const std::map<int, KeyInfos>& Keys() const { return mMapKeysInfos; }
    int CurrentKey() const { return mCurrentKey; }
    int ImagesWidth() const { return mImagesWidth; }
    float BlackKeyRatio() const { return mBlackKeyRatio; }
    DeclarativeUI::SmartComponent& Inner() { return mTransformed; }

    // The visible height of a black key's picture as a fraction of its height.
    static float BlackHeightRatio(const juce::Image* image);

private:
    // The keys' parts made and placed; those not yet owned by the inner component
    // stay in `made`.
    void MakeKeys(std::vector<std::unique_ptr<EightPositionsKeyboardKey>>& made);
    void PlaceKey(int note);
    int InnerHeight() const;
    void BringToFront(int note, bool upper);

    std::string mImagesFolder;
    int32_t mFirstParamId;
    int mFirstNote;
    int mNbKeys;
    int mCurrentKey = -1;
    std::map<int, KeyInfos> mMapKeysInfos;
    int mImagesWidth = 0;
    float mKeysScale = 1.0f;
    float mScaleKeysPosX;
    bool mTransparency;
    bool mFit;
    int mLastDragX = 0;
    int mLastDragY = 0;
    float mBlackKeyRatio = 1.0f;
    bool mBlackKeyRatioKnown = false;
    int mBlackKeyHeight = 0;
    DeclarativeUI::IParameterControllerGenerator* mGenerator;
    DeclarativeUI::SmartComponent mTransformed;
};

} // namespace Norvak::JuceNorvakLib
