/*
 * Draws a piano strip on which the user sets a note zone and a root note, or plays notes. Layout
 * computes one rectangle per key plus the root marker, and both the hit test and the painting read
 * them. In zone editing, a mouse position becomes a note, then a mode, then a parameter write
 * through SetRole; in real-keyboard mode it goes to PlayNote instead. UpdateViewFromModel turns
 * parameter values back into the zone, root and pressed state that is painted. Painting runs from
 * front to back, each layer cutting its area out of the clip.
 */
#include "widgets/keyboards/KeyboardSelector.h"

#include "DeclarativeUI/IntAttribute.h"
#include "widgets/keyboards/Keyboard.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "Exception.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string KeyboardSelector::ELEMENT = "keyboardselector";

namespace {

// The role constants index this list, as in kRoles[kNotePressed], so its order must match theirs.
const std::vector<std::string> kRoles = {"FirstNote", "LastNote", "RootNote", "NotePressed"};

// A t of 0 gives `from` and a t of 1 gives `to`.
Argb Blend(Argb from, Argb to, float t) { return juce::Colour(from).interpolatedWith(juce::Colour(to), t).getARGB(); }

// Rounds outwards: x = 10.4 with a width of 20 covers the columns from 10 up to 31.
juce::Rectangle<int> Containing(float x, float y, float w, float h)
{
    return juce::Rectangle<float>(x, y, w, h).getSmallestIntegerContainer();
}

} // namespace

// Any twelve notes in a row hold seven white ones, so whole octaves are counted at once. The
// remainder can be counted from `first` because colours repeat every octave: 25 keys from 48 give
// 2 * 7 + 1 = 15.
int KeyboardSelector::CountWhiteKeys(int first, int count)
{
    int n = count >= 13 ? (count / 12) * 7 : 0;
    const int rest = count >= 13 ? count % 12 : count;
    for (int i = 0; i < rest; ++i)
        n += IsBlackNote(first + i) ? 0 : 1;
    return n;
}

KeyboardSelector* KeyboardSelector::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    KeyboardSelectorAttributes a;
    const int count = GetRequiredIntAttribute("nb-keys", element, style, context, title, 128);
    const int first = GetIntAttribute("first-key", element, style, 0, context, 127);
    // No key leaves nothing to lay out (a white key's width would divide by zero).
    if (count < 1)
        NORVAK_THROW(title + ": nb-keys must be at least 1");
    // Layout needs a white first key: its table of starting offsets is built for the white note
    // classes.
    if (first < 0 || IsBlackNote(first))
        NORVAK_THROW(title + ": first key must be white");
    if (IsBlackNote(first + count - 1))
        NORVAK_THROW(title + ": last key must be white");
    // Keeps the notes within 0 to 127, so they can index the per-note arrays and fit in eight
    // bits. First key 36 with 61 keys ends at 96 and passes.
    if (first + count > 128)
        NORVAK_THROW(title + ": keys must be in [0,127]");
    a.nbKeys = static_cast<uint8_t>(count);
    a.firstKey = static_cast<uint8_t>(first);
    const auto colour = [&](const char* name) {
        return GetRequiredColourAttribute(name, element, style, context.stringConstants, title);
    };
    a.whiteInactive = colour("white-inactive");
    a.whiteActive = colour("white-active");
    a.blackInactive = colour("black-inactive");
    a.blackActive = colour("black-active");
    // These fallbacks are derived from the four required colours, which therefore have to be read
    // first. An active pressed key lies 70% of the way to the active colour and an inactive one
    // 30%; the root colours are the white ones swapped, so the marker stands out from the key
    // under it.
    const auto optional = [&](const char* name, Argb fallback) {
        return GetColourAttribute(name, element, style, fallback, context.stringConstants);
    };
    a.whitePressedActive = optional("white-pressed-active", Blend(a.whiteInactive, a.whiteActive, 0.7f));
    a.whitePressedInactive = optional("white-pressed-inactive", Blend(a.whiteInactive, a.whiteActive, 0.3f));
    a.blackPressedActive = optional("black-pressed-active", Blend(a.blackInactive, a.blackActive, 0.7f));
    a.blackPressedInactive = optional("black-pressed-inactive", Blend(a.blackInactive, a.blackActive, 0.3f));
    a.rootInactive = optional("root-inactive", a.whiteActive);
    a.rootActive = optional("root-active", a.whiteInactive);
    // Black key sizes are fractions: the height of the whole component, the width of one white
    // key.
    a.blackHeight = static_cast<float>(GetDoubleAttribute("black-height", element, style, 0.5, context, 1.0));
    a.blackWidth = static_cast<float>(GetDoubleAttribute("black-width", element, style, 0.7, context, 1.0));
    a.fillBlackNotes = GetBoolAttribute("fill-black-notes", element, style, true, context);
    a.blackActiveContour = GetBoolAttribute("black-active-contour", element, style, true, context);
    a.isRealKbd = GetBoolAttribute("is-real-kbd", element, style, false, context);
    // An element with a single parameter has empty lists, so its one id and name stand in. If the
    // last name is NotePressed with id 100 and there are 25 keys, the ids 101 to 124 are appended
    // below without names of their own.
    std::vector<int32_t> ids = parameters.paramIds;
    std::vector<std::string> names = parameters.paramNames;
    if (ids.empty()) {
        ids = {parameters.paramId};
        names = {parameters.name};
    }
    // The note-pressed run: one parameter per key, from the one given on. Bound
    // with the others from the start (a later rebinding would fix the binding).
    if (!names.empty() && names.back() == kRoles[kNotePressed] && names.size() <= ids.size())
        for (int k = 1; k < count; ++k)
            ids.push_back(ids[names.size() - 1] + k);
    return std::make_unique<KeyboardSelector>(title, context.generator, ids, names, a).release();
}

