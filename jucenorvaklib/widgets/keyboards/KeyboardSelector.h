// A drawn keyboard strip on which the user picks a zone of notes (first and last)
// and a root note with the mouse, and which shows the keys currently held. Roles:
// "FirstNote", "LastNote", "RootNote" (notes written as note ÷ 127, read back as
// trunc(value × 128)) and "NotePressed", the first of one note-pressed parameter per
// displayed key. With "is-real-kbd" it is a playable one-note keyboard that writes
// the note-pressed parameters itself.
//
// XML: "keyboardselector" with the parameter attributes, "nb-keys", "first-key",
// the ten colours, "black-height", "black-width", "fill-black-notes",
// "black-active-contour" and "is-real-kbd". Signals "ActiveZoneDragged" (low, high)
// and "RootNoteDragged" (root); slots "SetActiveZone" (first, last) and
// "SetActiveNote" (note). Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlledWithParamList.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

namespace Norvak::JuceNorvakLib {

struct KeyboardSelectorAttributes {
    uint8_t nbKeys = 0;
    uint8_t firstKey = 0;
    float blackHeight = 0.5f;
    float blackWidth = 0.7f;
    bool fillBlackNotes = true;
    bool blackActiveContour = true;
    Argb whiteInactive = kColourNone, whiteActive = kColourNone, blackInactive = kColourNone,
         blackActive = kColourNone, whitePressedActive = kColourNone, whitePressedInactive = kColourNone,
         blackPressedActive = kColourNone, blackPressedInactive = kColourNone, rootInactive = kColourNone,
         rootActive = kColourNone;
    bool isRealKbd = false;
};

class KeyboardSelector : public DeclarativeUI::SmartComponent,
                         public DeclarativeUI::IViewControlledWithParamList,
                         public KeyboardSelectorAttributes {
public:
    static const std::string ELEMENT;
    enum Role : size_t { kFirstNote,
        kLastNote,
        kRootNote,
        kNotePressed };
    enum Mode { kEditLow = 0,
        kEditHigh = 1,
        kDragRoot = 2,
        kMoveZone = 5 };
    static constexpr uint8_t kNone = 255;

    static KeyboardSelector* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    KeyboardSelector(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, const std::vector<std::string>& paramNames,
        const KeyboardSelectorAttributes& attributes);

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void ResizeChildren() override;
    void UpdateViewFromModel(int32_t paramId) override;

    void SetActiveZone(int first, int last);
    void SetActiveNote(int note);

    // The note under x (the height does not matter).
    int NoteAt(float x) const;
    int DecideMode(int note, juce::Point<int> at, bool dragging);
    static int CountWhiteKeys(int first, int count);

    uint8_t ZoneLow() const { return zoneLow; }
    uint8_t ZoneHigh() const { return zoneHigh; }
    uint8_t Root() const { return root; }
    int MouseMode() const { return mode; }
    bool IsPressed(int note) const { return note >= 0 && note < 128 && pressed[static_cast<size_t>(note)]; }
    uint8_t HeldNote() const { return held; }
    const juce::Rectangle<int>& KeyRect(int note) const { return rects[static_cast<size_t>(note)]; }
    const juce::Rectangle<int>& RootMarker() const { return rootMarker; }

    DeclarativeUI::SignalIntInt activeZoneDragged;
    DeclarativeUI::SignalInt rootNoteDragged;

private:
    void ApplyMode(int note, bool dragging);
    void SetRole(size_t role, int note, bool fromDrag);
    void PlayNote(int note);
    void ReleaseHeld();
    void Layout();
    void PaintBlackKey(juce::Graphics& g, int note, bool active);
    void PaintContour(juce::Graphics& g, int note, bool active, bool rightSide);
    bool InZone(int note) const { return zoneLow <= note && note <= zoneHigh; }
    int LastKey() const { return firstKey + nbKeys - 1; }

    uint8_t zoneLow = 0;
    uint8_t zoneHigh = 127;
    bool settingZone = false; // SetActiveZone is writing the pair
    uint8_t root = kNone;
    uint8_t whiteCount = 0;
    int mode = kEditLow;
    bool zoneMove = false;
    uint8_t lastNoteSeen = 0;
    std::bitset<128> pressed;
    uint8_t held = kNone;
    std::array<juce::Rectangle<int>, 128> rects{};
    juce::Rectangle<int> rootMarker;
};

} // namespace Norvak::JuceNorvakLib
