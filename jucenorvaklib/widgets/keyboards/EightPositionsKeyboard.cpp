/*
 * Draws a keyboard from a folder of pictures, eight for each key, and turns mouse presses into
 * velocities on one parameter per note. The constructor scans the folder into mMapKeysInfos;
 * InitAsynchronouslyAtTheEnd later builds the key parts from that map and hands them to
 * mTransformed, which works in picture pixels and is scaled to the keyboard's width. Clicks and
 * drags go through Velocity to NoteOnMouse and NoteOffMouse, with mCurrentKey as the one note held
 * by the mouse. State changes come back through onSmartComponentStateChanged, which picks new
 * pictures for the key and its right-hand neighbour.
 */
#include "widgets/keyboards/EightPositionsKeyboard.h"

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
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
namespace fs = std::filesystem;

const std::string EightPositionsKeyboard::ELEMENT = "eight-positions-keyboard";

namespace {

// Smallest share of a key's height that counts. Times 127 it gives 1, so a click at the very top
// of an undivided key has velocity 1 and not 0, which is the release value.
constexpr float kInv127 = 0.007874016f;
const std::string kPositionImage = "position";

// The search goes on from where the replacement was put in, so the size text must not contain the
// placeholder itself, or the loop would not end.
std::string ReplaceSize(std::string path)
{
    const std::string mark = NorvakImageManager::kSizePlaceholder;
    for (size_t at = path.find(mark); at != std::string::npos; at = path.find(mark, at))
        path.replace(at, mark.size(), NorvakImageManager::Instance()->GetSize());
    return path;
}

// The folder's entries sorted by name: the listing order of the file system is
// arbitrary, and the scan must not depend on it. A name that is not valid UTF-8 (a
// legal name on disk) can become no picture path: such entries are left out, with
// one message for the folder.
std::vector<fs::directory_entry> SortedEntries(const std::string& folder)
{
    // Throws a filesystem_error if the folder does not exist or cannot be read.
    std::vector<fs::directory_entry> entries(fs::directory_iterator(folder), fs::directory_iterator{});
    const auto notUtf8 = std::remove_if(entries.begin(), entries.end(),
        [](const fs::directory_entry& e) { return !IsValidUtf8(e.path().filename().native()); });
    // remove_if leaves the elements behind the returned position in an unspecified state, so they
    // can be counted but their names cannot be logged.
    if (notUtf8 != entries.end()) {
        CLog::Log("gui", CLog::eError, "[EightPositionsKeyboard] ", entries.end() - notUtf8,
            " file name(s) that are not valid UTF-8 left out in ", folder);
        entries.erase(notUtf8, entries.end());
    }
    std::sort(entries.begin(), entries.end(),
        [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename() < b.path().filename(); });
    return entries;
}

} // namespace

// ---- EightPositionsKeyboardKey ------------------------------------------------------

EightPositionsKeyboardKey::EightPositionsKeyboardKey(const std::string& title, int note_,
    IParameterControllerGenerator* generator, int32_t paramId)
    : ButtonControlled(title, true, generator, paramId), note(note_)
{
    if (GetParameterController(-1)->IsDiscrete())
        throw CException("Do not use a discrete parameter for EightPositionsKeyboard keys - it makes the top part of the keys inactive due to a velocity < 0.5",
            "Norvak::JuceNorvakLib::EightPositionsKeyboardKey::EightPositionsKeyboardKey", __LINE__);
    hoverColour = kColourNone;
    // The keyboard starts a note in its click handler and ends it on mouse-up, so the click has to
    // come at the press.
    clickOnMouseDown = true;
}

// A key may have fewer than eight pictures, so a valid position can still lie past the end. The
// empty result makes UpdateImage drop the picture. The size is put in at each call, because the
// stored paths keep the placeholder.
std::string EightPositionsKeyboardKey::GetKeyPositionImagePath(int index) const
{
    if (index < 0 || index >= static_cast<int>(mPositionPaths.size())) {
        CLog::Log("internal", CLog::eError,
            "[EightPositionsKeyboard] Trying to access an element at an invalid position, mPositionPaths size : ",
            mPositionPaths.size(), " , position : ", index);
        return {};
    }
    const std::string& path = mPositionPaths[static_cast<size_t>(index)];
    if (path.empty())
        CLog::Log("internal", CLog::eError, "[EightPositionsKeyboard] Position path is an empty string");
    return ReplaceSize(path);
}

