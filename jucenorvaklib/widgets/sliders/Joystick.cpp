/*
 * Builds a two-axis control from XML and ties its picture and its mouse handling to two parameter
 * controllers. Create reads the settings, puts the X parameter first in the id list, constructs
 * the component, loads the strip and then sizes it. A press opens an edit gesture on both axes and
 * stores the start values, a drag computes both values afresh from that start, and the release
 * closes the gestures. The picture follows the controllers through UpdateViewFromModel, which
 * turns both values into one frame number. FrameFor and ToValueDelta hold opposite rotations and
 * must change together.
 */
#include "widgets/sliders/Joystick.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "widgets/MidiAssignable.h"
#include "widgets/frame/Tooltip.h"

#include "Exception.h"
#include "Log.h"
#include "NumberText.h"
#include "SubstituteConstants.h"

#include <cmath>
#include <memory>
#include <sstream>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
using MappingTools::Mapping;

const std::string Joystick::ELEMENT = "joystick";

namespace {

constexpr const char* kSource = "widgets/Joystick";
const std::string kJoystickImage = "image";
constexpr float kAngle = 0.785379f;
constexpr int kFineMask = juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::rightButtonModifier;

float Lenient(const XmlAttribute* attribute)
{
    float v = 0.0f;
    return ParseLeadingNumber(AttributeText(attribute), v) ? v : 0.0f;
}

} // namespace

// The frame count comes from the file name first and from image-nb only when the name has no
// number after its last underscore: "skins/pad_64.png" becomes "pad_64" and gives 64.
// Slider::ReadSettings asks in the opposite order.
void Joystick::ReadSettings(JoystickSettings& settings, const rapidxml::xml_node<char>* node, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    if (const XmlAttribute* image = FindAttribute(kJoystickImage, node, style)) {
        settings.image = SubstituteConstants(AttributeText(image), context.stringConstants);
        const size_t slash = settings.image.find_last_of('/');
        // Cutting the folder off first keeps a dot or underscore in a folder name from being read
        // as the extension or the count.
        std::string name = slash == std::string::npos ? settings.image : settings.image.substr(slash + 1);
        if (const size_t dot = name.find_last_of('.'); dot != std::string::npos)
            name.resize(dot);
        const size_t underscore = name.find_last_of('_');
        int32_t count = 0;
        if (underscore != std::string::npos && ParseLeadingNumber(name.substr(underscore + 1), count))
            settings.frameCount = count;
        else {
            const XmlAttribute* nb = FindAttribute("image-nb", node, style);
            if (!nb)
                throw CException("Attribute (image-nb) required not defined", kSource, 440);
            int32_t frames = 0;
            ParseLeadingNumber(AttributeText(nb), frames);
            settings.frameCount = frames;
        }
    }
    const XmlAttribute* curve = FindAttribute("mapping", node, style);
    const XmlAttribute* minimum = FindAttribute("mapping-min", node, style);
    const XmlAttribute* maximum = FindAttribute("mapping-max", node, style);
    // Giving one of the three mapping attributes makes both bounds compulsory, while a missing
    // curve means linear.
    if (curve || minimum || maximum) {
        if (!minimum)
            throw CException("Attribute (mapping-min) required not defined", kSource, 458);
        if (!maximum)
            throw CException("Attribute (mapping-max) required not defined", kSource, 459);
        settings.ownMapping = true;
        settings.xMapping = settings.yMapping = Mapping(Lenient(minimum), Lenient(maximum),
            MappingTools::GetPotardMapping(curve ? AttributeText(curve) : "linear"), -1, -1);
    }
    if (const XmlAttribute* precision = FindAttribute("mapping-precision", node, style)) {
        // The value -1 stands for "not given", and the constructor then leaves the mapping's own
        // precision alone.
        int32_t p = -1;
        ParseLeadingNumber(AttributeText(precision), p);
        settings.mappingPrecision = p;
    }
    settings.rotate = GetBoolAttribute("rotate", node, style, false, context);
}

