/*
 * Converts between parameter values and the positions of five chained handles, and draws the
 * envelope through their centres. UpdateViewFromModel turns a value into pixels and stores it by
 * role; PointDragged does the inverse and writes parameters without moving the handle itself.
 * Horizontal positions are relative to the previous handle, so a change of time shifts all handles
 * after it. SetStatus decides stacking order, handle visibility and colour, and hitTest and
 * painting follow the stored status. ResizeChildren must set handle sizes before it replays the
 * values, because the level scale depends on handle height.
 */
#include "widgets/curves/ADSREnvelope.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"
#include "Skin/ALookAndFeel.h"

#include "Exception.h"
#include "SubstituteConstants.h"

#include <algorithm>
#include <cmath>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string ADSREnvelope::ELEMENT = "adsrenvelope";
const std::string ADSREnvelope::SLOT_STATUS = "adsrenvelope_status";
const std::string ADSREnvelope::SLOT_LAST_POSITION_ASKED = "LastPtPositionAsked";
const std::string ADSREnvelope::SIGNAL_SEND_LAST_POSITION = "SendLastPtPosition";
// The order must match the Role enum, since one index is used for both.
const std::array<std::string, ADSREnvelope::kRoles> ADSREnvelope::kRoleNames = {"attack", "peak", "decay", "sustain",
    "release", "delay", "initialPeak", "residualPeak", "feedback_current_phase", "feedback_phase_position",
    "edited_point"};

namespace {
const std::string kEnvelopeImage = "bg-image";
}

ADSREnvelope* ADSREnvelope::Create(const rapidxml::xml_node<char>* node, const std::string& name, UIBuilderContext& context)
{
    const ParametersAttributes record = GetParametersAttributes(node, name, context);
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    std::vector<std::string> names = record.paramNames;
    // Pads or trims the names so that they pair with the ids by position; a padded entry matches
    // no role and its parameter is ignored.
    names.resize(record.paramIds.size());
    auto envelope = std::make_unique<ADSREnvelope>(name, context.generator, record.paramIds, names);
    const auto flag = [&](const char* attribute) {
        return GetIntAttribute(attribute, node, style, 0, context) > 0;
    };
    envelope->envelopeIndex = GetIntAttribute("index", node, style, -1, context);
    envelope->pointOnHover = flag("point-on-hover");
    envelope->displaySustainPoint = flag("disp-sustain-point");
    envelope->usingRates = flag("using-rates");
    envelope->statusToThickness = flag("status-to-thickness");
    const bool circle = GetStringAttribute("point-shape", node, style, "", context) == "circle";
    for (int i = 0; i < 5; ++i)
        envelope->GetPoint(i)->shape = circle ? 0 : 1;
    // The image attribute is requested as required only when the sustain point is to be displayed.
    if (envelope->displaySustainPoint)
        envelope->SetSustainPointImage(GetRequiredStringAttribute("sustain-point-img", node, style, context, name));
    if (const XmlAttribute* c = FindAttribute("default-color", node, style))
        envelope->defaultColour = GetColourFromAttribute(c, context.stringConstants);
    if (const XmlAttribute* c = FindAttribute("hl-color", node, style))
        envelope->highlightColour = GetColourFromAttribute(c, context.stringConstants);
    return envelope.release();
}

ADSREnvelope::ADSREnvelope(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids, const std::vector<std::string>& names)
    : SmartComponent(name), IViewControlled(generator, ids, this)
{
    // -1 marks a role without a parameter, and the rest of the class tests for it.
    roleParamIds.fill(-1);
    for (size_t i = 0; i < ids.size() && i < names.size(); ++i)
        for (int r = 0; r < kRoles; ++r)
            if (names[i] == kRoleNames[static_cast<size_t>(r)])
                roleParamIds[static_cast<size_t>(r)] = ids[i];
    // The loop depends on the five mandatory roles being the first, consecutive enumerators.
    for (int r = Attack; r <= Release; ++r)
        if (roleParamIds[static_cast<size_t>(r)] == -1)
            throw CException("ADSR Envelope : unable to find mandatory parameter(s) : attack, peak, decay, sustain, release",
                "Norvak::JuceNorvakLib::ADSREnvelope::ADSREnvelope", __LINE__);
    RegisterSlot<void(int, int)>(SLOT_STATUS, [this](int a, int b) {
        // The slot counts envelopes from 0 while envelopeIndex counts from 1: a call with a = 0
        // reaches the envelope whose index is 1. The default index of -1 matches no count from 0
        // up.
        if (envelopeIndex == a + 1)
            SetStatus(b);
    });
    RegisterSlot<void()>(SLOT_LAST_POSITION_ASKED, [this] { SendLastPointPosition(); });
    RegisterSignal(SIGNAL_SEND_LAST_POSITION, &sendLastPosition);
    // The mapping of the attack parameter serves every time role, so delay, decay and release are
    // placed and written on the attack's scale.
    timeMapping = GetParameterController(roleParamIds[Attack])->GetMapping();
    for (int i = 0; i < 5; ++i) {
        auto p = std::make_unique<DraggablePoint>("Point " + std::to_string(i), this, i, juce::Point<int>());
        p->showOnlyWhenHovered = true;
        // The component tree receives a plain pointer; the points array keeps ownership.
        addChildComponent(p.get());
        points[static_cast<size_t>(i)] = std::move(p);
    }
    for (int i = 2; i <= 4; ++i)
        points[static_cast<size_t>(i)]->setVisible(true);
    points[1]->setVisible(roleParamIds[Delay] != -1 || roleParamIds[InitialPeak] != -1);
    // Point 0 is just the fixed start of the curve and takes no drags.
    points[0]->setVisible(false);
    points[0]->setEnabled(false);
}