void EightPositionsKeyboardKey::SetVelocity(int velocity)
{
    WriteKeyVelocity(*GetParameterController(-1), velocity, "EightPositionsKeyboard");
}

// Each condition is one bit, giving 0 to 7. A pressed key with the white key on its left pressed
// is 1 + 4 = 5, shown by the picture named pos_6, since file names count from 1.
int EightPositionsKeyboardKey::ComputePosition() const
{
    return (GetToggleState() ? 1 : 0) + (mLeftBlackPressed ? 2 : 0) + (mLeftWhitePressed ? 4 : 0);
}

bool EightPositionsKeyboardKey::UpdatePosition()
{
    const int position = ComputePosition();
    const bool changed = position != mPosition;
    mPosition = position;
    // Loads a picture only when the position changed or none is loaded, which keeps the repeated
    // calls from PlaceKey cheap.
    if (changed || !mImage.isValid())
        UpdateImage();
    return changed;
}

void EightPositionsKeyboardKey::UpdateImage()
{
    const std::string path = GetKeyPositionImagePath(mPosition);
    // If the path is empty or the picture cannot be loaded, mImage becomes an invalid image: the
    // part then paints nothing and hitTest falls back to the plain component test.
    const juce::Image* image = !path.empty() && SetImage(kPositionImage, path, false) ? GetImage(kPositionImage) : nullptr;
    mImage = image ? *image : juce::Image();
    repaint();
}

// Changes the picture only. Bounds depend on the position too, so the caller has to call PlaceKey
// afterwards, as onSmartComponentStateChanged does; the same goes for SetLeftBlackPressed.
void EightPositionsKeyboardKey::SetLeftWhitePressed(bool pressed)
{
    if (pressed == mLeftWhitePressed)
        return;
    mLeftWhitePressed = pressed;
    UpdatePosition();
}

void EightPositionsKeyboardKey::SetLeftBlackPressed(bool pressed)
{
    if (pressed == mLeftBlackPressed)
        return;
    mLeftBlackPressed = pressed;
    UpdatePosition();
}

bool EightPositionsKeyboardKey::hitTest(int x, int y)
{
    CLog::Log("gui_event", CLog::eNotice, "Down  on component ", GetTitle());
    if (!mImage.isValid() || getWidth() <= 0 || getHeight() <= 0)
        return juce::Component::hitTest(x, y);
    // Maps the point to a picture pixel, as the part may have another size than its picture: x 20
    // in a part 50 wide is pixel 40 of a picture 100 wide.
    const int px = static_cast<int>(static_cast<float>(x) * static_cast<float>(mImage.getWidth()) / static_cast<float>(getWidth()));
    const int py = static_cast<int>(static_cast<float>(y) * static_cast<float>(mImage.getHeight()) / static_cast<float>(getHeight()));
    // Key parts overlap, so a mostly transparent pixel must let the mouse through to the part
    // behind it. The limit is about a quarter of full opacity.
    return mImage.getPixelAt(px, py).getAlpha() >= 64;
}

void EightPositionsKeyboardKey::PaintSmartComponent(juce::Graphics& g)
{
    if (!mImage.isValid())
        return;
    g.setOpacity(1.0f);
    g.drawImage(mImage, 0, 0, getWidth(), getHeight(), 0, 0, mImage.getWidth(), mImage.getHeight());
}

// ---- EightPositionsKeyboard ----------------------------------------------------------