Joystick* Joystick::Create(const rapidxml::xml_node<char>* node, const std::string& name,
    WrapperLib::IMidiAssignmentManager*, UIBuilderContext& context)
{
    ParametersAttributes record = GetParametersAttributes(node, name, context);
    // The main parameter has to lead the list because index 0 is the X axis and index 1 the Y
    // axis. With main id 5 and a list of 7, the result is 5, 7.
    if (record.paramIds.empty() || record.paramIds.front() != record.paramId)
        record.paramIds.insert(record.paramIds.begin(), record.paramId);
    // X and Y each need a parameter of their own.
    if (record.paramIds.size() < 2)
        throw CException("Joystick " + name + " needs two parameters (X and Y), " + std::to_string(record.paramIds.size()) + " given",
            "Norvak::JuceNorvakLib::Joystick::Create", __LINE__);
    JoystickSettings settings;
    ReadSettings(settings, node, context);
    auto joystick = std::make_unique<Joystick>(name, settings, context.generator, record.paramIds);
    if (!settings.image.empty()) {
        bool ok = joystick->SetImageStrip(kJoystickImage, settings.image, settings.frameCount);
        // A load that reports success but yields no first frame is tried once more, and the second
        // result decides.
        if (ok && !joystick->GetImageStrip(kJoystickImage, 1).isValid())
            ok = joystick->SetImageStrip(kJoystickImage, settings.image, settings.frameCount);
        if (!ok)
            throw CException("Can't find image " + settings.image + " for joystick " + name,
                "Norvak::JuceNorvakLib::Joystick::Create", 495);
    }
    // The size can be taken from the picture only now that the strip is loaded.
    joystick->ResizeToImage(kJoystickImage);
    if (context.paramTooltipManager && record.paramTooltip)
        context.paramTooltipManager->RecordComponent(joystick.get(), joystick.get());
    // Until here the unique_ptr frees the joystick if a step throws; from here the caller owns it.
    return joystick.release();
}

Joystick::Joystick(const std::string& name, const JoystickSettings& settings, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids)
    : SmartComponent(name), IViewControlled(generator, ids, this), frameCount(settings.frameCount), paramIds(ids), rotate(settings.rotate)
{
    clickOnMouseDown = true;
    xMapping = X()->GetMapping();
    yMapping = Y()->GetMapping();
    startX = X()->GetValueNormalized();
    startY = Y()->GetValueNormalized();
    Joystick::UpdateViewFromModel(paramIds[0]);
    // Values travel normalised, so replacing the controllers' mappings changes the text from
    // GetValueString and not what a drag sets.
    if (settings.ownMapping) {
        xMapping = settings.xMapping;
        yMapping = settings.yMapping;
    }
    if (settings.mappingPrecision != -1) {
        xMapping.precision = yMapping.precision = settings.mappingPrecision;
        xMapping.fineTunePrecision = yMapping.fineTunePrecision = 1;
    }
}

// The grid side is the whole part of the square root, so 64 frames give 8 by 8 and 60 give 7 by 7.
// Rows count from the top, hence 1 - y: with 64 frames, x 0.5 and y 0.5 give column 4, row 4 and
// frame 37.
int Joystick::FrameFor(float x, float y) const
{
    const int n = static_cast<int>(std::sqrt(static_cast<float>(std::max(0, frameCount))));
    float u = x, v = 1.0f - y;
    // The turn and the shrink by 1/√2 work out to about u = (x + y) / 2 and v = 0.5 + (y - x) / 2,
    // which fits the square of values into a diamond. With x = y = 1 and 64 frames this is column
    // 7, row 4, frame 40.
    if (rotate) {
        const float a = -kAngle, k = 0.70710677f;
        u = 0.5f + k * (std::cos(a) * (x - 0.5f) - std::sin(a) * (y - 0.5f));
        v = 0.5f + k * (std::cos(a) * (y - 0.5f) + std::sin(a) * (x - 0.5f));
    }
    int column = 0, row = 0;
    if (n > 0) {
        // The limit catches the upper end: at u = 1 the product is n itself, one past the last
        // column.
        column = juce::jlimit(0, n - 1, static_cast<int>(static_cast<float>(n) * u));
        row = juce::jlimit(0, n - 1, static_cast<int>(static_cast<float>(n) * v));
    }
    return 1 + column + n * row;
}

void Joystick::UpdateViewFromModel(int32_t)
{
    // Both axes are read whichever one changed, because the frame depends on the pair.
    const int frame = FrameFor(X()->GetValueNormalized(), Y()->GetValueNormalized());
    if (frame != currentFrame && frame > 0) {
        currentFrame = frame;
        repaint();
    }
}

void Joystick::ToValueDelta(float& dx, float& dy)
{
    if (!rotate) {
        dy = -dy;
        return;
    }
    // Undoes the turn in FrameFor: dx becomes about x - y and dy about x + y. A drag 100 pixels to
    // the right raises both values by 100 pixels' worth, and the picture moves straight right.
    const float b = kAngle, k = 1.4142135f;
    const float x = dx, y = dy;
    dx = k * (std::cos(b) * x - std::sin(b) * y);
    dy = k * (std::sin(b) * x + std::cos(b) * y);
}

bool Joystick::IsInAssignmentMode()
{
    for (IParameterController* c : {X(), Y()}) {
        const MidiAssignable* facet = c ? c->GetMidiAssignable() : nullptr;
        if (facet && facet->IsInAssignmentMode())
            return true;
    }
    return false;
}