void ADSREnvelope::UpdateAfterChildrenLoading()
{
    // The height after loading becomes the reference for scaling, so it must be stored before
    // ResizeChildren uses it.
    referenceHeight = getHeight();
    SetStatus(3);
    ResizeChildren();
}

void ADSREnvelope::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    // The handles do not exist until the constructor has created them.
    if (!points[0])
        return;
    const int H = getHeight();
    // A handle measures 64 at the reference height and scales with it: at height 150 against a
    // reference of 300 it measures 32.
    const int size = referenceHeight > 0 ? static_cast<int>(64.0f * static_cast<float>(H) / static_cast<float>(referenceHeight)) : 64;
    for (auto& p : points)
        p->setBounds(p->getX(), p->getY(), size, size);
    // These handles rest on the bottom line unless an optional level parameter moves them in the
    // replay below.
    for (const int i : {0, 1, 4})
        points[static_cast<size_t>(i)]->SetY(H);
    // Without a delay the end of the delay is the start.
    if (roleParamIds[Delay] == -1)
        points[1]->SetX(0);
    // Replays each bound parameter against the new size. Delay comes after the mandatory times in
    // role order, and its update lays out all later handles again, so the final positions are
    // consistent.
    for (int r = 0; r < kRoles; ++r) {
        if (roleParamIds[static_cast<size_t>(r)] != -1)
            UpdateViewFromModel(roleParamIds[static_cast<size_t>(r)]);
        else
            roleValues[static_cast<size_t>(r)] = 0.0f;
    }
    points[0]->SetPosition(0, C(0).y);
    repaint();
}

void ADSREnvelope::UpdateViewFromModel(int32_t paramId)
{
    if (paramId == -1 || !points[0])
        return;
    int role = -1;
    for (int r = 0; r < kRoles; ++r)
        if (roleParamIds[static_cast<size_t>(r)] == paramId)
            role = r;
    // The edited point is written by PointPressed and has nothing to show here.
    if (role < 0 || role == EditedPoint)
        return;
    const float v = GetParameterController(paramId)->GetValueNormalized();
    const int W = getWidth(), H = getHeight();
    float& value = roleValues[static_cast<size_t>(role)];
    switch (role) {
    case Peak:
    case Sustain:
    case InitialPeak:
    case ResidualPeak: {
        // Half a handle height stays free at the top. With height 200 and a handle of 64 the range
        // is 168, so 0.5 gives a value of 84 and y = 116, and 1.0 gives y = 32.
        value = v * (static_cast<float>(H) - static_cast<float>(points[0]->getHeight()) / 2.0f);
        const int y = H - static_cast<int>(value);
        if (role == Peak)
            points[2]->SetY(y);
        else if (role == Sustain)
            points[3]->SetY(y);
        else if (role == InitialPeak)
            points[1]->SetY(y);
        else {
            // The residual level is both where the envelope starts and where it ends, so two
            // handles share it.
            points[0]->SetY(y);
            points[4]->SetY(y);
        }
        break;
    }
    case Attack:
    case Decay:
    case Release:
    case Delay: {
        const float top = T(1.0f);
        // A rate runs opposite to a time, so the plain value is mirrored: a high rate gives a
        // short segment.
        const float p = usingRates ? top - T(v) : T(v);
        // The longest time fills a quarter of the width. With a maximum of 10, a plain value of 5
        // and a width of 400, the segment is 50 pixels; a maximum of 0 gives 0 instead of a
        // division by zero.
        value = top != 0.0f ? 0.25f / top * p * static_cast<float>(W) : 0.0f;
        // Works as a chain: starting at the changed role, each handle is placed from the centre of
        // the one before it plus its own stored length. With point 1 at 0, an attack of 50 and a
        // decay of 30 put point 2 at 50 and point 3 at 80.
        int step = role;
        if (role == Delay) {
            points[1]->SetX(static_cast<int>(roleValues[Delay]));
            step = Attack;
        }
        if (step == Attack) {
            points[2]->SetX(C(1).x + static_cast<int>(roleValues[Attack]));
            step = Decay;
        }
        if (step == Decay) {
            points[3]->SetX(C(2).x + static_cast<int>(roleValues[Decay]));
            step = Release;
        }
        points[4]->SetX(C(3).x + static_cast<int>(roleValues[Release]));
        break;
    }
    case Phase:
        // The phase is kept as its discrete index, which painting uses to choose a segment.
        value = static_cast<float>(GetParameterController(paramId)->GetDiscreteIndex());
        break;
    case PhasePosition:
        value = v;
        break;
    default:
        break;
    }
    repaint();
}