// Binds the roles that were given and refuses combinations the mouse code cannot serve. The checks
// come after the binding because HasRole depends on it.
KeyboardSelector::KeyboardSelector(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, const std::vector<std::string>& names, const KeyboardSelectorAttributes& attributes)
    : SmartComponent(title), IViewControlledWithParamList(generator, this, kRoles.size(), kRoles, ids, names),
      KeyboardSelectorAttributes(attributes)
{
    whiteCount = static_cast<uint8_t>(CountWhiteKeys(firstKey, nbKeys));
    RegisterSignal("ActiveZoneDragged", &activeZoneDragged);
    RegisterSignal("RootNoteDragged", &rootNoteDragged);
    RegisterSlot<void(int, int)>("SetActiveZone", [this](int first, int last) { SetActiveZone(first, last); });
    RegisterSlot<void(int)>("SetActiveNote", [this](int note) { SetActiveNote(note); });
    if (isRealKbd && !HasRole(kNotePressed))
        NORVAK_THROW(title + ": Can't be real kbd if no note linked");
    // The ids of the other keys follow this one in the list, so a role named after it would be
    // bound to one of them.
    if (HasRole(kNotePressed) && RoleBindingIndex(kNotePressed) != static_cast<int>(names.size()) - 1)
        NORVAK_THROW(title + ": NotePressed must be the last parameter.");
    // Moving a zone writes both ends, and each end can push the other.
    if (HasRole(kFirstNote) != HasRole(kLastNote))
        NORVAK_THROW(title + ": KeyboardSelector require both FirstNote and LastNote parameters, or none of them.");
}

// ---- layout -------------------------------------------------------------------

void KeyboardSelector::ResizeChildren()
{
    // The key rectangles depend on the final size, so they are computed after the base class has
    // resized.
    SmartComponent::ResizeChildren();
    Layout();
    repaint();
}

