/*
 * Runs components through their lists of steps on one shared timer. Create reads the steps from
 * XML and hands them to AddStep; Animate, called by a slot or by ParameterChanged, gives each
 * component with steps an entry in runs, or places it at once when disabled. timerCallback then
 * advances the entries by the clock and calls NextStep when a step's time is over. A finished
 * entry stays in runs, inactive, until no other is active; only then is the map cleared and the
 * timer stopped.
 */
#include "MultipleStepComponentAnimator.h"

#include "AnimationClock.h"
#include "ArithmeticExpression.h"
#include "Easing.h"
#include "Exception.h"
#include "IntAttribute.h"
#include "ParameterAttributes.h"
#include "SmartComponent.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

// The bound parameters, when the element names any.
class MultipleStepComponentAnimator::Binding : public IViewControlled {
public:
    Binding(MultipleStepComponentAnimator& o, IParameterControllerGenerator* generator, const std::vector<int32_t>& ids)
        : IViewControlled(generator, ids, nullptr), owner(o)
    {
    }
    void UpdateViewFromModel(int32_t paramId) override { owner.ParameterChanged(paramId); }
    MultipleStepComponentAnimator& owner;
};

namespace {

constexpr const char* kCreate = "Norvak::JuceNorvakLib::MultipleStepComponentAnimator::Create";

// A step's place or size as a fraction of the root's: the pixels are cut to int
// from it, so it stays within a hundred times the root.
float Expression(const XmlNode* node, const char* name, const UIBuilderContext& context)
{
    return static_cast<float>(GetRealAttribute(name, node, nullptr, 0.0, context, -100.0, 100.0));
}

// The longest step: its time is cut to int when it runs.
constexpr double kMaxStepMs = 1.0e9;

bool Flag(const XmlNode* node, const char* name, bool fallback)
{
    const XmlAttribute* attribute = node->first_attribute(name);
    return attribute ? xml_tools::GetAttributeBool(attribute, std::string(node->name(), node->name_size())) : fallback;
}

} // namespace