EightPositionsKeyboard* EightPositionsKeyboard::Create(const XmlNode* element, const std::string& title,
    UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const std::string path = GetRequiredStringAttribute("img-path", element, nullptr, context, "EightPositionsKeyboard");
    const int first = ReadIntAttribute("midi-first", GetRequiredStringAttribute("midi-first", element, nullptr, context, "EightPositionsKeyboard"));
    const int count = ReadIntAttribute("nb-keys", GetRequiredStringAttribute("nb-keys", element, nullptr, context, "EightPositionsKeyboard"));
    // A flag that is absent counts as off, and so does 0 or a negative number.
    const auto flag = [&](const char* name) {
        const XmlAttribute* a = element->first_attribute(name);
        return a && ReadIntAttribute(a) > 0;
    };
    const auto scale = static_cast<float>(GetRealAttribute("scale-keys-pos-x", element, nullptr, 1.0, context,
        kMinKeysPosScale, kMaxKeysPosScale));
    // Held by a unique_ptr until the end, so that an exception while the last attribute is read
    // does not leak the keyboard.
    auto keyboard = std::make_unique<EightPositionsKeyboard>(title, path, parameters.IdsOrParam().front(), first, count,
        context.generator, scale, flag("fit"), flag("transparency"));
    if (const XmlAttribute* a = element->first_attribute("black-key-height"))
        keyboard->SetBlackKeyHeight(ReadIntAttribute(a));
    return keyboard.release();
}

EightPositionsKeyboard::EightPositionsKeyboard(const std::string& title, const std::string& imagesFolder,
    int32_t firstParamId, int firstNote, int nbKeys, IParameterControllerGenerator* generator, float scaleKeysPosX,
    bool fit, bool transparency)
    : SmartComponent(title), ISmartComponentListener(title + "_Listener"), mFirstParamId(firstParamId),
      mFirstNote(firstNote), mNbKeys(nbKeys), mScaleKeysPosX(scaleKeysPosX), mTransparency(transparency), mFit(fit),
      mGenerator(generator), mTransformed(title + "_Transformed")
{
    // The file info.txt serves as the marker for finding the real folder: FindFile gives the part
    // that goes before the relative path, and the parent of the joined path is scanned.
    const std::string info = ReplaceSize(imagesFolder) + "/info.txt";
    std::string found, folder;
    if (Resources::GetInstance()->FindFile(info, found, true))
        folder = fs::path(found + info).parent_path().string();
    // Must be set before the scan, which builds the stored picture paths from it.
    mImagesFolder = imagesFolder;
    FillMapKeysInfos(folder, nbKeys, firstNote);
    // The scan takes only notes from firstNote up to firstNote + nbKeys - 1, so an equal count
    // means that none is missing. MakeKeys relies on this when it counts parameters and notes
    // upwards one by one.
    if (nbKeys != static_cast<int>(mMapKeysInfos.size()))
        NORVAK_THROW("Nb keys in xml (" + std::to_string(nbKeys) + ") is different of nb resources files (" + std::to_string(mMapKeysInfos.size()) + ")");
    if (!mMapKeysInfos.empty() && mMapKeysInfos.begin()->first != firstNote)
        NORVAK_THROW("Midi Note found in xml (" + std::to_string(firstNote) + ") is not in the file (" + std::to_string(mMapKeysInfos.begin()->first) + ")");
    // Nothing to place or scale: the pictures' width would be 0.
    if (mMapKeysInfos.empty())
        NORVAK_THROW("EightPositionsKeyboard " + title + " has no keys: \"nb-keys\" is 0 and the folder holds no key pictures");
}

EightPositionsKeyboard::~EightPositionsKeyboard()
{
    // The listeners are removed while the parts still exist; ClearChildren then ends the inner
    // component's ownership of them.
    for (auto& [note, info] : mMapKeysInfos)
        for (EightPositionsKeyboardKey* part : {info.lower, info.upper})
            if (part)
                part->RemoveSmartComponentListener(this);
    mTransformed.ClearChildren();
}

// Has to be called before UpdateAfterChildrenLoading, which turns the pixels into a ratio. Without
// a height, Velocity measures a black key's picture instead.
void EightPositionsKeyboard::SetBlackKeyHeight(int pixels)
{
    mBlackKeyHeight = pixels;
    mBlackKeyRatioKnown = false;
}

