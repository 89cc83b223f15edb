/*
 * Lays out, paints and plays the piano keyboard. ResizeChildren turns the width into horizontal
 * key ranges, and KeyAt, painting and repainting read those same ranges, so a click is matched
 * against the layout that is drawn. The mouse handlers go through Press and Release, which write
 * parameters and remember the held key in currentKey. The pressed flags that select the pictures
 * are set in UpdateViewFromModel, so a key looks pressed once its parameter has changed, whoever
 * changed it.
 */
#include "widgets/keyboards/SoftKeyboard.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "Exception.h"
#include "SubstituteConstants.h"

#include <algorithm>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string SoftKeyboard::ELEMENT = "soft-keyboard";
const std::string SoftKeyboard::WHITE_PRESSED = "WhitePressed";
const std::string SoftKeyboard::WHITE_RELEASED = "WhiteReleased";
const std::string SoftKeyboard::BLACK_PRESSED = "BlackPressed";
const std::string SoftKeyboard::BLACK_RELEASED = "BlackReleased";

namespace {

constexpr float kSoftKeyboardInv127 = 0.007874016f;

} // namespace

SoftKeyboard* SoftKeyboard::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const int keyCount = std::stoi(GetRequiredStringAttribute("nb-keys", element, nullptr, context, "SoftKeyboard"));
    const int first = std::stoi(GetRequiredStringAttribute("first-midi-note", element, nullptr, context, "SoftKeyboard"));
    int firstActive = first;
    if (const XmlAttribute* a = element->first_attribute("first-active-midi-note"))
        firstActive = std::stoi(AttributeText(a));
    struct Picture {
        const char* attribute;
        const std::string* name;
    };
    const Picture pictures[] = {{"white-pressed", &WHITE_PRESSED}, {"white-released", &WHITE_RELEASED},
        {"black-pressed", &BLACK_PRESSED}, {"black-released", &BLACK_RELEASED}};
    std::string paths[4];
    for (size_t i = 0; i < 4; ++i)
        paths[i] = GetRequiredStringAttribute(pictures[i].attribute, element, nullptr, context, "SoftKeyboard");
    const int margin = std::stoi(GetRequiredStringAttribute("white-margin", element, nullptr, context, "SoftKeyboard"));
    std::vector<int32_t> ids;
    // Keys take consecutive ids: with first id 100 and 25 keys they are 100 to 124.
    // UpdateViewFromModel relies on this to get from an id back to a key.
    const int32_t firstId = parameters.IdsOrParam().front();
    for (int i = 0; i < keyCount; ++i)
        ids.push_back(firstId + i);
    auto keyboard = std::make_unique<SoftKeyboard>(title, context.generator, ids, first, firstActive, margin);
    for (size_t i = 0; i < 4; ++i)
        if (!keyboard->SetImage(*pictures[i].name, paths[i], true))
            throw CException("Can't find image " + paths[i] + " for soft-keyboard " + title,
                "Norvak::JuceNorvakLib::SoftKeyboard::Create", __LINE__);
    return keyboard.release();
}

// pressed is declared before keyCount and so is initialised before it, which is why the sizes come
// from ids. A first active note below the first note is raised to it and shades nothing.
SoftKeyboard::SoftKeyboard(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, int first, int firstActive, int margin)
    : SmartComponent(title), IViewControlled(generator, ids, this), paramIds(ids), firstMidiNote(first),
      firstActiveMidiNote(std::max(firstActive, first)), whiteMargin(margin), pressed(ids.size(), false),
      keyCount(static_cast<int>(ids.size())), ranges(ids.size(), {0, 0})
{
    for (int i = 0; i < keyCount; ++i)
        whiteCount += IsBlackKey(i) ? 0 : 1;
    blackCount = keyCount - whiteCount;
}

bool SoftKeyboard::IsBlackKey(int index) const
{
    int cls = (firstMidiNote + index) % 12;
    if (cls < 0)
        cls += 12;
    // Bits 1, 3, 6, 8 and 10 of the mask are the black semitones counted from C. For first note
    // 60, index 1 gives 61 % 12 = 1, a black key. The addition above moves a negative remainder
    // back into 0 to 11.
    return ((0x54A >> cls) & 1) != 0;
}