// Widths stay fractional until each rectangle is rounded, so errors do not add up along the strip.
// With 12 keys from C in 350 pixels, b is 50 and e is 2.5: the white keys start at 0, 50, 100 and
// so on, each 49 wide.
void KeyboardSelector::Layout()
{
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    const float b = W / static_cast<float>(std::max<int>(1, whiteCount)), e = 0.05f * b;
    const int end = firstKey + nbKeys;
    int k = 0;
    for (int note = firstKey; note < end; ++note)
        if (!IsBlackNote(note))
            rects[static_cast<size_t>(note)] = Containing(static_cast<float>(k++) * b, 0.0f, b - 1.0f, H);
    // The first black key and its centre, by the class of the first key.
    int note = firstKey;
    float centre = 0.0f;
    // Black keys sit slightly off the line between their white neighbours: one e to the left for
    // class 1, one e to the right for 3, two to the left for 6, none for 8 and two to the right
    // for 10. With b = 50, class 1 is centred at 47.5.
    switch (firstKey % 12) {
    case 0: note += 1, centre = b - e; break;
    case 2: note += 1, centre = b + e; break;
    case 4: note += 2, centre = 2 * b - 2 * e; break;
    case 5: note += 1, centre = b - 2 * e; break;
    case 7: note += 1, centre = b; break;
    case 9: note += 1, centre = b + 2 * e; break;
    default: note += 2, centre = 2 * b - e; break;
    }
    while (note < end) {
        rects[static_cast<size_t>(note)] = Containing(centre - b * blackWidth / 2.0f, 0.0f, b * blackWidth, H * blackHeight);
        const int cls = note % 12;
        // After classes 3 and 10 two white keys follow, so the next black key is three notes on.
        // From 102.5 the centre moves by 2 * 50 - 7.5 to 195, which is two e left of the line at
        // 200.
        const bool three = cls == 3 || cls == 10;
        note += three ? 3 : 2;
        centre += three ? 2 * b - 3 * e : b + 2 * e;
    }
    // Cleared first, so that a root which is unset or outside the drawn keys leaves no marker to
    // paint or grab.
    rootMarker = {};
    if (HasRole(kRootNote) && root != kNone && root >= firstKey && root < end) {
        const float mw = 0.7f * b, mh = 0.15f * H;
        const juce::Rectangle<int>& key = rects[root];
        float cx = static_cast<float>(key.getX()) + static_cast<float>(key.getWidth()) / 2.0f;
        // With long black keys the marker sits between them, so it is centred on the visible gap
        // rather than on the white key's full width.
        if (blackHeight > 0.5f && !IsBlackNote(root)) {
            const int left = root > firstKey ? rects[static_cast<size_t>(root - 1)].getRight() : 0;
            const int right = root < end - 1 ? rects[static_cast<size_t>(root + 1)].getX() : getWidth();
            cx = static_cast<float>((left + right) / 2);
        }
        // Centres the marker in the black keys' height if they pass the middle, otherwise in the
        // free area below them. With H = 100, a blackHeight of 0.6 gives a top of 22.5 and 0.5
        // gives 67.5.
        const float top = blackHeight > 0.5f ? (blackHeight * H - mh) * 0.5f : ((1.0f - blackHeight) * H - mh) * 0.5f + blackHeight * H;
        rootMarker = Containing(cx - mw / 2.0f, top, mw, mh);
    }
}

// Uses x alone, so a black key wins over its full column, even below its drawn end. With white
// keys 50 wide and the first black key from 30 to 65, x = 20 gives the white key while 40 and 60
// give the black one. Positions left of the strip give the first key.
int KeyboardSelector::NoteAt(float x) const
{
    const int end = firstKey + nbKeys;
    for (int note = firstKey; note < end; ++note) {
        const juce::Rectangle<int>& r = rects[static_cast<size_t>(note)];
        if (static_cast<float>(r.getRight()) < x)
            continue;
        if (!IsBlackNote(note) && note < end - 1 && static_cast<float>(rects[static_cast<size_t>(note + 1)].getX()) < x)
            return note + 1;
        return note;
    }
    // Right of the last key the result is one note past it, which PlayNote uses to tell that no
    // key is hit; it is capped at 127.
    return end > 127 ? 127 : end;
}

// ---- mouse ----------------------------------------------------------------------