// The unique_ptr frees the half-built animator if a later step or component throws; on success the
// caller receives the raw pointer and with it the ownership.
MultipleStepComponentAnimator* MultipleStepComponentAnimator::Create(XmlNode* node, const std::string& title,
    UIBuilder& builder)
{
    UIBuilderContext& context = builder.GetContext();
    SmartComponent* root = builder.GetRoot();
    if (const XmlAttribute* rootTitle = node->first_attribute("component")) {
        root = builder.GetRoot()->GetChild(AttributeText(rootTitle), true);
        if (!root)
            NORVAK_THROW("The Animator root component " + AttributeText(rootTitle) + " has not been found.");
    }
    std::vector<int32_t> ids;
    int disableIndex = -1, positionIndex = -1;
    const bool hasParams = node->first_attribute(ParametersAttributes::PARAM.c_str()) || node->first_node(ParametersAttributes::MULTIPLE_PARAMS.c_str()) || node->first_attribute(ParametersAttributes::MULTI_PARAM.c_str());
    if (hasParams) {
        const ParametersAttributes params = GetParametersAttributes(node, title, context);
        // A single parameter needs no name: it takes the disable role, and there is no position
        // parameter.
        if (params.paramIds.empty()) {
            ids.push_back(params.paramId);
            disableIndex = 0;
        } else {
            ids = params.paramIds;
            // Every listed parameter needs its name to tell its role.
            const size_t named = static_cast<size_t>(std::count_if(params.paramNames.begin(), params.paramNames.end(),
                [](const std::string& name) { return !name.empty(); }));
            if (named < ids.size() || params.paramNames.size() < ids.size())
                throw CException("[MultipleStepComponentAnimator] " + title + ": " + std::to_string(ids.size()) + " parameters but only " + std::to_string(named) + " names", kCreate, __LINE__);
            // "Disable" is tested first, so a name holding both words gets that role. If two names
            // match the same role, the later one wins; a parameter matching neither is bound, but
            // ParameterChanged ignores it.
            for (size_t i = 0; i < ids.size(); ++i) {
                if (params.paramNames[i].find("Disable") != std::string::npos)
                    disableIndex = static_cast<int>(i);
                else if (params.paramNames[i].find("Position") != std::string::npos)
                    positionIndex = static_cast<int>(i);
            }
        }
    }
    auto animator = std::make_unique<MultipleStepComponentAnimator>(title, root, context.generator, ids, disableIndex,
        positionIndex);
    for (XmlNode* child = node->first_node("smartcomponent"); child; child = child->next_sibling("smartcomponent")) {
        const std::string name = GetStringAttribute("title", child, nullptr, "", context);
        // Looked up from the builder's root, not from the "component" root, which only supplies
        // the size that the fractions refer to.
        SmartComponent* component = builder.GetRoot()->GetChild(name, true);
        if (!component)
            throw CException("[MultipleStepComponentAnimator] Unknown component " + name, kCreate, __LINE__);
        int index = 0;
        for (XmlNode* stepNode = child->first_node("step"); stepNode; stepNode = stepNode->next_sibling("step")) {
            // A step without time-ms is skipped and takes no index, so init-step counts timed
            // steps only.
            const XmlAttribute* time = stepNode->first_attribute("time-ms");
            if (!time)
                continue;
            AnimationStep step;
            step.timeMs = static_cast<float>(GetRealAttribute("time-ms", stepNode, nullptr, 0.0, context, 0.0, kMaxStepMs));
            // A step shorter than a millisecond would divide its progress by zero.
            if (!(step.timeMs >= 1.0f))
                throw CException("[MultipleStepComponentAnimator] " + title + ": step " + std::to_string(index) + " of " + name + " lasts less than 1 ms (time-ms " + AttributeText(time) + ")", kCreate, __LINE__);
            step.easing = EasingTypeFromName(AttributeText(stepNode->first_attribute("easing")));
            step.ix = Expression(stepNode, "initial-pos-x", context);
            step.iy = Expression(stepNode, "initial-pos-y", context);
            step.iw = Expression(stepNode, "initial-width", context);
            step.ih = Expression(stepNode, "initial-height", context);
            step.fx = Expression(stepNode, "final-pos-x", context);
            step.fy = Expression(stepNode, "final-pos-y", context);
            step.fw = Expression(stepNode, "final-width", context);
            step.fh = Expression(stepNode, "final-height", context);
            step.toFront = Flag(stepNode, "to-front", false);
            step.drawAsImage = Flag(stepNode, "draw-as-image", true);
            animator->AddStep(component, step);
            ++index;
        }
        // Without init-step no entry is made, and InitAfterAllGUILoaded leaves the component where
        // it is.
        if (FindAttribute("init-step", child, nullptr))
            animator->SetInitStep(component, GetIntAttribute("init-step", child, nullptr, -1, context));
    }
    return animator.release();
}

MultipleStepComponentAnimator::MultipleStepComponentAnimator(const std::string& title, SmartComponent* rootComponent,
    IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds, int disableIndex,
    int positionIndex)
    : ISmartComponentListener(title), root(rootComponent)
{
    if (!paramIds.empty()) {
        binding = std::make_unique<Binding>(*this, generator, paramIds);
        // -1 stands for a role that no parameter has; InitAfterAllGUILoaded tests for it.
        disableParam = disableIndex >= 0 ? paramIds[static_cast<size_t>(disableIndex)] : -1;
        positionParam = positionIndex >= 0 ? paramIds[static_cast<size_t>(positionIndex)] : -1;
    }
    RegisterSignal("mscompanim_isrunning", &isRunning);
    RegisterSignal("mscompanim_direction", &directionSignal);
    // Any int is brought to 0 or 1: -3 runs backwards, 5 forwards.
    RegisterSlot<void(int)>("animate", [this](int d) { Animate(d > 1 ? 1 : (d < 0 ? 0 : d)); });
    RegisterSlot<void()>("animateVoid", [this] { Animate(1); });
}

MultipleStepComponentAnimator::~MultipleStepComponentAnimator() { stopTimer(); }