// The role must be bound, as its id is passed on unchecked; PointDragged tests the optional roles
// first.
void ADSREnvelope::Write(Role role, float value)
{
    SetValueNormalized(roleParamIds[role], value, true);
}

void ADSREnvelope::Emit(Role role, float value)
{
    parameterValueChangedWithParamId(roleParamIds[role], value);
}

void ADSREnvelope::PointDragged(DraggablePoint* point, int i, const juce::Point<int>& position, const juce::MouseEvent&)
{
    if (i <= 0 || i > 4)
        return;
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    if (W <= 0.0f)
        return;
    // Inverse of the quarter-width scale: 50 pixels right of the previous handle at width 400
    // gives 0.5 of the longest time. The clamp stops a handle from passing to the left of its
    // predecessor.
    float tX = std::clamp(static_cast<float>(position.x - C(i - 1).x) * 4.0f / W, 0.0f, 1.0f);
    if (usingRates)
        tX = 1.0f - tX;
    const float t = timeMapping.PlainToNormalized(T(1.0f) * tX);
    // Must use the same range as the level case in UpdateViewFromModel, or a handle would jump
    // once its value came back: here y = 116 gives 84 / 168 = 0.5.
    const float range = H - static_cast<float>(point->getHeight()) / 2.0f;
    const float L = range > 0.0f ? std::clamp((H - static_cast<float>(position.y)) / range, 0.0f, 1.0f) : 0.0f;
    const auto optional = [this](Role role, float value) {
        if (roleParamIds[role] != -1) {
            Write(role, value);
            Emit(role, value);
        }
    };
    switch (i) {
    case 1:
        optional(Delay, t);
        optional(InitialPeak, L);
        break;
    case 2:
        // Both values are written before either is emitted, so the second is already written when
        // the first is announced.
        Write(Attack, t);
        Write(Peak, L);
        Emit(Attack, t);
        Emit(Peak, L);
        break;
    case 3:
        Write(Decay, t);
        Write(Sustain, L);
        Emit(Decay, t);
        Emit(Sustain, L);
        break;
    default:
        optional(Release, t);
        optional(ResidualPeak, L);
        break;
    }
}

void ADSREnvelope::PointPressed(DraggablePoint* point, int i, const juce::Point<int>&, const juce::MouseEvent&)
{
    if (i == 0)
        return;
    // Handles 1 to 4 become indices 0 to 3, sent normalised to the controller and plain in the
    // notification: handle 2 gives 1/3 and 1.
    if (roleParamIds[EditedPoint] != -1) {
        GetParameterController(roleParamIds[EditedPoint])->SetValueNormalized(static_cast<float>(i - 1) / 3.0f, false);
        discreteParameterValueChanged(i - 1);
    }
    if (pointOnHover && !point->highlighted) {
        point->highlighted = true;
        point->repaint();
    }
}

void ADSREnvelope::PointReleased(DraggablePoint* point, int i, const juce::Point<int>&)
{
    if (i != 0 && pointOnHover && point->highlighted) {
        point->highlighted = false;
        point->repaint();
    }
}

void ADSREnvelope::SendLastPointPosition()
{
    // Dimmed and background envelopes stay silent, so they do not answer a request meant for the
    // active one.
    if ((status != 2 && status != 3) || !isVisible())
        return;
    // The position is a fraction of the parent's width: nothing to tell without one.
    const juce::Component* parent = getParentComponent();
    if (!parent || parent->getWidth() == 0)
        return;
    // Reports the right edge of the last handle, not its centre: x = 300 with a width of 64 in a
    // parent 728 wide gives 0.5.
    sendLastPosition(static_cast<double>(points[4]->getX() + points[4]->getWidth()) / static_cast<double>(parent->getWidth()));
}