int KeyboardSelector::DecideMode(int n, juce::Point<int> at, bool dragging)
{
    // Dragging the root or moving the zone lasts until the mouse is released, wherever the pointer
    // goes.
    if (dragging && (mode == kDragRoot || mode == kMoveZone))
        return mode;
    // The marker comes before the zone tests and can be grabbed up to 5 pixels outside its edge.
    if (!dragging && HasRole(kRootNote) && !rootMarker.isEmpty() && rootMarker.expanded(5).contains(at))
        return kDragRoot;
    // These tests also run during a drag, so pulling one end past the other switches to editing
    // that other end.
    if (n < zoneLow)
        return kEditLow;
    if (n > zoneHigh)
        return kEditHigh;
    if (dragging)
        return mode;
    // Within 6 notes of one end only, that end is edited; farther from both, the zone moves. In a
    // zone from 40 to 70, note 44 edits the low end, 55 moves the zone and 67 edits the high end.
    const int dl = n - zoneLow, dh = zoneHigh - n;
    if (dl <= 6 && dh > 6)
        return kEditLow;
    if (dl > 6 && dh <= 6)
        return kEditHigh;
    if (dl > 6 && dh > 6)
        return kMoveZone;
    // A zone this narrow is split in thirds. From 60 to 69 a third is 3, so 62 edits the low end,
    // 65 moves the zone and 67 edits the high end; a zone of one note edits the low end.
    const int third = (zoneHigh - zoneLow) / 3;
    return dl <= third ? kEditLow : dh <= third ? kEditHigh
                                                : kMoveZone;
}

// Writes the note as a fraction of 127 and then sends the matching signal. A drag that does not
// change the value stays silent, whereas a press sends the signal even so. The signals carry the
// stored root or zone, not `note`.
void KeyboardSelector::SetRole(size_t role, int note, bool fromDrag)
{
    if (!HasRole(role))
        return;
    const int32_t id = RoleParamId(role);
    const float value = static_cast<float>(note) / 127.0f;
    if (value != GetParameterController(id)->GetValueNormalized())
        SetValueNormalized(id, value, true);
    else if (fromDrag)
        return;
    if (role == kRootNote)
        rootNoteDragged(root);
    else
        activeZoneDragged(zoneLow, zoneHigh);
}

void KeyboardSelector::ApplyMode(int n, bool dragging)
{
    if (mode == kEditLow || mode == kEditHigh || mode == kDragRoot) {
        SetRole(mode == kEditLow ? kFirstNote : mode == kEditHigh ? kLastNote
                                                                  : kRootNote,
            n, dragging);
        return;
    }
    if (!HasRole(kFirstNote) || !HasRole(kLastNote))
        return;
    // The shift is limited so that both ends stay within 0 to 127 and the width is kept: with a
    // low end of 4, a move of -10 becomes -4.
    if (zoneMove) {
        const int delta = n - lastNoteSeen;
        if (delta == 0)
            return;
        const int shift = delta < 0 ? std::max(delta, -static_cast<int>(zoneLow)) : std::min(127 - static_cast<int>(zoneHigh), delta);
        // Both ends are computed before the first write, because UpdateViewFromModel changes
        // zoneLow and may push zoneHigh.
        const int low = zoneLow + shift, high = zoneHigh + shift;
        SetRole(kFirstNote, low, dragging);
        SetRole(kLastNote, high, dragging);
    }
    // Follows the pointer even when the shift was cut, so turning back from the limit moves the
    // zone at once.
    lastNoteSeen = static_cast<uint8_t>(n);
}

void KeyboardSelector::mouseMove(const juce::MouseEvent& event)
{
    if (!isRealKbd) {
        mode = DecideMode(NoteAt(event.position.x), event.getPosition(), false);
        const juce::MouseCursor::StandardCursorType cursors[] = {juce::MouseCursor::RightEdgeResizeCursor,
            juce::MouseCursor::LeftEdgeResizeCursor, juce::MouseCursor::DraggingHandCursor,
            juce::MouseCursor::UpDownLeftRightResizeCursor};
        // The other modes index the table directly, so their values must lie between 0 and 2.
        setMouseCursor(cursors[mode == kMoveZone ? 3 : mode]);
    }
    SmartComponent::mouseMove(event);
}