// Reads one subfolder per note. For example, key_60 with a file lower_pos_3_x_120 stores that file
// as the third lower picture of note 60, at x 120. A name without the lower prefix goes to the
// upper pictures.
void EightPositionsKeyboard::FillMapKeysInfos(const std::string& folder, int nbKeys, int firstNote)
{
    mMapKeysInfos.clear();
    for (const auto& entry : SortedEntries(folder)) {
        if (!entry.is_directory())
            continue;
        const std::vector<std::string> name = SplitKeyName(entry.path().filename().string());
        if (name.empty() || name[0] != "key") {
            CLog::Log("gui", CLog::eError, "Folder found in EightPositionsKeyboard path is not a key : ", entry.path().string());
            // The first folder that is not a key ends the scan. Keys found before it stay in the
            // map, and the constructor's count check then decides whether they are enough.
            break;
        }
        // A folder name without a number makes at or stoi throw.
        const int note = std::stoi(name.at(1));
        // Paths stay relative to the resource folders, "__SIZE__" included.
        const std::string relativeFolder = mImagesFolder + "/" + entry.path().filename().string() + "/";
        for (const auto& file : SortedEntries(entry.path().string())) {
            if (file.is_directory())
                continue;
            // Tested before the file name is parsed, so the folder may hold more notes than the
            // keyboard shows, and names outside the range are not checked.
            if (note < firstNote || note >= firstNote + nbKeys)
                continue;
            const std::vector<std::string> p = SplitKeyName(file.path().stem().string());
            const std::string path = relativeFolder + file.path().filename().string();
            int n = 0, x = 0;
            bool lower = false;
            // Pieces counted from 1: [lower|upper]_pos_<n>_x_<x> or pos_<n>_x_<x>.
            if (p.size() >= 5 && p[1] == "pos" && p[3] == "x") {
                n = std::stoi(p[2]);
                x = std::stoi(p[4]);
                lower = p[0] == "lower";
            } else if (p.size() >= 4 && p[0] == "pos" && p[2] == "x") {
                n = std::stoi(p[1]);
                x = std::stoi(p[3]);
            } else {
                n = 0;
            }
            // There are eight pictures per key: any other position is a bad name.
            if (n < 1 || n > 8) {
                mMapKeysInfos.clear();
                NORVAK_THROW("EightPositionsKeyboard bitmap name not well formed : key_up_MIDI_bounds_POSXSTART_POSXEND " + path);
            }
            // The entry is created at the first picture, so a key folder without pictures does not
            // count as a key.
            KeyInfos& info = mMapKeysInfos[note];
            (lower ? info.lowerPaths : info.upperPaths)[static_cast<size_t>(n - 1)] = path;
            // Lower and upper parts share one x per position. The file read last wins, which is
            // the upper one, as it sorts after the lower.
            info.x[static_cast<size_t>(n - 1)] = x;
        }
    }
}

void EightPositionsKeyboard::UpdateAfterChildrenLoading()
{
    if (mBlackKeyHeight > 0 && getHeight() > 0) {
        // For example, a height of 80 in a keyboard 200 high gives 0.4. Velocity uses this share
        // to stretch the black key's visible part over the full range.
        mBlackKeyRatio = static_cast<float>(mBlackKeyHeight) / static_cast<float>(getHeight());
        mBlackKeyRatioKnown = true;
    }
}

void EightPositionsKeyboard::InitAsynchronouslyAtTheEnd()
{
    // The parts not handed to the inner component yet go with `made`: a part that
    // refuses its parameter leaves no key pointing at them.
    std::vector<std::unique_ptr<EightPositionsKeyboardKey>> made;
    try {
        MakeKeys(made);
    } catch (...) {
        // The vector made is declared outside the try block, so the parts it holds still exist
        // here and can be unregistered before the exception goes on and destroys them.
        for (auto& [note, info] : mMapKeysInfos) {
            for (EightPositionsKeyboardKey* part : {info.lower, info.upper})
                if (part)
                    part->RemoveSmartComponentListener(this);
            info.lower = info.upper = nullptr;
        }
        throw;
    }
}

