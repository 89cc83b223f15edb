/*
 * Builds a pedalboard from its XML element and keeps its pictures in step with the route, pedal
 * and slot parameters. Once the children are loaded, they are sorted into pedals and effects, and
 * a cable picture is made for each possible entry, link and exit of the chain. From then on a
 * parameter change makes no components: UpdateViewFromModel hides everything, shows the chosen
 * pedal and effects, and lets UpdateCables show the cables that join the occupied elements. The
 * cable lists are indexed by chain element, 0 for the pedal and j + 1 for slot j, and hold null
 * where a picture is missing.
 */
#include "widgets/modular/EffectPedals.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "MethodLog.h"

#include "Exception.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <algorithm>
#include <cstdlib>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string EffectPedals::ELEMENT = "effect-pedals";

namespace {

constexpr const char* kSource = "widgets/EffectPedals";
constexpr const char* kLoad = "Norvak::JuceNorvakLib::EffectPedals::UpdateAfterChildrenLoading";

// An index past the end yields a reference to a static string, so the caller can keep the
// reference as long as it likes.
const std::string& At(const std::vector<std::string>& list, size_t i)
{
    static const std::string none;
    return i < list.size() ? list[i] : none;
}

} // namespace

EffectPedals* EffectPedals::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    EffectPedalsSettings settings;
    const XmlAttribute* slots = FindAttribute("nb-slots", element, style);
    xml_tools::RequireAttribute(slots, kSource, __LINE__, "nb-slots");
    // std::stoi throws when the text does not start with a number and ignores what follows one.
    // The result sets how many numbered file names are built below.
    settings.nbSlots = std::stoi(AttributeText(slots));
    settings.slotWidth = GetRequiredIntAttribute("slot-width", element, style, context, title);
    // Writes to `out` only when the attribute exists in the element or its style. `base` is shared
    // by the calls below and keeps its former text otherwise, so each use must stay behind the
    // returned flag.
    const auto path = [&](const char* name, std::string& out) {
        const XmlAttribute* a = FindAttribute(name, element, style);
        if (a)
            out = SubstituteConstants(AttributeText(a), context.stringConstants);
        return a != nullptr;
    };
    std::string base;
    if (path("cable-in-img-path", base))
        settings.inCableImage = base + "1.png";
    if (path("cable-out-img-path", base))
        for (int i = 1; i <= settings.nbSlots; ++i)
            settings.outCableImages.push_back(base + std::to_string(i) + ".png");
    if (path("cable-direct-out-img-path", base))
        for (int i = 1; i <= settings.nbSlots; ++i)
            settings.directOutCableImages.push_back(base + std::to_string(i) + ".png");
    // Link picture n spans n steps along the chain, so there is one fewer than there are slots:
    // with nb-slots at 4 the files end in 1.png to 3.png.
    if (path("cable-link-img-path", base))
        for (int i = 1; i < settings.nbSlots; ++i)
            settings.linkCableImages.push_back(base + std::to_string(i) + ".png");
    if (path("cable-nostomp-img-path", base))
        settings.noStompCableImage = base + ".png";
    if (path("cable-nostomp-direct-img-path", base))
        settings.noStompDirectCableImage = base + ".png";
    return std::make_unique<EffectPedals>(title, context.generator, parameters.IdsOrParam(), settings).release();
}

// The first id is the route, which is not an element of the chain, hence the minus one: five ids
// give a route, a pedal and three slots, so elementCount is 4.
EffectPedals::EffectPedals(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds, const EffectPedalsSettings& settings_)
    : SmartComponent(title), IViewControlled(generator, paramIds, this),
      elementCount(static_cast<int>(paramIds.size()) - 1), settings(settings_), routeParamId(paramIds.front()),
      pedalParamId(paramIds.size() > 1 ? paramIds[1] : -1)
{
    if (paramIds.size() < 2)
        throw CException("Effect Pedals - " + title + " needs a route and a pedal parameter", kSource, __LINE__);
    // The size check above makes `begin() + 2` valid; with exactly two parameters the slot list is
    // simply empty.
    slotParamIds.assign(paramIds.begin() + 2, paramIds.end());
    // The out and link pictures are numbered up to "nb-slots": each element of the
    // chain needs its own.
    if (settings.nbSlots < elementCount)
        throw CException("Effect Pedals - " + title + ": nb-slots (" + std::to_string(settings.nbSlots) + ") is below the " + std::to_string(elementCount) + " elements of the chain (the pedal and the slots)",
            kSource, __LINE__);
}

