/*
 * Builds an image keyboard from a folder of key pictures and turns mouse presses into note
 * parameter writes. The constructor scans the folder into a map sorted by note, and
 * InitAsynchronouslyAtTheEnd later makes the child keys from that map, so until then the entries
 * hold no key. Clicks, drags and releases reach the keyboard as listener calls and end in
 * NoteOnMouse or NoteOffMouse, which share mCurrentKey, the note the mouse holds. A key's change
 * of state comes back separately and only moves and sizes its picture.
 */
#include "widgets/keyboards/Keyboard.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "MethodLog.h"
#include "PathTools.h"
#include "Skin/NorvakImageManager.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"
#include "Log.h"
#include "Resources.h"
#include "SubstituteConstants.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string Keyboard::ELEMENT = "keyboard";

namespace {

// 1/127, which serves both as the step of one velocity unit and as the smallest depth ratio, so
// the softest press gives velocity 1.
constexpr float kKeyboardInv127 = 0.007874016f;

} // namespace

// A press halfway down a key 100 high gives 0.5 * 127 = 63.5, cut to 63. Positions above the key
// give 1 and those below it 127; a height of 0 also gives 1. The result is at least 1 because 0
// means release.
int VelocityFromDepth(float y, float h)
{
    const float r = h > 0.0f ? std::min(std::max(y / h, kKeyboardInv127), 1.0f) : kKeyboardInv127;
    return static_cast<int>(r * 127.0f);
}

// ---- KeyboardKey --------------------------------------------------------------

KeyboardKey::KeyboardKey(const std::string& title, int note_, IParameterControllerGenerator* generator, int32_t paramId)
    : ButtonControlled(title, true, generator, paramId), note(note_)
{
    // The parameter must be able to hold the values between 0 and 1, since the velocity is written
    // as a fraction.
    if (GetParameterController(-1)->IsDiscrete())
        throw CException("Do not use a discrete parameter for Keyboard keys - it makes the top part of the keys inactive due to a velocity < 0.5",
            "Norvak::JuceNorvakLib::KeyboardKey::KeyboardKey", __LINE__);
    hoverColour = kColourNone;
    clickOnMouseDown = true;
}

// Two underscores in a row give an empty part, while a trailing one adds nothing; an empty name
// gives an empty list.
std::vector<std::string> SplitKeyName(const std::string& name)
{
    std::vector<std::string> tokens;
    std::stringstream stream(name);
    std::string token;
    while (std::getline(stream, token, '_'))
        tokens.push_back(token);
    return tokens;
}

// Velocity 64 is written as about 0.504 and velocity 0 as 0. Each call is a complete edit gesture,
// so a press and its release make two gestures rather than one that spans the hold.
void WriteKeyVelocity(IParameterController& controller, int velocity, const char* keyboard)
{
    const float value = static_cast<float>(velocity) * kKeyboardInv127;
    CLog::Log("gui_event", CLog::eNotice, keyboard, " key clicked, param:", controller.GetName(), " velocity:", value);
    controller.BeginEdit();
    controller.SetValueNormalized(value, true);
    controller.EndEdit();
}

void KeyboardKey::SetVelocity(int velocity)
{
    WriteKeyVelocity(*GetParameterController(-1), velocity, "Keyboard");
}

// ---- Keyboard -----------------------------------------------------------------

Keyboard* Keyboard::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    std::string path = GetRequiredStringAttribute("img-path", element, nullptr, context, "Keyboard");
    // These three attributes have no default, and nb-keys must agree with the pictures found,
    // which the constructor checks.
    const int midiFirst = ReadIntAttribute("midi-first", GetRequiredStringAttribute("midi-first", element, nullptr, context, "Keyboard"));
    const int nbKeys = ReadIntAttribute("nb-keys", GetRequiredStringAttribute("nb-keys", element, nullptr, context, "Keyboard"));
    const auto scale = static_cast<float>(GetRealAttribute("scale-keys-pos-x", element, nullptr, 1.0, context,
        kMinKeysPosScale, kMaxKeysPosScale));
    bool transparency = false;
    if (const XmlAttribute* a = element->first_attribute("transparency"))
        transparency = ReadIntAttribute(a) > 0;
    // Each mark is replaced by the image manager's current size. The search goes on from the
    // replaced spot, so the size text must not contain the mark itself.
    const std::string sizeMark = NorvakImageManager::kSizePlaceholder;
    for (size_t at = path.find(sizeMark); at != std::string::npos; at = path.find(sizeMark, at))
        path.replace(at, sizeMark.size(), NorvakImageManager::Instance()->GetSize());
    // Only the first id is passed on; the other keys take the ids that follow it.
    return new Keyboard(title, path, parameters.IdsOrParam().front(), midiFirst, nbKeys, scale, context.generator,
        transparency);
}