// Works in two passes: the first makes the parts and reads the picture sizes, the second places
// them. The inner component's width is known only after the first.
void EightPositionsKeyboard::MakeKeys(std::vector<std::unique_ptr<EightPositionsKeyboardKey>>& made)
{
    ClearChildren();
    // Unregistering has to come before ClearChildren, after which these pointers must not be used.
    for (auto& [note, info] : mMapKeysInfos)
        for (EightPositionsKeyboardKey* part : {info.lower, info.upper})
            if (part)
                part->RemoveSmartComponentListener(this);
    mTransformed.ClearChildren();
    mImagesWidth = 0;
    int k = 0;
    for (auto& [note, info] : mMapKeysInfos) {
        // Parameters follow the notes in ascending order: with a first id of 200, the third key
        // gets 202. Both parts of a divided key share the same one.
        const int32_t param = mFirstParamId + k++;
        info.lower = info.upper = nullptr;
        const std::string base = GetTitle() + "_" + std::to_string(note) + "_";
        std::unique_ptr<EightPositionsKeyboardKey> lower, upper;
        if (!IsBlackNote(note) && !info.lowerPaths[0].empty())
            lower = std::make_unique<EightPositionsKeyboardKey>(base + "Lower", note, mGenerator, param);
        upper = std::make_unique<EightPositionsKeyboardKey>(base + "Upper", note, mGenerator, param);
        // Stops at the first gap, so that an index in the upper part's list is also its position
        // number.
        for (size_t j = 0; j < 8 && !info.upperPaths[j].empty(); ++j) {
            upper->mPositionPaths.push_back(info.upperPaths[j]);
            int w = 0, h = 0;
            const std::string file = NorvakImageManager::Instance()->ResolvePath(upper->GetKeyPositionImagePath(static_cast<int>(j)));
            if (NorvakImageManager::ReadImageFileSize(file, w, h)) {
                info.width[j] = w;
                info.upperHeight[j] = h;
                // Ends up as the furthest right edge over all keys and positions: a picture 50
                // wide at x 1150 needs 1200. ResizeChildren derives the scale from it.
                mImagesWidth = std::max(mImagesWidth, info.x[j] + w);
            }
            if (lower && !info.lowerPaths[j].empty()) {
                lower->mPositionPaths.push_back(info.lowerPaths[j]);
                const std::string lowerFile = NorvakImageManager::Instance()->ResolvePath(lower->GetKeyPositionImagePath(static_cast<int>(j)));
                if (NorvakImageManager::ReadImageFileSize(lowerFile, w, h)) {
                    info.width[j] = w;
                    info.lowerHeight[j] = h;
                }
            }
        }
        info.lower = lower.get();
        info.upper = upper.get();
        for (EightPositionsKeyboardKey* part : {info.lower, info.upper})
            if (part)
                part->SetRelativeResize(false);
        if (lower)
            made.push_back(std::move(lower));
        made.push_back(std::move(upper));
    }
    addAndMakeVisible(mTransformed, -1);
    // The parts keep the bounds the keyboard gives them, in the pictures' pixels.
    mTransformed.setBounds(0, 0, mImagesWidth, InnerHeight());
    const int n = static_cast<int>(mMapKeysInfos.size());
    int i = 0;
    // Walks through made in the order in which the first pass filled it, lower before upper.
    // Changing either order would hand over the wrong part.
    size_t m = 0;
    for (auto& [note, info] : mMapKeysInfos) {
        if (info.lower)
            info.lower->AddSmartComponentListener(this);
        info.upper->AddSmartComponentListener(this);
        // In JUCE, -1 adds a child in front of the others and 0 behind them. With transparency,
        // the left half of the keys is therefore stacked upwards and the rest goes to the back.
        const int z = mTransparency && i < n / 2 ? -1 : 0;
        info.upper->setVisible(true);
        mTransformed.addChildComponent(info.upper, z);
        if (info.lower) {
            info.lower->setVisible(true);
            mTransformed.addChildComponent(info.lower, z);
        }
        PlaceKey(note);
        // The inner component's child list owns the parts from here.
        if (info.lower)
            mTransformed.AddChild(made[m++].release());
        mTransformed.AddChild(made[m++].release());
        ++i;
    }
    mTransformed.setBounds(0, 0, mImagesWidth, InnerHeight());
    // Only now is mImagesWidth known, so this call can set the scale and load each part's picture.
    ResizeChildren();
    // Keys nearer the middle of the keyboard end in front of those nearer its ends.
    const int f = mFirstNote;
    const auto white = [](int note) { return !IsBlackNote(note); };
    for (int j = 0; j < n / 2; ++j) {
        // Goes from both ends towards the middle, and what is raised later lies on top. Black
        // notes have no lower part, and BringToFront skips those.
        BringToFront(f + j + 1, true);
        BringToFront(f + n - j - 2, true);
        BringToFront(f + j, false);
        BringToFront(f + n - j - 1, false);
        // Between two neighbouring white keys, such as 64 and 65, the inner key's upper part is
        // raised once more, because the outer key's lower part has just been put above it.
        if (white(f + j) && white(f + j + 1))
            BringToFront(f + j + 1, true);
        if (white(f + n - j - 1) && white(f + n - j - 2))
            BringToFront(f + n - j - 2, true);
    }
    // With an odd number of keys, the loop does not reach the middle key's lower part.
    if (white(f + n / 2))
        BringToFront(f + n / 2, false);
}