EffectPedals::~EffectPedals() = default;

// Loads the picture and sizes the component to it, so that callers can read the picture's width
// and height when they call Place. On success the pointer leaves its unique_ptr, and the caller
// must hand it on to Place. On failure the component stays in `unplaced` and the caller gets null,
// which it stores or skips.
SmartComponent* EffectPedals::MakeCable(const std::string& title, const std::string& path, const char* what)
{
    auto cable = std::make_unique<SmartComponent>(title);
    if (!cable->SetImage(ATTR_BG_IMAGE, path, true)) {
        NORVAK_METHOD_LOG("init", CLog::eError, kLoad, "There is no background image for the ", what, " ", path);
        unplaced.push_back(std::move(cable));
        return nullptr;
    }
    cable->ResizeToImage(ATTR_BG_IMAGE);
    return cable.release();
}

void EffectPedals::Place(SmartComponent* cable, int x, int y, int w, int h, bool atBack)
{
    cable->setBounds(x, y, w, h);
    addAndMakeVisible(cable);
    AddChild(cable);
    // The order among siblings exists only once the cable has a parent, so this comes after the
    // adding.
    if (atBack)
        cable->toBack();
}

void EffectPedals::UpdateAfterChildrenLoading()
{
    // Made always-on-top below, the children change places: walk a copy.
    for (juce::Component* component : juce::Array<juce::Component*>(getChildren())) {
        auto* child = dynamic_cast<SmartComponent*>(component);
        if (!child)
            continue;
        // "Pedal" is tested first, so a title holding both words counts as a pedal. The order of
        // the children matters: the position in each list is the parameter index that selects the
        // picture.
        if (child->GetTitle().find("Pedal") != std::string::npos)
            pedals.push_back(child);
        else if (child->GetTitle().find("Effect") != std::string::npos)
            effects.push_back(child);
        else
            continue;
        // Hidden until UpdateViewFromModel picks the ones to show, and kept on top so that cables
        // added later go beneath them.
        child->setVisible(false);
        child->setAlwaysOnTop(true);
    }
    const int width = getWidth();
    // Kept as a fraction of the width so that positions follow a resize: a slot of 100 in a width
    // of 800 gives 0.125, which is 200 pixels once the width is 1600.
    slotFraction = width > 0 ? static_cast<float>(settings.slotWidth) / static_cast<float>(width) : 0.0f;
    linkCables.assign(static_cast<size_t>(std::max(0, elementCount - 1)), {});
    if (pedals.empty()) {
        NORVAK_METHOD_LOG("init", CLog::eError, kLoad, "The list of pedals is empty ");
        return;
    }
    // Every value of the pedal and slot parameters must have its picture.
    const auto check = [&](int32_t id, size_t pictures, const char* kind) {
        // Index 0 counts as a value too, so a parameter with 5 values needs 5 pictures; having
        // more pictures than values is accepted.
        IParameterController* controller = GetParameterController(id);
        const int values = controller->GetNbDiscreteValues();
        if (values > static_cast<int>(pictures))
            throw CException("Effect Pedals - " + GetTitle() + ": the parameter " + controller->GetName() + " has " + std::to_string(values) + " values but there are " + std::to_string(pictures) + " " + kind,
                kSource, __LINE__);
    };
    check(pedalParamId, pedals.size(), "pedals");
    for (const int32_t id : slotParamIds)
        check(id, effects.size(), "effects");

    // `s` is the slot width in pixels, R and T the right edge and top of the first pedal. Most
    // cables below are placed relative to these, so the first pedal must already have its bounds.
    const int s = static_cast<int>(static_cast<float>(width) * slotFraction);
    const int R = pedals.front()->getRight();
    const int T = pedals.front()->getY();
    // Filling with null first gives each element an entry even if the loop below skips it, and
    // UpdateCables relies on that.
    inCables.assign(static_cast<size_t>(elementCount), nullptr);
    outCables.assign(static_cast<size_t>(elementCount), nullptr);
    directOutCables.assign(static_cast<size_t>(elementCount), nullptr);
    for (int f = 0; f < elementCount; ++f) {
        // Row f holds the links to later elements only, the one to b at index b - f - 1. Four
        // elements give rows of 3, 2 and 1 entries, and the last element has no row.
        if (f < static_cast<int>(linkCables.size()))
            linkCables[static_cast<size_t>(f)].assign(static_cast<size_t>(elementCount - 1 - f), nullptr);
        SmartComponent* in = MakeCable("In Cable " + std::to_string(f), settings.inCableImage, "IN cable");
        // Without its input cable an element gets no links or outputs either; their entries stay
        // null.
        if (!in)
            continue;
        // The cable ends s / 6 below the top of the pedal whatever its height: with s at 120 its
        // bottom edge lies at T + 20.
        Place(in, static_cast<int>(static_cast<float>(width) * slotFraction * static_cast<float>(f)), s / 6 + T - in->getHeight(), in->getWidth(), in->getHeight(), false);
        inCables[static_cast<size_t>(f)] = in;
        for (int b = f + 1; b < elementCount; ++b) {
            SmartComponent* link = MakeCable("Link Cable " + std::to_string(f) + " to " + std::to_string(b),
                At(settings.linkCableImages, static_cast<size_t>(b - f - 1)), "link cable");
            if (!link)
                continue;
            // Only f moves the link sideways; the distance to b is carried by the picture chosen,
            // so a longer link starts at the same place.
            Place(link, static_cast<int>(static_cast<float>(width) * slotFraction * static_cast<float>(f) + static_cast<float>(R - s / 2)), T - s / 4,
                link->getWidth(), link->getHeight(), false);
            linkCables[static_cast<size_t>(f)][static_cast<size_t>(b - f - 1)] = link;
        }
        SmartComponent* out = MakeCable("Out Cable " + std::to_string(f), At(settings.outCableImages, static_cast<size_t>(f)), "out cable");
        if (!out)
            continue;
        // Output cables share one position for all elements, since each numbered picture is drawn
        // for its own element. With s at 120 the top is T - 52.
        Place(out, R - s / 2, T - s / 3 - 12, out->getWidth() + 20, out->getHeight() + 10, false);
        outCables[static_cast<size_t>(f)] = out;
        SmartComponent* direct = MakeCable("Out Cable " + std::to_string(f), At(settings.directOutCableImages, static_cast<size_t>(f)), "direct out cable");
        if (!direct)
            continue;
        // Same position as the normal output, but sent behind its siblings; UpdateCables shows at
        // most one of the two kinds.
        Place(direct, R - s / 2, T - s / 3 - 12, direct->getWidth() + 20, direct->getHeight() + 10, true);
        directOutCables[static_cast<size_t>(f)] = direct;
    }
    const int Y = 2 * s / 5 + 8;
    noStompCable = MakeCable("No Stomp Cable", settings.noStompCableImage, "no stomp cable");
    if (noStompCable) {
        Place(noStompCable, static_cast<int>(2.0f * static_cast<float>(width) * slotFraction + static_cast<float>(s / 3)) + 128, Y,
            noStompCable->getWidth() + 20, noStompCable->getHeight() + 10, true);
        // Tried only when the normal cable was made, so without that picture both pointers stay
        // null.
        noStompDirectCable = MakeCable("No Stomp Direct Cable", settings.noStompDirectCableImage, "no stomp direct cable");
        if (noStompDirectCable)
            Place(noStompDirectCable, static_cast<int>(2.0f * static_cast<float>(width) * slotFraction + 30.0f) + 128, Y,
                noStompDirectCable->getWidth() + 20, noStompDirectCable->getHeight() + 10, true);
    }
    // Show the parameters from the start, not every cable made above.
    UpdateViewFromModel(-1);
}