void Joystick::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    X()->BeginEdit();
    Y()->BeginEdit();
    // Set before the assignment-mode return, so mouseUp still closes the two gestures opened
    // above.
    gestureOpen = true;
    (e.mods.isShiftDown() ? Y() : X())->OnParamClicked(e.mods.isRightButtonDown());
    if (IsInAssignmentMode())
        return;
    startX = X()->GetValueNormalized();
    startY = Y()->GetValueNormalized();
    SmartComponent::mouseDown(e);
}

void Joystick::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled() || IsInAssignmentMode())
        return;
    // Ctrl or the right button selects the fine range: 25 pixels move a value by 0.1 normally and
    // by 0.00625 in fine mode.
    const float range = (e.mods.getRawFlags() & kFineMask) != 0 ? kFinePixelsPerRange : kPixelsPerRange;
    const float offsetX = static_cast<float>(juce::roundToInt(e.position.x - e.mouseDownPosition.x));
    const float offsetY = static_cast<float>(juce::roundToInt(e.position.y - e.mouseDownPosition.y));
    float dx = offsetX, dy = offsetY;
    ToValueDelta(dx, dy);
    // The offset counts from the press, so overshoot has to be dragged back before the value
    // moves: from 0.8, 100 pixels give 1.2, held at 1, and 50 pixels still give 1.
    const float x = juce::jlimit(0.0f, 1.0f, startX + dx / range);
    const float y = juce::jlimit(0.0f, 1.0f, startY + dy / range);
    SetValueNormalized(paramIds[0], x, true);
    SetValueNormalized(paramIds[1], y, true);
    if (CLog::IsEnabled("gui_event", CLog::eNotice)) {
        const auto line = [&](const char* axis, float start, float value, float diff, float offset) {
            std::ostringstream text;
            text << "Joystick::MouseDrag mGuiOldValueNormalized" << axis << "=" << start << " - mParamFloatValue=" << value
                 << "\n[LOG] ## sensitivity = " << range << "\n[LOG] ## mouseDiff" << axis << " = " << diff
                 << "\n[LOG] ## offset" << axis << " = " << offset;
            CLog::Log("gui_event", CLog::eNotice, text.str());
        };
        // The logged offsets are those after ToValueDelta, so in rotated mode they differ from the
        // raw mouse movement.
        line("X", startX, X()->GetValueNormalized(), dx / range, dx);
        line("Y", startY, Y()->GetValueNormalized(), dy / range, dy);
    }
    SmartComponent::mouseDrag(e);
}

void Joystick::mouseUp(const juce::MouseEvent& e)
{
    // The gestures close even when the joystick was disabled during the press.
    if (gestureOpen) {
        X()->EndEdit();
        Y()->EndEdit();
    }
    gestureOpen = false;
    if (!isEnabled())
        return;
    SmartComponent::mouseUp(e);
}

void Joystick::mouseDoubleClick(const juce::MouseEvent& e)
{
    // Both axes must be resettable; otherwise neither is touched.
    if (!isEnabled() || IsInAssignmentMode() || !X()->IsResetable() || !Y()->IsResetable())
        return;
    for (IParameterController* c : {X(), Y()}) {
        if (e.mods.isCtrlDown())
            c->SetValueNormalized(c->GetValueNormalized(), false);
        else
            SetValueNormalized(c->paramId, 0.5f * c->GetDefaultValueNormalized(), true);
    }
}

void Joystick::PaintSmartComponent(juce::Graphics& g)
{
    const juce::Image frame = GetImageStrip(kJoystickImage, currentFrame);
    if (!frame.isValid() || frameCount <= 0)
        return;
    const juce::Rectangle<float> area = getLocalBounds().toFloat();
    g.setOpacity(1.0f);
    g.drawImage(frame, area);
    // The last argument of drawImage uses the frame's alpha as a mask, so the tint covers the
    // drawn shape and not the whole rectangle.
    if (isEnabled() && isMouseOver(true) && juce::Colour(hoverColour).getAlpha() > 0) {
        g.setColour(juce::Colour(hoverColour));
        g.drawImage(frame, area, juce::RectanglePlacement::stretchToFit, true);
    }
}

void Joystick::ResizeToImage(const std::string& key)
{
    const juce::Image frame = GetImageStrip(key, currentFrame);
    if (!frame.isValid())
        return;
    // A size already set wins for each dimension: width 80 and height 0 with a 64 by 64 frame give
    // 80 by 64.
    setBounds(getX(), getY(), getWidth() > 0 ? getWidth() : frame.getWidth(), getHeight() > 0 ? getHeight() : frame.getHeight());
}

std::string Joystick::GetValueString(int32_t paramId)
{
    IParameterController* c = GetParameterController(paramId);
    // The id is compared after the controller lookup, and an id other than the second parameter's
    // uses the X mapping.
    const Mapping& m = c->paramId == paramIds[1] ? yMapping : xMapping;
    return m.FormatValue(m.NormalizedToPlain(c->GetValueNormalized()), false);
}

} // namespace Norvak::JuceNorvakLib