Keyboard::Keyboard(const std::string& title, const std::string& imgPath, int32_t firstParamId_, int midiFirst_,
    int nbKeys, float scaleKeysPosX_, IParameterControllerGenerator* context_, bool transparency_)
    : SmartComponent(title), ISmartComponentListener(title + "_Listener"), context(context_), firstParamId(firstParamId_),
      midiFirst(midiFirst_), transparency(transparency_), scaleKeysPosX(scaleKeysPosX_)
{
    // FindFile yields the base folder that precedes imgPath, hence the joined path whose parent is
    // the picture folder.
    std::string found;
    std::string folder;
    if (Resources::GetInstance()->FindFile(imgPath + "/info.txt", found, true))
        folder = std::filesystem::path(found + imgPath + "/info.txt").parent_path().string();
    // The scan keeps only notes from midiFirst up to midiFirst + nbKeys - 1, so equal counts mean
    // that no note in that range is without an entry. A note with just one of its two pictures
    // still counts.
    ScanFolder(folder, imgPath, nbKeys);
    if (nbKeys != static_cast<int>(keys.size()))
        NORVAK_THROW("Nb keys in xml (" + std::to_string(nbKeys) + ") is different of nb resources files (" + std::to_string(keys.size()) + ")");
    if (!keys.empty() && midiFirst != keys.begin()->first)
        NORVAK_THROW("Midi Note found in xml (" + std::to_string(midiFirst) + ") is not in the file (" + std::to_string(keys.begin()->first) + ")");
    // Nothing could be placed or played: refuse rather than show an empty strip.
    if (keys.empty())
        NORVAK_THROW("Keyboard " + title + " has no keys: \"nb-keys\" is 0 and the folder holds no key pictures");
}

Keyboard::~Keyboard()
{
    // Detaches from the keys before the base class goes, so that a key cannot call a listener that
    // is already destroyed.
    for (auto& [note, info] : keys)
        if (info.key)
            info.key->RemoveSmartComponentListener(this);
}

// Fills the map from the file names. With a scale of 0.5, "key_down_60_bounds_120_140" gives note
// 60 a downX of 60; the last number is not read. Files may come in any order, since the map sorts
// them by note.
void Keyboard::ScanFolder(const std::string& folder, const std::string& relative, int nbKeys)
{
    keys.clear();
    size_t notUtf8 = 0;
    // An empty or missing folder fails here with the listing's own error.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_directory())
            continue;
        // A name that is not valid UTF-8 can become no picture path.
        if (!IsValidUtf8(entry.path().filename().native())) {
            ++notUtf8;
            continue;
        }
        const std::string stem = entry.path().stem().string();
        const std::vector<std::string> tokens = SplitKeyName(stem);
        if (!tokens.empty() && tokens[0] == "info")
            continue;
        // One badly named file refuses the whole keyboard, even if its note would lie outside the
        // range, because the range is tested further down.
        if (tokens.size() < 5 || tokens[0] != "key" || (tokens[1] != "up" && tokens[1] != "down") || tokens[3] != "bounds") {
            keys.clear();
            NORVAK_THROW("Keyboard bitmap name not well formed : key_up_MIDI_bounds_POSXSTART_POSXEND " + entry.path().string());
        }
        const int note = std::stoi(tokens[2]);
        const double scaled = static_cast<double>(std::stoi(tokens[4])) * static_cast<double>(scaleKeysPosX);
        // Written as a negated comparison so that NaN is refused too; the limit keeps the
        // conversion to int below within range.
        if (!(std::fabs(scaled) < 1.0e9)) {
            keys.clear();
            NORVAK_THROW("Keyboard key position out of range once scaled: " + entry.path().string());
        }
        const int x = static_cast<int>(scaled);
        if (note < midiFirst || note >= midiFirst + nbKeys)
            continue;
        // Kept relative to the resource folders, as the image manager finds images.
        const std::string path = relative + "/" + entry.path().filename().string();
        // The first file of a note creates its entry and the other one completes it.
        KeyInfos& info = keys[note];
        if (tokens[1] == "up") {
            info.upImage = path;
            info.upX = x;
        } else {
            info.downImage = path;
            info.downX = x;
        }
    }
    if (notUtf8 > 0)
        CLog::Log("gui", CLog::eError, "[Keyboard] ", notUtf8, " file name(s) that are not valid UTF-8 left out in ", folder);
}