void KeyboardSelector::mouseDown(const juce::MouseEvent& event)
{
    const int n = NoteAt(event.position.x);
    if (isRealKbd) {
        PlayNote(n);
    } else {
        mode = DecideMode(n, event.getPosition(), false);
        // Starts the move at the pressed note, so ApplyMode sees a distance of 0 and the zone
        // stays put until the first drag.
        if (mode == kMoveZone) {
            zoneMove = true;
            lastNoteSeen = static_cast<uint8_t>(n);
        }
        ApplyMode(n, false);
    }
    SmartComponent::mouseDown(event);
}

void KeyboardSelector::mouseDrag(const juce::MouseEvent& event)
{
    const int n = NoteAt(event.position.x);
    if (isRealKbd) {
        // Sliding to another key releases the old note and plays the new one.
        PlayNote(n);
    } else {
        mode = DecideMode(n, event.getPosition(), true);
        ApplyMode(n, true);
    }
    SmartComponent::mouseDrag(event);
}

void KeyboardSelector::mouseUp(const juce::MouseEvent&)
{
    if (isRealKbd) {
        ReleaseHeld();
        return;
    }
    // The pair 127 and 0 is an empty zone, as its low end lies above its high end; it is sent on
    // release in place of the real ends.
    if (mode == kEditLow || mode == kEditHigh) {
        activeZoneDragged(127, 0);
    } else if (mode == kDragRoot) {
        // 255 is not a note. Given to SetActiveNote, it yields the empty zone from 127 to 0.
        rootNoteDragged(255);
    } else if (mode == kMoveZone) {
        zoneMove = false;
        activeZoneDragged(127, 0);
    }
}

// Does nothing if no note is held, so it may be called at any time.
void KeyboardSelector::ReleaseHeld()
{
    if (held != kNone)
        SetValueNormalized(RoleParamId(kNotePressed) + held - firstKey, 0.0f, true);
    held = kNone;
}

void KeyboardSelector::PlayNote(int n)
{
    // Drag events repeat on the same key and must not strike it again.
    if (n == held)
        return;
    ReleaseHeld();
    // Right of the last key there is no note-pressed parameter to write.
    if (n < firstKey || n > LastKey())
        return;
    // Each key has its own parameter: with first key 36, note 40 writes the fifth of the run. The
    // value is 1 for any press, since there is no velocity here.
    held = static_cast<uint8_t>(n);
    SetValueNormalized(RoleParamId(kNotePressed) + n - firstKey, 1.0f, true);
}

// ---- model --------------------------------------------------------------------

void KeyboardSelector::InitAfterAllGUILoaded(SmartComponent*) { activeZoneDragged(127, 0); }

void KeyboardSelector::SetActiveZone(int first, int last)
{
    // Out-of-range notes make the zone empty rather than wrap: -1 becomes 255, which turns into
    // 127 as the first note and 0 as the last.
    first &= 0xFF;
    last &= 0xFF;
    zoneLow = static_cast<uint8_t>(first > 127 ? 127 : first);
    zoneHigh = static_cast<uint8_t>(last > 127 ? 0 : last);
    // The writes below can come back through UpdateViewFromModel and change the fields, so the
    // wanted pair is kept aside and restored at the end. It also keeps the zone when no parameters
    // are bound.
    const uint8_t low = zoneLow, high = zoneHigh;
    // The pair is written as it stands (an empty zone as well): the fix-ups of a
    // single note's change do not apply in between.
    settingZone = true;
    if (HasRole(kFirstNote))
        SetValueNormalized(RoleParamId(kFirstNote), static_cast<float>(low) / 127.0f, true);
    if (HasRole(kLastNote))
        SetValueNormalized(RoleParamId(kLastNote), static_cast<float>(high) / 127.0f, true);
    settingZone = false;
    zoneLow = low;
    zoneHigh = high;
    repaint();
}

void KeyboardSelector::SetActiveNote(int note) { SetActiveZone(note, note); }