void ADSREnvelope::SetStatus(int s)
{
    status = s;
    // Bringing the envelope to the front with false leaves the keyboard focus where it is.
    if (s == 0)
        toBack();
    else if (s >= 1 && s <= 3)
        toFront(false);
    const Argb colour = s == 3 ? foregroundColour : 0xFFFFFFFFu;
    const bool onlyHovered = s == 3 ? pointOnHover : true;
    if (s == 3)
        SendLastPointPosition();
    for (auto& p : points) {
        p->setVisible(s == 3);
        p->showOnlyWhenHovered = onlyHovered;
        if (p->colour != colour) {
            p->colour = colour;
            p->repaint();
        }
    }
    // The loop above shows all five handles, so the start point has to be hidden again.
    points[0]->setVisible(false);
    if (displaySustainPoint) {
        if (points[3]->SetImage(kEnvelopeImage, sustainPointImage, false))
            points[3]->ResizeToImage(kEnvelopeImage);
        // Overrides the hover setting made in the loop, so this must stay after it.
        points[3]->showOnlyWhenHovered = false;
    }
    repaint();
}

// Outside the handles the mouse passes through to whatever lies below, which lets stacked
// envelopes coexist; any status but 3 ignores the mouse entirely.
bool ADSREnvelope::hitTest(int x, int y)
{
    if (status != 3)
        return false;
    for (const auto& p : points)
        if (p->getBounds().contains(x, y))
            return true;
    return false;
}

void ADSREnvelope::PaintSmartComponent(juce::Graphics& g)
{
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    // Scale against the reference height, applied to the glow and the phase dot.
    const float d = referenceHeight > 0 ? H / static_cast<float>(referenceHeight) : 1.0f;
    const juce::Colour background(backgroundColour);
    if (background.getAlpha() != 0) {
        g.setColour(background);
        g.fillRect(0.0f, 0.0f, W, H);
    }
    const juce::Colour fg(foregroundColour);
    juce::Colour line(defaultColour);
    float w = statusToThickness ? 1.0f : 3.0f;
    if (status == 1) {
        line = fg.withAlpha(0.3f);
        w = statusToThickness ? 1.5f : 3.0f;
    } else if (status == 2) {
        // withAlpha replaces the alpha, so the default highlight colour, whose alpha byte is 0,
        // still shows up.
        line = juce::Colour(highlightColour).withAlpha(0.6f);
        w = statusToThickness ? 2.0f : 3.0f;
    } else if (status == 3)
        line = fg;
    const auto c = [this](int i) { return C(i).toFloat(); };
    juce::Path area;
    if (status >= 1 && status <= 3) {
        // Outlines the fill from the start point down to the bottom edge, along it to below the
        // last point, then back through the handles in reverse.
        area.startNewSubPath(c(0));
        area.lineTo(0.0f, H);
        area.lineTo(c(4).x, H);
        area.lineTo(c(4));
        for (int i = 3; i >= 0; --i)
            area.lineTo(c(i));
    }
    if (status == 3) {
        juce::Path stroke;
        stroke.startNewSubPath(c(4));
        for (int i = 3; i >= 0; --i)
            stroke.lineTo(c(i));
        ALookAndFeel::GetInstance()->DrawGlowPath(g, stroke, 4.0f * d, 32.0f * d, line);
    } else {
        g.setColour(line);
        for (int i = 3; i >= 0; --i)
            g.drawLine(juce::Line<float>(c(i), c(i + 1)), w);
    }
    if (status >= 1 && status <= 3 && !g.getClipBounds().isEmpty() && !area.isEmpty()) {
        const juce::Colour fill = status == 2 ? juce::Colour(highlightColour) : fg;
        g.setColour(fill.withAlpha(status == 3 ? 0.1f : 0.2f));
        g.fillPath(area);
    }
    const int n = static_cast<int>(roleValues[Phase]);
    // Index 0, also the value of an unbound phase, draws no dot.
    if (n >= 1 && n <= 5) {
        juce::Colour dot = status == 2 ? juce::Colour(highlightColour) : fg;
        if (status != 3)
            dot = dot.withMultipliedAlpha(0.4f);
        // Pairs of handles between which the dot travels in phases 1 to 5. Phase 4 has the same
        // handle twice, so the dot holds still at the sustain point.
        static constexpr int kEnds[5][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {3, 4}};
        const juce::Point<int> a = C(kEnds[n - 1][0]), b = C(kEnds[n - 1][1]);
        const float m = roleValues[PhasePosition];
        // Interpolates by the phase position: from x = 50 to x = 150 at 0.25 the dot is at 75.
        const float cx = static_cast<float>(a.x + static_cast<int>(static_cast<float>(b.x - a.x) * m));
        const float cy = static_cast<float>(a.y + static_cast<int>(static_cast<float>(b.y - a.y) * m));
        // The diameter is cut to whole pixels: 25 at the reference height, 12 at half of it.
        const float D = static_cast<float>(static_cast<int>(25.6f * d));
        g.setColour(dot);
        g.fillEllipse(cx - D / 2.0f, cy - D / 2.0f, D, D);
    }
}

} // namespace Norvak::JuceNorvakLib