int EightPositionsKeyboard::InnerHeight() const
{
    // The pictures' space: as high as the tallest picture, so that a keyboard
    // drawn smaller than its pictures does not cut the keys.
    int h = getHeight();
    for (const auto& [note, info] : mMapKeysInfos)
        for (size_t j = 0; j < 8; ++j)
            h = std::max({h, info.upperHeight[j], info.lowerHeight[j]});
    return h;
}

void EightPositionsKeyboard::BringToFront(int note, bool upper)
{
    const auto it = mMapKeysInfos.find(note);
    if (it == mMapKeysInfos.end())
        return;
    if (EightPositionsKeyboardKey* part = upper ? it->second.upper : it->second.lower)
        part->toFront(false);
}

void EightPositionsKeyboard::PlaceKey(int note)
{
    const auto it = mMapKeysInfos.find(note);
    if (it == mMapKeysInfos.end() || !it->second.upper)
        return;
    KeyInfos& info = it->second;
    for (EightPositionsKeyboardKey* part : {info.lower, info.upper})
        if (part)
            part->UpdatePosition();
    // The position chooses the picture and also its x and size, so bounds must be set again after
    // each change. They are in picture pixels; the transform of mTransformed does the scaling. The
    // clamp keeps the index inside the eight entries.
    const auto p = static_cast<size_t>(std::clamp(info.upper->Position(), 0, 7));
    info.upper->setBounds(info.x[p], 0, info.width[p], info.upperHeight[p]);
    if (info.lower)
        info.lower->setBounds(info.x[p], 0, info.width[p], info.lowerHeight[p]);
}

void EightPositionsKeyboard::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    for (auto& [note, info] : mMapKeysInfos) {
        PlaceKey(note);
        // Reloads even if the position is unchanged, because the path depends on the current image
        // size and UpdatePosition would keep the old picture.
        for (EightPositionsKeyboardKey* part : {info.lower, info.upper})
            if (part)
                part->UpdateImage();
    }
    // Before MakeKeys has measured the pictures there is nothing to scale, and the division below
    // would be by zero.
    if (mImagesWidth <= 0)
        return;
    // One factor serves both axes, so the keys keep their shape: 600 pixels for pictures 1200 wide
    // give 0.5.
    mKeysScale = static_cast<float>(getWidth()) / static_cast<float>(mImagesWidth);
    mTransformed.setTransform(juce::AffineTransform::scale(mKeysScale * mScaleKeysPosX));
    mTransformed.repaint();
    repaint();
}