void KeyboardSelector::UpdateViewFromModel(int32_t paramId)
{
    // -1 stands for all bindings, which are then refreshed one by one.
    if (paramId == -1) {
        for (size_t i = 0; i < GetBindingCount(); ++i)
            UpdateViewFromModel(GetParamIdFromIdx(static_cast<int>(i)));
        return;
    }
    const float v = GetParameterController(paramId)->GetValueNormalized();
    // Reverses the division by 127: note 60 is stored as 0.4724, and times 128 that is 60.47, cut
    // to 60. A value of 1 gives 128 and is clamped to 127.
    const auto n = static_cast<uint8_t>(std::clamp(static_cast<int>(v * 128.0f), 0, 127));
    if (HasRole(kFirstNote) && paramId == RoleParamId(kFirstNote)) {
        zoneLow = n;
        // A low end raised above the high one takes it along: 70 against 60 makes both 70. The
        // calls stop there because the ends are then equal.
        if (zoneLow > zoneHigh && !settingZone)
            SetValueNormalized(RoleParamId(kLastNote), v, true);
    } else if (HasRole(kLastNote) && paramId == RoleParamId(kLastNote)) {
        zoneHigh = n;
        if (zoneLow > zoneHigh && !settingZone)
            SetValueNormalized(RoleParamId(kFirstNote), v, true);
    } else if (HasRole(kRootNote) && paramId == RoleParamId(kRootNote)) {
        root = n;
        // The marker's position depends on the root, so the layout has to be computed again.
        Layout();
    } else if (HasRole(kNotePressed)) {
        const int k = paramId - RoleParamId(kNotePressed);
        // The bounds test ignores ids that belong to no key of the strip.
        if (k >= 0 && k < nbKeys)
            pressed[static_cast<size_t>(firstKey + k)] = v > 0.0f;
    }
    repaint();
}

// ---- painting -------------------------------------------------------------------

void KeyboardSelector::PaintBlackKey(juce::Graphics& g, int note, bool active)
{
    const juce::Rectangle<int>& r = rects[static_cast<size_t>(note)];
    const bool down = pressed[static_cast<size_t>(note)];
    const Argb colour = down ? (active ? blackPressedActive : blackPressedInactive) : (active ? blackActive : blackInactive);
    // Filled keys use one colour for the whole key; otherwise the outline shows the zone state and
    // the inside takes the white colours until the key is pressed.
    if (fillBlackNotes) {
        g.setColour(juce::Colour(colour));
        g.fillRect(r);
    } else {
        g.setColour(juce::Colour(active ? blackActive : blackInactive));
        g.drawRect(r, 1);
        g.setColour(juce::Colour(down ? colour : (active ? whiteActive : whiteInactive)));
        g.fillRect(r.reduced(1));
    }
    // White keys are painted later and run beneath this one, so its area is closed to them.
    g.excludeClipRegion(r);
}

void KeyboardSelector::PaintContour(juce::Graphics& g, int note, bool active, bool rightSide)
{
    // Callers pass the notes on both sides of each zone end without checking them; white notes and
    // notes off the strip are dropped here.
    if (note < firstKey || note > LastKey() || !IsBlackNote(note))
        return;
    const juce::Rectangle<int>& r = rects[static_cast<size_t>(note)];
    juce::RectangleList<int> ring(r.expanded(1));
    ring.subtract(r);
    // `rightSide` is the side where the ring is cut away. It remains over the neighbour on the
    // other side of the zone's edge, where it is needed for contrast.
    if (rightSide && note < LastKey())
        ring.subtract(rects[static_cast<size_t>(note + 1)].translated(1, 0));
    if (!rightSide && note > firstKey)
        ring.subtract(rects[static_cast<size_t>(note - 1)]);
    g.setColour(juce::Colour(active ? whiteActive : whiteInactive));
    for (const auto& piece : ring) {
        g.fillRect(piece);
        g.excludeClipRegion(piece);
    }
}