void EffectPedals::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    // The x of an effect is computed from the current width, so a new size needs a new pass.
    // Before loading the lists are empty and nothing happens.
    if (!pedals.empty() && !effects.empty())
        UpdateViewFromModel(-1);
}

void EffectPedals::UpdateViewFromModel(int32_t paramId)
{
    if (pedals.empty() || effects.empty())
        return; // not loaded, or without pictures
    // Each effect is a single component and can stand in one place only, so the slot just changed
    // wins. If slots hold 3 and 5 and the first changes to 5, the second is reset to 0. This runs
    // before the drawing steps because they read the indices again.
    if (std::find(slotParamIds.begin(), slotParamIds.end(), paramId) != slotParamIds.end()) {
        const int k = ValueIndex(paramId);
        for (const int32_t other : slotParamIds)
            if (other != paramId && ValueIndex(other) == k)
                GetParameterController(other)->SetValueNormalized(0.0f, false);
    }
    for (SmartComponent* pedal : pedals)
        pedal->setVisible(false);
    // The index is checked against the list, so one without a picture leaves all pedals hidden.
    if (const int p = ValueIndex(pedalParamId); p >= 0 && p < static_cast<int>(pedals.size()))
        pedals[static_cast<size_t>(p)]->setVisible(true);
    for (SmartComponent* effect : effects)
        effect->setVisible(false);
    for (size_t j = 0; j < slotParamIds.size(); ++j) {
        const int k = ValueIndex(slotParamIds[j]);
        if (k < 0 || k >= static_cast<int>(effects.size()))
            continue;
        SmartComponent* effect = effects[static_cast<size_t>(k)];
        // Column 0 belongs to the pedal, hence j + 1. With a width of 800 and a fraction of 0.125,
        // slot j = 1 puts its effect at 200 + 10 = 210; the height and y are left alone.
        effect->setBounds(static_cast<int>(static_cast<float>(getWidth()) * slotFraction * static_cast<float>(j + 1)) + 10,
            effect->getY(), effect->getWidth(), effect->getHeight());
        effect->setVisible(true);
    }
    UpdateCables();
    repaint();
}