void EightPositionsKeyboard::onSmartComponentStateChanged(SmartComponent* component)
{
    auto* part = dynamic_cast<EightPositionsKeyboardKey*>(component);
    if (!part)
        return;
    const int a = part->note;
    part->UpdatePosition();
    PlaceKey(a);
    const bool down = part->GetToggleState();
    // Tells the target key whether the key on its left is down, then places it again, since its
    // new position can have another x and width. Targets past the end of the keyboard are skipped.
    const auto pass = [&](int target, bool fromWhite) {
        const auto it = mMapKeysInfos.find(target);
        if (it == mMapKeysInfos.end())
            return;
        for (EightPositionsKeyboardKey* p : {it->second.upper, it->second.lower})
            if (p)
                fromWhite ? p->SetLeftWhitePressed(down) : p->SetLeftBlackPressed(down);
        PlaceKey(target);
    };
    if (!IsBlackNote(a)) {
        if (!mMapKeysInfos.count(a + 1))
            return;
        // The white key's state goes to the next white key: from 60 to 62 because 61 is black, but
        // from 64 straight to 65. A black key's state goes to the white key just above it.
        pass(IsBlackNote(a + 1) ? a + 2 : a + 1, true);
    } else {
        pass(a + 1, false);
    }
}

// Looks from row 10 down for the first fully transparent row below a filled one. In a picture 200
// high, filled down to row 119, that is row 120 and the result is 0.6. A missing picture, or one
// filled to the bottom, gives 1.
float EightPositionsKeyboard::BlackHeightRatio(const juce::Image* image)
{
    if (!image || !image->isValid() || image->getHeight() <= 0)
        return 1.0f;
    bool seenFilled = false;
    for (int row = 10; row < image->getHeight(); ++row) {
        bool filled = false;
        for (int x = 0; x < image->getWidth() && !filled; ++x)
            filled = image->getPixelAt(x, row).getAlpha() > 0;
        if (filled)
            seenFilled = true;
        else if (seenFilled)
            return static_cast<float>(row) / static_cast<float>(image->getHeight());
    }
    return 1.0f;
}

// The further down the click, the higher the velocity. y is relative to the part and in its own
// unscaled pixels.
int EightPositionsKeyboard::Velocity(EightPositionsKeyboardKey& part, float y)
{
    const float h = static_cast<float>(std::max(1, part.getHeight()));
    const float r = std::clamp(y / h, kInv127, 1.0f);
    const auto it = mMapKeysInfos.find(part.note);
    if (it != mMapKeysInfos.end() && it->second.lower && it->second.upper) {
        const float upper = static_cast<float>(it->second.upper->getHeight());
        const float lower = static_cast<float>(it->second.lower->getHeight());
        // A divided key shares the range between its parts by height. With 120 upper and 80 lower,
        // t is 0.6: halfway down the upper part gives 38, halfway down the lower part 101.
        const float t = upper + lower > 0.0f ? upper / (upper + lower) : 0.5f;
        if (&part == it->second.lower)
            return static_cast<int>(r * 127.0f * (1.0f - t) + t * 127.0f);
        return static_cast<int>(r * 127.0f * t);
    }
    if (!IsBlackNote(part.note))
        return static_cast<int>(r * 127.0f);
    // Measured once, from the first black key played, and then used for all of them.
    if (!mBlackKeyRatioKnown) {
        const juce::Image& image = part.CurrentImage();
        mBlackKeyRatio = BlackHeightRatio(image.isValid() ? &image : nullptr);
        mBlackKeyRatioKnown = true;
    }
    const float ratio = mBlackKeyRatio > 0.0f ? mBlackKeyRatio : 1.0f;
    // With a ratio of 0.4 and a part 200 high, y 40 gives half the range, 63. Anything below the
    // visible key is held at 127.
    return static_cast<int>(std::clamp(y / h / ratio, kInv127, 1.0f) * 127.0f);
}

void EightPositionsKeyboard::NoteOnMouse(int inKeyNum, int velocity)
{
    const auto it = mMapKeysInfos.find(inKeyNum);
    if (it == mMapKeysInfos.end() || !it->second.upper) {
        NORVAK_METHOD_LOG("midi", CLog::eError, "Norvak::JuceNorvakLib::EightPositionsKeyboard::NoteOnMouse",
            "Midi Note sent not enabled on EightPositionsKeyboard", LogVar("inKeyNum", inKeyNum),
            LogVar("mCurrentKey", mCurrentKey));
        return;
    }
    // Remembered so that NoteOffMouse knows which note to end. Writing to the upper part is
    // enough, as the lower part has the same parameter.
    mCurrentKey = inKeyNum;
    it->second.upper->SetVelocity(velocity);
}