void KeyboardSelector::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    // Restores the clip on leaving, which undoes all the exclusions made below.
    juce::Graphics::ScopedSaveState state(g);
    const int W = getWidth(), H = getHeight(), end = firstKey + nbKeys;
    // 1. The root marker, in two parts: over the neighbouring keys inside the zone
    // in root-active, over those outside in root-inactive; a black neighbour keeps
    // the colour of its own side.
    if (!rootMarker.isEmpty()) {
        const int lastNeighbour = std::min(static_cast<int>(root) + 1, end - 1);
        for (const bool activePart : {true, false}) {
            juce::Graphics::ScopedSaveState part(g);
            juce::RectangleList<int> hidden;
            // Gathers the neighbours that belong to the other pass. White rectangles also cover
            // the black keys above them, so black keys of this pass are taken out again
            // afterwards.
            for (int n = root - 1; root > 0 && n <= lastNeighbour; ++n)
                if (n >= 0 && InZone(n) != activePart)
                    hidden.add(rects[static_cast<size_t>(n)]);
            for (int n = root - 1; root > 0 && n <= lastNeighbour; ++n)
                if (n >= 0 && IsBlackNote(n) && InZone(n) == activePart)
                    hidden.subtract(rects[static_cast<size_t>(n)]);
            for (const juce::Rectangle<int>& r : hidden)
                g.excludeClipRegion(r);
            g.setColour(juce::Colour(activePart ? rootActive : rootInactive));
            g.fillRect(rootMarker);
        }
        // Excluded only after both passes, as the second one still has to paint its part.
        g.excludeClipRegion(rootMarker);
    }
    // 2. Black keys, with contours at the zone's ends.
    const bool emptyZone = zoneHigh < zoneLow;
    for (int note = firstKey; note < end; ++note)
        if (IsBlackNote(note))
            PaintBlackKey(g, note, !emptyZone && InZone(note));
    if (blackActiveContour && !emptyZone) {
        PaintContour(g, zoneLow - 1, false, false);
        PaintContour(g, zoneLow, true, true);
        PaintContour(g, zoneHigh, true, false);
        PaintContour(g, zoneHigh + 1, false, true);
    }
    // 3. Zone lines along the top and bottom of the white keys inside the zone.
    const float b = static_cast<float>(W) / static_cast<float>(std::max<int>(1, whiteCount));
    if (zoneLow >= firstKey && zoneHigh >= firstKey && !emptyZone) {
        // c and d count white keys only: the first at or above the low end and the last at or
        // below the high end. With first key 60 and a zone from 61 to 66, c is 1 and d is 3, so
        // the lines span three white keys.
        int c = -1, d = -1, k = 0;
        for (int note = firstKey; note < end; ++note) {
            if (IsBlackNote(note))
                continue;
            if (c < 0 && note >= zoneLow)
                c = k;
            if (note <= zoneHigh)
                d = k;
            ++k;
        }
        // A zone holding a single black key gives c greater than d, and no line is drawn.
        if (c >= 0 && c <= d) {
            g.setColour(juce::Colour(blackActive));
            for (const float y : {0.0f, static_cast<float>(H - 1)}) {
                const juce::Rectangle<int> line = Containing(static_cast<float>(c) * b, y, static_cast<float>(d - c + 1) * b, 1.0f);
                g.fillRect(line);
                g.excludeClipRegion(line);
            }
        }
    }
    // 4. White keys, each with its separator column on the left.
    bool previousInZone = false;
    int lastWhite = -1;
    for (int note = firstKey; note < end; ++note) {
        if (IsBlackNote(note))
            continue;
        const juce::Rectangle<int>& r = rects[static_cast<size_t>(note)];
        const bool inZone = InZone(note);
        const bool down = pressed[static_cast<size_t>(note)];
        g.setColour(juce::Colour(down ? (inZone ? whitePressedActive : whitePressedInactive) : (inZone ? whiteActive : whiteInactive)));
        g.fillRect(r.withTrimmedLeft(1));
        // The column is shared by two white keys, so it takes the active colour if either of them
        // is in the zone.
        g.setColour(juce::Colour(inZone || previousInZone ? blackActive : blackInactive));
        g.fillRect(r.withWidth(1));
        previousInZone = inZone;
        lastWhite = note;
    }
    // The last white key has no right neighbour to draw its closing column, so this does it.
    g.setColour(juce::Colour(lastWhite >= 0 && InZone(lastWhite) ? blackActive : blackInactive));
    g.fillRect(W - 1, 0, 1, H);
    // These lines run the full width but show only where the zone lines, black keys and marker
    // have not cut the clip.
    g.setColour(juce::Colour(blackInactive));
    g.fillRect(0, 0, W, 1);
    g.fillRect(0, H - 1, W, 1);
}

} // namespace Norvak::JuceNorvakLib