int SoftKeyboard::ImageWidth(const std::string& key)
{
    const juce::Image* image = GetImage(key);
    return image && image->isValid() ? image->getWidth() : 0;
}

int SoftKeyboard::ImageHeight(const std::string& key)
{
    const juce::Image* image = GetImage(key);
    return image && image->isValid() ? image->getHeight() : 0;
}

void SoftKeyboard::UpdateAfterChildrenLoading()
{
    // The width at loading is the reference for scaling the margin, so it is stored before the
    // layout that uses it.
    invInitialWidth = getWidth() > 0 ? 1.0f / static_cast<float>(getWidth()) : 1.0f;
    ResizeChildren();
}

void SoftKeyboard::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    const int W = getWidth(), H = getHeight();
    if (whiteCount == 0)
        return;
    const int margin = static_cast<int>(static_cast<float>(whiteMargin) * invInitialWidth * static_cast<float>(W));
    // Kept as a float so that rounding does not add up: 700 pixels over 52 white keys give 13.46,
    // and the first keys start at 0, 13, 26 and 40.
    const float ww = static_cast<float>(W) / static_cast<float>(whiteCount);
    const int whiteW = ImageWidth(WHITE_RELEASED), whiteH = ImageHeight(WHITE_RELEASED);
    // Black keys keep the proportions of the pictures: with a white picture 20 wide, a black one
    // 12 wide and white keys of 30 pixels, a black key is 18 wide.
    const int bw = whiteW > 0 ? static_cast<int>(static_cast<float>(ImageWidth(BLACK_RELEASED)) * ww / static_cast<float>(whiteW)) : 0;
    blackKeyHeight = whiteH > 0 ? static_cast<int>(static_cast<float>(H) * static_cast<float>(ImageHeight(BLACK_RELEASED)) / static_cast<float>(whiteH)) : 0;
    int w = 0;
    for (int i = 0; i < keyCount; ++i) {
        if (IsBlackKey(i))
            continue;
        const int x0 = static_cast<int>(static_cast<float>(w) * ww);
        ranges[static_cast<size_t>(i)] = {x0, std::min(static_cast<int>(static_cast<float>(w + 1) * ww) - margin, W)};
        ++w;
        // A black key is placed from the left edge of the white key after it, so this is done when
        // that white key is reached.
        if (i < 1 || !IsBlackKey(i - 1))
            continue;
        int cls = (firstMidiNote + i) % 12;
        if (cls < 0)
            cls += 12;
        // How far the black key before this white key reaches into the white key
        // on its left: C sharp and F sharp 60 %, D sharp and A sharp 40 %, G sharp half.
        const float f = cls == 2 || cls == 7 ? -0.6f : cls == 4 || cls == 11 ? -0.4f
                                                                             : -0.5f;
        // For a D at x0 100 and black keys 20 wide, the C sharp starts at 100 - 12 = 88 and ends
        // at 108.
        const int bx0 = x0 + static_cast<int>(static_cast<float>(bw) * f);
        ranges[static_cast<size_t>(i - 1)] = {bx0, bx0 + bw};
    }
}

int SoftKeyboard::KeyAt(int x, int y) const
{
    if (x < 0 || x > getWidth() || y < 0 || y > getHeight())
        return -1;
    // Black keys lie over the white ones, so the first pass looks at them alone. Below
    // blackKeyHeight they are left out and the white key underneath is found. A point in the
    // margin between two white keys gives -1.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < keyCount; ++i) {
            const bool black = IsBlackKey(i);
            if (black != (pass == 0) || (black && y > blackKeyHeight))
                continue;
            const auto [x0, x1] = ranges[static_cast<size_t>(i)];
            if (x0 <= x && x <= x1)
                return i;
        }
    return -1;
}

int SoftKeyboard::VelocityAt(int y) const
{
    const float h = static_cast<float>(std::max(1, getHeight()));
    // Lower presses are louder: with a height of 100, y 0 gives 1, y 50 gives 64 and y 100 gives
    // 127.
    return static_cast<int>(static_cast<float>(y) * 126.0f / h + 1.0f);
}

juce::Image* SoftKeyboard::KeyImage(int index)
{
    const bool on = pressed[static_cast<size_t>(index)];
    if (IsBlackKey(index))
        return GetImage(on ? BLACK_PRESSED : BLACK_RELEASED);
    return GetImage(on ? WHITE_PRESSED : WHITE_RELEASED);
}