// Derives the whole chain from the current indices and keeps no memory of the former one. With the
// pedal on and slots at 0, 4 and 2, the active elements are 0, 2 and 3: the cables shown are input
// 0, link 0 to 2, link 2 to 3 and output 3.
void EffectPedals::UpdateCables()
{
    activeElements.clear();
    if (ValueIndex(pedalParamId) != 0)
        activeElements.push_back(0);
    for (size_t j = 0; j < slotParamIds.size(); ++j)
        if (ValueIndex(slotParamIds[j]) != 0)
            activeElements.push_back(static_cast<int>(j) + 1);
    const auto show = [](SmartComponent* cable, bool on) {
        if (cable)
            cable->setVisible(on);
    };
    // Everything is hidden first, because the cables shown last time are not recorded.
    for (SmartComponent* cable : inCables)
        show(cable, false);
    for (const auto& row : linkCables)
        for (SmartComponent* cable : row)
            show(cable, false);
    for (SmartComponent* cable : outCables)
        show(cable, false);
    for (SmartComponent* cable : directOutCables)
        show(cable, false);
    show(noStompCable, false);
    show(noStompDirectCable, false);
    const bool normalOut = ValueIndex(routeParamId) != 0;
    if (activeElements.empty()) {
        // With no occupied element a single cable stands for the whole path, chosen by the route;
        // if its picture is missing nothing is shown.
        if (SmartComponent* cable = normalOut ? noStompCable : noStompDirectCable) {
            cable->setVisible(true);
            cable->toBack();
        }
        return;
    }
    // Answers null for an index outside the list, which also covers a call before loading, when
    // the lists are empty.
    const auto element = [](const std::vector<SmartComponent*>& list, int i) {
        return i >= 0 && i < static_cast<int>(list.size()) ? list[static_cast<size_t>(i)] : nullptr;
    };
    show(element(inCables, activeElements.front()), true);
    for (size_t i = 1; i < activeElements.size(); ++i) {
        // The elements were collected in rising order, so b is above a and the link index is never
        // negative: 0 to 2 reads row 0, entry 1.
        const int a = activeElements[i - 1], b = activeElements[i];
        if (a < static_cast<int>(linkCables.size()))
            show(element(linkCables[static_cast<size_t>(a)], b - a - 1), true);
    }
    show(element(normalOut ? outCables : directOutCables, activeElements.back()), true);
}

} // namespace Norvak::JuceNorvakLib