void MultipleStepComponentAnimator::AddStep(SmartComponent* component, const AnimationStep& step)
{
    // The map is sorted by pointer, so order keeps the sequence in which components were first
    // added; Animate starts them, and brings them to the front, in that sequence.
    if (!steps.count(component))
        order.push_back(component);
    steps[component].push_back(step);
}

void MultipleStepComponentAnimator::Place(SmartComponent* c, int x, int y, int w, int h)
{
    c->setBounds(x, y, w, h);
    if (auto* parent = dynamic_cast<SmartComponent*>(c->getParentComponent()))
        parent->SetChildRelativeBounds(c, x, y, w, h);
}

void MultipleStepComponentAnimator::PlaceAtRectangle(SmartComponent* c, const AnimationStep& step, bool final)
{
    // The root's size is read at each call, so a resize counts from the next placement. Pixels are
    // cut towards zero: 0.25 of a width of 333 gives 83.
    const float W = static_cast<float>(root->getWidth()), H = static_cast<float>(root->getHeight());
    if (final)
        Place(c, static_cast<int>(step.fx * W), static_cast<int>(step.fy * H), static_cast<int>(step.fw * W),
            static_cast<int>(step.fh * H));
    else
        Place(c, static_cast<int>(step.ix * W), static_cast<int>(step.iy * H), static_cast<int>(step.iw * W),
            static_cast<int>(step.ih * H));
}

void MultipleStepComponentAnimator::Animate(int d)
{
    stopTimer();
    for (SmartComponent* c : order)
        StartComponent(c, d);
    directionSignal(d);
    // The first tick runs at once instead of 40 ms later; it sets the start times and starts the
    // timer if a run is active.
    timerCallback();
}

void MultipleStepComponentAnimator::StartComponent(SmartComponent* c, int d)
{
    const auto& list = steps[c];
    if (list.empty())
        return;
    // The jump goes to the end of the whole sequence: the last step's final rectangle forwards,
    // the first step's initial one backwards. No run is created.
    if (disabled) {
        const AnimationStep& step = d == 1 ? list.back() : list.front();
        if (step.toFront)
            c->toFront(false);
        PlaceAtRectangle(c, step, d == 1);
        return;
    }
    const auto run = runs.find(c);
    if (run == runs.end()) {
        // The first step's flag decides for the whole sequence, in either direction; NextStep
        // reads the same flag to switch the mode off at the end.
        if (list.front().drawAsImage)
            c->SetSnapshotMode(true);
        // The start index lies just outside the list, so that NextStep arrives at its first or
        // last step: with three steps, -1 leads to 0 and 3 leads to 2.
        NextStep(c, d, d == 1 ? -1 : static_cast<int>(list.size()));
        return;
    }
    if (run->second.active) {
        StepRun& r = run->second;
        // Reverses a step midway by mirroring its time. At 300 of 1000 ms from 0 to 100, linear
        // easing gives 30; swapped, the run goes from 100 to 0 with 700 ms elapsed, which is 30
        // again.
        r.direction = 1 - r.direction;
        std::swap(r.from, r.to);
        r.elapsed = r.timeMs - r.elapsed;
    }
}

void MultipleStepComponentAnimator::NextStep(SmartComponent* c, int d, int current)
{
    const auto& list = steps[c];
    const int next = d == 1 ? current + 1 : current - 1;
    StepRun& run = runs[c];
    if (next >= 0 && next < static_cast<int>(list.size())) {
        const AnimationStep& s = list[static_cast<size_t>(next)];
        const float W = static_cast<float>(root->getWidth()), H = static_cast<float>(root->getHeight());
        const float initial[4] = {s.ix * W, s.iy * H, s.iw * W, s.ih * H};
        const float final[4] = {s.fx * W, s.fy * H, s.fw * W, s.fh * H};
        // The reset sets lastTick to 0, so the new step's time begins at the next tick and no
        // overrun is carried over. A 100 ms step ticked every 40 ms ends at 120, and its successor
        // starts counting at 160.
        run = StepRun{};
        run.step = next;
        run.direction = d;
        std::copy(d == 1 ? initial : final, (d == 1 ? initial : final) + 4, run.from);
        std::copy(d == 1 ? final : initial, (d == 1 ? final : initial) + 4, run.to);
        run.timeMs = s.timeMs;
        run.easing = s.easing;
        run.active = true;
        if (s.toFront)
            c->toFront(false);
        return;
    }
    // The entry is marked inactive rather than erased, because timerCallback may be walking the
    // map when it calls this.
    run = StepRun{};
    run.step = next;
    run.direction = d;
    run.active = false;
    if (list.front().drawAsImage)
        c->SetSnapshotMode(false);
}