void SoftKeyboard::PaintSmartComponent(juce::Graphics& g)
{
    PaintBackground(g, false, false, kColourNone, backgroundGradient);
    const int H = getHeight();
    const auto drawKeys = [&](bool black) {
        for (int i = 0; i < keyCount; ++i) {
            if (IsBlackKey(i) != black)
                continue;
            juce::Image* image = KeyImage(i);
            if (!image || !image->isValid())
                continue;
            const auto [x0, x1] = ranges[static_cast<size_t>(i)];
            const juce::Rectangle<int> probe(x0, 0, image->getWidth(), image->getHeight());
            if (probe.isEmpty() || !g.clipRegionIntersects(probe))
                continue;
            g.setOpacity(1.0f);
            g.drawImage(*image, x0, 0, x1 - x0, black ? blackKeyHeight : H, 0, 0, image->getWidth(), image->getHeight());
        }
    };
    // The order makes the layers: white keys, the shade over the inactive ones, then the black
    // keys on top, which the shade does not darken.
    drawKeys(false);
    if (firstMidiNote < firstActiveMidiNote && !ranges.empty()) {
        int a = -1;
        for (int i = 0; i < keyCount && firstMidiNote + i < firstActiveMidiNote; ++i)
            if (!IsBlackKey(i))
                a = ranges[static_cast<size_t>(i)].second;
        const juce::Rectangle<int> shade(ranges[0].first, 0, a - ranges[0].first, H);
        if (!shade.isEmpty() && g.clipRegionIntersects(shade)) {
            g.setColour(juce::Colour(0xFF000000).withAlpha(0.5f));
            g.fillRect(shade);
        }
    }
    drawKeys(true);
}

void SoftKeyboard::Press(int index, int y)
{
    // KeyAt's -1 and keys below the first active note end here, so mouseDown can pass its result
    // on unchecked and currentKey stays as it was.
    if (index < 0 || index >= static_cast<int>(paramIds.size()) || firstMidiNote + index < firstActiveMidiNote)
        return;
    currentKey = index;
    SetValueNormalized(paramIds[static_cast<size_t>(index)], static_cast<float>(VelocityAt(y)) * kSoftKeyboardInv127, true);
}

void SoftKeyboard::Release()
{
    if (currentKey >= 0)
        SetValueNormalized(paramIds[static_cast<size_t>(currentKey)], 0.0f, true);
    currentKey = -1;
}

void SoftKeyboard::mouseDown(const juce::MouseEvent& event)
{
    const juce::Point<int> at = event.position.roundToInt();
    Press(KeyAt(at.x, at.y), at.y);
}

void SoftKeyboard::mouseDrag(const juce::MouseEvent& event)
{
    const juce::Point<int> at = event.position.roundToInt();
    const int k = KeyAt(at.x, at.y);
    // The old key is released before the new one is pressed, because Release works on currentKey.
    // Moving within one key changes nothing, so its velocity stays that of the first touch.
    if (currentKey >= 0 && k != currentKey)
        Release();
    if (k < 0 || k == currentKey)
        return;
    Press(k, at.y);
}

void SoftKeyboard::mouseUp(const juce::MouseEvent&) { Release(); }

void SoftKeyboard::UpdateViewFromModel(int32_t paramId)
{
    if (paramId == -1) {
        for (const int32_t id : paramIds)
            UpdateViewFromModel(id);
        return;
    }
    if (paramIds.empty())
        return;
    const int k = paramId - paramIds.front();
    if (k < 0 || k >= keyCount)
        return;
    const bool on = std::clamp(GetParameterController(paramId)->GetValueNormalized(), 0.0f, 1.0f) > 0.0f;
    // A change from one value above 0 to another keeps the same picture, so no repaint is needed.
    if (on == pressed[static_cast<size_t>(k)])
        return;
    pressed[static_cast<size_t>(k)] = on;
    const juce::Image* image = KeyImage(k);
    const int w = image && image->isValid() ? image->getWidth() : 0;
    repaint(ranges[static_cast<size_t>(k)].first, 0, w + 1, getHeight());
}

} // namespace Norvak::JuceNorvakLib