// Gives nullptr for a note without an entry and for an entry whose key is not made yet; callers
// must test for both.
KeyboardKey* Keyboard::Key(int note) const
{
    const auto it = keys.find(note);
    return it == keys.end() ? nullptr : it->second.key;
}

// Parameter ids follow ascending note order: with midiFirst 36, note 36 takes firstParamId and
// note 40 takes firstParamId + 4. This holds because the constructor has refused gaps. The new
// keys stay owned by `loaded` until they are added as children.
void Keyboard::LoadKeysImages()
{
    int i = 0;
    for (auto& [note, info] : keys) {
        auto key = std::make_unique<KeyboardKey>(GetTitle() + "_" + std::to_string(note), note, context, firstParamId + i++);
        if (!key->SetImage(Button::IMG_ON, info.downImage, true))
            throw CException("Can't find image " + info.downImage + " for keyboard " + GetTitle(),
                "Norvak::JuceNorvakLib::Keyboard::LoadKeysImages", __LINE__);
        // Hovering uses the same picture as the plain state, so passing the mouse over a key
        // changes nothing on screen.
        key->SetImage(Button::IMG_HOVER_ON, info.downImage, true);
        if (!key->SetImage(Button::IMG_OFF, info.upImage, true))
            throw CException("Can't find image " + info.upImage + " for keyboard " + GetTitle(),
                "Norvak::JuceNorvakLib::Keyboard::LoadKeysImages", __LINE__);
        key->SetImage(Button::IMG_HOVER_OFF, info.upImage, true);
        info.key = key.get();
        loaded.push_back(std::move(key));
    }
}

void Keyboard::InitAsynchronouslyAtTheEnd()
{
    // Takes down the keys of an earlier run first, so this can run again. The listeners are
    // removed while the pointers still work, and the pointers are cleared once the children are
    // gone.
    for (auto& [note, info] : keys)
        if (info.key)
            info.key->RemoveSmartComponentListener(this);
    ClearChildren();
    for (auto& [note, info] : keys)
        info.key = nullptr;
    loaded.clear();
    LoadKeysImages();
    const auto first = keys.find(midiFirst);
    // The leftmost edge of the first key becomes x = 0. If its upX is 120 and its downX 118, the
    // offset is 118 and the two become 2 and 0.
    offsetX = first == keys.end() ? 0 : std::min(first->second.downX, first->second.upX);
    const int n = static_cast<int>(keys.size());
    int i = 0;
    for (auto& [note, info] : keys) {
        info.downX -= offsetX;
        info.upX -= offsetX;
        // `loaded` was filled in map order, so index i belongs to this note. Ownership passes from
        // the vector to the child list here.
        KeyboardKey* key = loaded[static_cast<size_t>(i)].release();
        key->AddSmartComponentListener(this);
        key->setVisible(true);
        // -1 inserts in front of the other children and 0 behind them. With transparency and four
        // keys, the order from back to front is 3, 2, 0, 1, so keys near the middle lie on top;
        // without it, each key lies behind the one to its left.
        addChildComponent(key, transparency && i < n / 2 ? -1 : 0);
        int w = 0, h = 0;
        key->GetImageSize(Button::IMG_OFF, w, h);
        key->setBounds(info.upX, 0, w, h);
        AddChild(key);
        ++i;
    }
    loaded.clear();
}