void MultipleStepComponentAnimator::timerCallback()
{
    if (runs.empty())
        return;
    const int64_t now = AnimationClockNow();
    bool anyActive = false;
    for (auto& [c, run] : runs) {
        // 0 means the step has not been ticked yet, so its first tick adds no time and draws the
        // start rectangle.
        if (run.lastTick == 0)
            run.lastTick = now;
        // Integer division adds whole milliseconds: a clock difference of 40900000 counts as 40.
        run.elapsed += static_cast<double>((now - run.lastTick) / 1000000);
        run.lastTick = now;
        if (!run.active)
            continue;
        // AddStep is public and does not check the time, so the divisor is kept at 1 or more here.
        const int t = std::max(1, static_cast<int>(run.timeMs));
        const float p = ApplyEasing(static_cast<float>(std::min(1.0, run.elapsed / t)), run.easing);
        int v[4];
        for (int i = 0; i < 4; ++i) {
            const int from = static_cast<int>(run.from[i]), to = static_cast<int>(run.to[i]);
            const int value = static_cast<int>(run.from[i] + (run.to[i] - run.from[i]) * p);
            // Stops an easing that overshoots at the target: from 10 to 50 with p = 1.1 gives 54,
            // cut to 50. A shrinking value is held from below in the same way.
            v[i] = from <= to ? std::min(value, to) : std::max(value, to);
        }
        Place(c, v[0], v[1], v[2], v[3]);
        c->repaint();
        // NextStep rewrites this same map entry, so run.active below already tells whether another
        // step follows.
        if (run.elapsed > run.timeMs)
            NextStep(c, run.direction, run.step);
        anyActive = anyActive || run.active;
    }
    if (anyActive) {
        startTimer(kTickMs);
        isRunning(1);
        return;
    }
    // With the map empty, the next Animate starts afresh instead of finding old entries. The
    // signal comes last, so a run started in answer to it would not have its timer stopped here.
    runs.clear();
    stopTimer();
    isRunning(0);
}

void MultipleStepComponentAnimator::ParameterChanged(int32_t paramId)
{
    if (!binding)
        return;
    IParameterController* controller = binding->GetParameterController(paramId);
    const float v = std::clamp(controller ? controller->GetValueNormalized() : 0.0f, 0.0f, 1.0f);
    if (paramId == disableParam) {
        // Only the flag changes: StartComponent reads it at the next Animate, and a run already
        // under way goes on.
        disabled = v > 0.0f;
        return;
    }
    if (paramId != positionParam)
        return;
    const bool wanted = v >= 0.5f;
    // direction starts as false, so without firstUpdatePending a first value of 0.2 would look
    // like no change and the components would not be placed.
    if (wanted != direction || firstUpdatePending) {
        direction = wanted;
        Animate(wanted ? 1 : 0);
        firstUpdatePending = false;
    }
}

void MultipleStepComponentAnimator::InitAfterAllGUILoaded()
{
    // Placed before the position parameter is applied, so that parameter has the last word on
    // components it moves.
    for (const auto& [c, index] : initSteps) {
        const auto& list = steps[c];
        if (index >= 0 && index < static_cast<int>(list.size()))
            PlaceAtRectangle(c, list[static_cast<size_t>(index)], false);
    }
    if (positionParam != -1) {
        const bool wasDisabled = disabled;
        // Borrowing the disabled flag makes the first placement a jump: a position of 0.8 puts
        // components straight at their last step's final rectangle. The real flag is restored
        // afterwards.
        disabled = true;
        ParameterChanged(positionParam);
        disabled = wasDisabled;
    }
}

} // namespace Norvak::JuceNorvakLib