void EightPositionsKeyboard::NoteOffMouse()
{
    const auto it = mMapKeysInfos.find(mCurrentKey);
    if (it == mMapKeysInfos.end() || !it->second.upper) {
        NORVAK_METHOD_LOG("midi", CLog::eError, "Norvak::JuceNorvakLib::EightPositionsKeyboard::NoteOffMouse",
            "Midi Note sent not enabled on EightPositionsKeyboard", LogVar("mCurrentKey", mCurrentKey));
        return;
    }
    it->second.upper->SetVelocity(0);
    // With -1 stored, a second call finds no key; it logs an error and changes nothing.
    mCurrentKey = -1;
}

void EightPositionsKeyboard::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent& event)
{
    auto* part = dynamic_cast<EightPositionsKeyboardKey*>(component);
    if (!part)
        return;
    // Stored in the inner component's pixels, as the starting point for the direction test in
    // onSmartComponentMouseDrag.
    mLastDragX = part->getX() + event.x;
    mLastDragY = part->getY() + event.y;
    NoteOnMouse(part->note, Velocity(*part, event.position.y));
}

// Releases the note in mCurrentKey, not the component's own, because a drag may have moved on to
// another key since the press.
void EightPositionsKeyboard::onSmartComponentMouseUp(SmartComponent*, const juce::MouseEvent&) { NoteOffMouse(); }

void EightPositionsKeyboard::onSmartComponentMouseDrag(SmartComponent* component, const juce::MouseEvent& event)
{
    auto* start = dynamic_cast<EightPositionsKeyboardKey*>(component);
    if (!start)
        return;
    // JUCE keeps sending drag events to the part where the press began, so the point is rebuilt
    // from that part's position. It is then scaled, because getComponentAt takes keyboard
    // coordinates: 400 in picture pixels at a factor of 0.5 is 200.
    const int ax = start->getX() + event.x, ay = start->getY() + event.y;
    const float k = mKeysScale * mScaleKeysPosX;
    const juce::Point<int> at(static_cast<int>(static_cast<float>(ax) * k), static_cast<int>(static_cast<float>(ay) * k));
    auto* target = dynamic_cast<EightPositionsKeyboardKey*>(getComponentAt(at));
    // Away from the keys the drag is ignored, and the held note goes on until the mouse is
    // released or reaches another key.
    if (!target)
        return;
    const int d = target->note, c = mCurrentKey;
    // As an unsigned number, a current key of -1 compares above every note.
    const auto ud = static_cast<unsigned>(d), uc = static_cast<unsigned>(c);
    const bool dBlack = IsBlackNote(d), cBlack = IsBlackNote(c);
    // The note changes only if the pointer moved towards the new key: right for a higher note,
    // left for a lower one, down from black to white, up from white to black. A key whose picture
    // shifts under a resting pointer therefore does not start a note, and moving within the held
    // key does not either.
    const bool change = (ud > uc && ax > mLastDragX) || (ud < uc && ax < mLastDragX) || (!dBlack && cBlack && ay - target->getY() > mLastDragY) || (dBlack && !cBlack && ay - target->getY() < mLastDragY);
    if (!change)
        return;
    // Updated only when the note changes, so the next test compares with the point where the held
    // note began and slow movements add up.
    mLastDragX = ax;
    mLastDragY = ay;
    CLog::Log("gui_event", CLog::eNotice, "Drag kbd - release note ", c);
    // The old note has to be released first, since NoteOnMouse overwrites mCurrentKey and nothing
    // would end the old one.
    NoteOffMouse();
    const int velocity = Velocity(*target, static_cast<float>(ay - target->getY()));
    CLog::Log("gui_event", CLog::eNotice, "Drag event from ", start->note, " to ", d, "(velo:", velocity, ")");
    NoteOnMouse(d, velocity);
}

} // namespace Norvak::JuceNorvakLib