void Keyboard::ResizeChildren()
{
    // The base class has to move the keys first; their new x then replaces both stored positions,
    // so PlaceKey works in the resized coordinates. Keys of zero width keep their old values.
    SmartComponent::ResizeChildren();
    for (auto& [note, info] : keys)
        if (info.key && info.key->getWidth() > 0)
            info.downX = info.upX = info.key->getX();
}

// Scales the picture of the current state to the keyboard's height: a 40 by 200 picture in a
// keyboard 100 high becomes 20 by 100. Without a usable picture the bounds stay as they are.
void Keyboard::PlaceKey(KeyInfos& info)
{
    KeyboardKey* key = info.key;
    const bool on = key->GetToggleState();
    int w = 0, h = 0;
    if (!key->GetImageSize(on ? Button::IMG_ON : Button::IMG_OFF, w, h) || h <= 0)
        return;
    const double s = static_cast<double>(getHeight()) / h;
    key->setBounds(on ? info.downX : info.upX, 0, static_cast<int>(w * s), static_cast<int>(h * s));
}

void Keyboard::onSmartComponentStateChanged(SmartComponent* component)
{
    auto* key = dynamic_cast<KeyboardKey*>(component);
    if (!key)
        return;
    // The pointer comparison ignores a key that is no longer the one registered for its note.
    const auto it = keys.find(key->note);
    if (it != keys.end() && it->second.key == key)
        PlaceKey(it->second);
}

// An unknown note is logged and leaves mCurrentKey alone. A note still held is not released here,
// so a caller that changes notes must call NoteOffMouse first.
void Keyboard::NoteOnMouse(int inKeyNum, int velocity)
{
    KeyboardKey* key = Key(inKeyNum);
    if (!key) {
        NORVAK_METHOD_LOG("midi", CLog::eError, "Norvak::JuceNorvakLib::Keyboard::NoteOnMouse",
            "Midi Note sent not enabled on Keyboard", LogVar("inKeyNum", inKeyNum), LogVar("mCurrentKey", mCurrentKey));
        return;
    }
    mCurrentKey = inKeyNum;
    key->SetVelocity(velocity);
}

void Keyboard::NoteOffMouse()
{
    // After a release mCurrentKey is -1, so a second call finds no key and only logs.
    KeyboardKey* key = Key(mCurrentKey);
    if (!key) {
        NORVAK_METHOD_LOG("midi", CLog::eError, "Norvak::JuceNorvakLib::Keyboard::NoteOffMouse",
            "Midi Note sent not enabled on Keyboard", LogVar("mCurrentKey", mCurrentKey));
        return;
    }
    key->SetVelocity(0);
    mCurrentKey = -1;
}

void Keyboard::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent& event)
{
    if (auto* key = dynamic_cast<KeyboardKey*>(component))
        NoteOnMouse(key->note, VelocityFromDepth(event.position.y, static_cast<float>(key->getHeight())));
}

// Releases mCurrentKey rather than the component's own note, since JUCE sends the mouse-up to the
// key where the press began and a drag may have moved on.
void Keyboard::onSmartComponentMouseUp(SmartComponent*, const juce::MouseEvent&) { NoteOffMouse(); }

void Keyboard::onSmartComponentMouseDrag(SmartComponent* component, const juce::MouseEvent& event)
{
    auto* start = dynamic_cast<KeyboardKey*>(component);
    if (!start)
        return;
    // Drag events are relative to the key first pressed, so its position is added to find the key
    // now under the mouse.
    const juce::Point<int> at(start->getX() + event.x, start->getY() + event.y);
    auto* target = dynamic_cast<KeyboardKey*>(getComponentAt(at));
    // Staying on the same key does not strike it again, and outside the keys the last note goes on
    // until the mouse is released.
    if (!target || target->note == mCurrentKey)
        return;
    CLog::Log("gui_event", CLog::eNotice, "Drag kbd - release note ", mCurrentKey);
    // The release must come first, because NoteOnMouse overwrites mCurrentKey and the old note
    // would stay on.
    NoteOffMouse();
    const int velocity = VelocityFromDepth(static_cast<float>(event.y), static_cast<float>(target->getHeight()));
    CLog::Log("gui_event", CLog::eNotice, "Drag event from ", start->note, " to ", target->note, "(velo:", velocity, ")");
    NoteOnMouse(target->note, velocity);
}

} // namespace Norvak::JuceNorvakLib
