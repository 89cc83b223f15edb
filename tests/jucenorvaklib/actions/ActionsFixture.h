// Builds small editors whose actions are under test: a builder whose parameters come
// from the fake model, a "probe" component whose slots record their calls and whose
// signals the tests emit, and a "view" component bound to parameters.
#pragma once

#include "ArithmeticExpression.h"
#include "DeclarativeUI/KnobMover.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "Preset/IPresetManager.h"
#include "actions/ExclusiveComboboxValue.h"
#include "actions/GroupVoiceManager.h"
#include "tests/jucenorvaklib/DeclarativeUI/FakeParameters.h"
#include "tests/jucenorvaklib/Skin/SkinFixture.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"
#include "widgets/ModulationManagerDest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace Norvak::test {

using namespace Norvak::JuceNorvakLib::DeclarativeUI;

// Records "title.Slot(arguments)" for every slot call; emits its signals on demand.
class Probe : public SmartComponent {
public:
    // The constructor body runs after the members exist, so the slots can capture this and the
    // signals can be registered by address. Each slot only records its name and arguments, which
    // lets a test compare complete strings.
    Probe(const std::string& title, std::vector<std::string>& record) : SmartComponent(title), calls(record)
    {
        RegisterSlot<void()>("Void", [this] { Note("Void()"); });
        RegisterSlot<void(int)>("Int", [this](int v) { Note("Int(" + std::to_string(v) + ")"); });
        RegisterSlot<void(int, int)>(
            "IntInt", [this](int a, int b) { Note("IntInt(" + std::to_string(a) + "," + std::to_string(b) + ")"); });
        RegisterSlot<void(const std::string&)>("Str", [this](const std::string& s) { Note("Str(" + s + ")"); });
        RegisterSlot<void(const std::string&, int)>(
            "StrInt", [this](const std::string& s, int v) { Note("StrInt(" + s + "," + std::to_string(v) + ")"); });
        // %g drops trailing zeros, so 0.5 and 3 are recorded as "DoubleInt(0.5,3)", where
        // std::to_string would write 0.500000.
        RegisterSlot<void(double, int)>("DoubleInt", [this](double d, int v) {
            char text[64];
            std::snprintf(text, sizeof text, "DoubleInt(%g,%d)", d, v);
            Note(text);
        });
        // %g rounds to six significant digits, which hides float noise: 0.1f is recorded as 0.1.
        RegisterSlot<void(int, float)>("IntFloat", [this](int a, float b) {
            char text[64];
            std::snprintf(text, sizeof text, "IntFloat(%d,%g)", a, static_cast<double>(b));
            Note(text);
        });
        RegisterSignal("EmitInt", &emitInt);
        RegisterSignal("EmitVoid", &emitVoid);
    }
    // Several components write to the same list, so the title in front tells them apart.
    void Note(const std::string& what) { calls.push_back(GetTitle() + "." + what); }

    // Refers to a list owned elsewhere, which must outlive the probe. Sharing one list keeps the
    // order of calls across components.
    std::vector<std::string>& calls;
    SignalInt emitInt;
    SignalVoid emitVoid;
};

// Records the mouse events it receives as "title.down", "title.up", "title.drag".
class Pad : public SmartComponent {
public:
    Pad(const std::string& title, std::vector<std::string>& record) : SmartComponent(title), calls(record) {}
    void mouseDown(const juce::MouseEvent&) override { calls.push_back(GetTitle() + ".down"); }
    void mouseUp(const juce::MouseEvent&) override { calls.push_back(GetTitle() + ".up"); }
    void mouseDrag(const juce::MouseEvent&) override { calls.push_back(GetTitle() + ".drag"); }
    std::vector<std::string>& calls;
};

// A component bound to the parameters of its parameter attributes.
class View : public SmartComponent, public IViewControlled {
public:
    // SmartComponent is the first base, so it is already constructed when IViewControlled receives
    // this.
    View(const std::string& title, IParameterControllerGenerator* generator, const std::vector<int32_t>& ids)
        : SmartComponent(title), IViewControlled(generator, ids, this)
    {
    }
    void UpdateViewFromModel(int32_t) override { ++updates; }
    // Reads the ids back from the bindings, in index order, instead of keeping the constructor's
    // list, so a test sees what is bound now.
    std::vector<int32_t> Ids() const
    {
        std::vector<int32_t> ids;
        for (size_t i = 0; i < GetBindingCount(); ++i)
            ids.push_back(GetParamIdFromIdx(static_cast<int>(i)));
        return ids;
    }
    int updates = 0;
};

// A modulation destination: its binding 1 is the amount.
class ModDest : public View, public Norvak::JuceNorvakLib::ModulationManagerDest {
public:
    // Since binding 1 is the amount, ids needs at least two entries: with {5, 6}, parameter 6 is
    // the amount.
    ModDest(const std::string& title, IParameterControllerGenerator* generator, const std::vector<int32_t>& ids,
        std::vector<std::string>& record)
        : View(title, generator, ids), calls(record)
    {
    }
    int GetModulationAmountIdx() override { return 1; }
    float GetZeroModulationValue() override { return 0.0f; }
    // std::to_string promotes the bool to int, so the record reads "Active(1)" or "Active(0)".
    void SetModulationActive(bool active) override { calls.push_back(GetTitle() + ".Active(" + std::to_string(active) + ")"); }
    std::vector<std::string>& calls;
};

// A modulation source that takes an inactive background colour, as buttons do.
class ModSrc : public View {
public:
    ModSrc(const std::string& title, IParameterControllerGenerator* generator, const std::vector<int32_t>& ids,
        std::vector<std::string>& record)
        : View(title, generator, ids), calls(record)
    {
        // The colour is recorded as the text it arrived in and changes nothing on the component.
        RegisterSlot<void(const std::string&)>("SetBackgroundColorInactive",
            [this](const std::string& colour) { calls.push_back(GetTitle() + ".Bg(" + colour + ")"); });
    }
    std::vector<std::string>& calls;
};

// Stands in for the knob and fader widget.
class TestSlider : public View, public IMovableKnob {
public:
    // The single id becomes a list of one entry, so index 0 is the slider's only binding.
    TestSlider(const std::string& title, IParameterControllerGenerator* generator, int32_t id, bool invert)
        : View(title, generator, {id}), inverted(invert)
    {
    }
    int GetKnobStyle() const override { return kRotaryKnob; }
    bool IsKnobInverted() const override { return inverted; }
    int GetKnobFrameCount() const override { return 0; }
    std::string GetKnobImageKey() const override { return "image"; }
    bool inverted;
};

// A combobox of eight items that shows which are greyed out.
class TestCombo : public SmartComponent, public Norvak::JuceNorvakLib::IExclusiveItemList {
public:
    explicit TestCombo(const std::string& title) : SmartComponent(title) {}
    int GetItemCount() const override { return static_cast<int>(greyed.size()); }
    // Items count from 0 and the index is not checked, so it must lie in 0 to 7.
    void SetItemUnavailable(int item, bool unavailable) override { greyed[static_cast<size_t>(item)] = unavailable; }
    // Answers the indices in ascending order, whatever the order of the calls: greying 5 and then
    // 2 gives {2, 5}.
    std::vector<int> Greyed() const
    {
        std::vector<int> items;
        for (size_t i = 0; i < greyed.size(); ++i)
            if (greyed[i])
                items.push_back(static_cast<int>(i));
        return items;
    }
    std::vector<bool> greyed = std::vector<bool>(8, false);
};

// A voice's group combobox and edit button.
class TestGroupCombo : public SmartComponent, public Norvak::JuceNorvakLib::IGroupVoiceCombobox {
public:
    TestGroupCombo(const std::string& title, int group) : SmartComponent(title), shown(group) {}
    int GetParamIdxDisplayed() const override { return shown; }
    // Stores the index without emitting a signal, so shown is simply the last index set.
    void SetSelectedParamIdx(int index) override { shown = index; }
    int shown;
};

class TestToggle : public SmartComponent, public Norvak::JuceNorvakLib::IGroupVoiceButton {
public:
    explicit TestToggle(const std::string& title) : SmartComponent(title) {}
    void SetToggleState(bool state) override { on = state; }
    bool on = false;
};

// Maps the element names of the test documents to the components above. It keeps references to the
// model and the call list, so both must outlive it.
class TestBuilder : public UIBuilder {
public:
    TestBuilder(SmartComponent* root, FakeParameters& fake, std::vector<std::string>& record,
        Norvak::JuceNorvakLib::IPresetManager* presets = nullptr)
        : UIBuilder(presets, presets, nullptr, root, 0), params(fake), calls(record)
    {
        // Set before any BuildUI call, so code that takes its generator from the context uses the
        // same model that the views get directly.
        GetContext().generator = &params;
    }
    SmartComponent* CreateCustomComponent(XmlNode* element, const std::string& title) override
    {
        // Built from pointer and length, so it does not rely on a terminating zero.
        const std::string name(element->name(), element->name_size());
        // The hook is asked first: a component it returns wins even over a built-in name such as
        // "probe", and null falls through to the names below.
        if (extraComponents)
            if (SmartComponent* extra = extraComponents(name, title))
                return extra;
        if (name == "probe")
            return new Probe(title, calls);
        if (name == "pad")
            return new Pad(title, calls);
        if (name == "combo")
            return new TestCombo(title);
        // atoi gives 0 for text that does not start with a number, so such a group shows index 0.
        if (name == "gcombo")
            return new TestGroupCombo(title, std::atoi(AttributeText(element->first_attribute("group")).c_str()));
        if (name == "gbutton")
            return new TestToggle(title);
        if (name == "movableknob") {
            // A missing attribute means not inverted, and only the exact text "1" inverts.
            const XmlAttribute* inverted = element->first_attribute("inverted");
            return new TestSlider(title, &params, GetParametersAttributes(element, title, GetContext()).paramId,
                inverted && AttributeText(inverted) == "1");
        }
        if (name == "view" || name == "moddest" || name == "modsrc") {
            const ParametersAttributes attributes = GetParametersAttributes(element, title, GetContext());
            std::vector<int32_t> ids = attributes.paramIds;
            // Without a list, the single parameter becomes the only binding. A moddest therefore
            // needs the list form, or it has no binding 1 for its amount.
            if (ids.empty())
                ids.push_back(attributes.paramId);
            if (name == "moddest")
                return new ModDest(title, &params, ids, calls);
            if (name == "modsrc")
                return new ModSrc(title, &params, ids, calls);
            return new View(title, &params, ids);
        }
        return nullptr;
    }
    // Parameter texts are arithmetic ("80+20*1"), so block strides can be chosen.
    uint32_t GetParamIdFromString(const std::string&, const std::string& text, bool&) override
    {
        // The step through int64_t drops a fraction and gives negative results a defined value: -1
        // becomes 4294967295, which is -1 again as int32_t. Converting a negative floating value
        // straight to uint32_t would be undefined.
        return static_cast<uint32_t>(static_cast<int64_t>(Norvak::ArithmeticExpression::evaluate(text, {})));
    }
    FakeParameters& params;
    std::vector<std::string>& calls;
    // Component kinds a test file adds: (element name, title) -> component or null.
    std::function<SmartComponent*(const std::string&, const std::string&)> extraComponents;
};

// A test sets up the model and the options, calls Build, drives the components or actions, and
// compares what Take returns.
struct ActionsTest : SkinResources {
    SmartComponent root{"RootWindow"};
    FakeParameters params;
    std::vector<std::string> calls;
    // Declared after root, params and calls, so it is destroyed before them; it was given access
    // to all three.
    std::unique_ptr<TestBuilder> builder;
    // This and the next two members are read by Build, so set them before calling it; a change
    // afterwards takes effect at the next Build.
    Norvak::JuceNorvakLib::IPresetManager* presetManager = nullptr;
    bool hostedInSlot = false;
    std::function<SmartComponent*(const std::string&, const std::string&)> extraComponents;
    int documents = 0;

    // Builds components and actions; answers the error text of the build ("" when
    // it succeeded).
    std::string Build(const std::string& components, const std::string& actions)
    {
        // Resetting first matters: assigning the new builder directly would construct it while the
        // old one still existed. Together with clearing root, this lets a test call Build
        // repeatedly in a loop.
        builder.reset();
        root.ClearChildren();
        builder = std::make_unique<TestBuilder>(&root, params, calls, presetManager);
        builder->GetContext().hostedInSlot = hostedInSlot;
        builder->extraComponents = extraComponents;
        // The counter gives each build its own file name, doc1.xml, doc2.xml and so on, so the
        // marker below matches only this document's error line.
        const std::string path = WriteScratch("doc" + std::to_string(++documents) + ".xml",
            "<rootnode><components x='0' y='0' w='2000' h='2000'>" + components + "</components><actions>" + actions + "</actions></rootnode>");
        // Capturing must start before BuildUI, which answers only true or false; the error text is
        // taken from the log.
        LogCapture log({"gui"});
        const bool ok = builder->BuildUI(path, "", true);
        const std::string marker = "[XML] Error on parse file " + path + " : ";
        for (const auto& line : log.Lines())
            if (const auto at = line.find(marker); at != std::string::npos) {
                // The message without the source position the exception adds.
                std::string message = line.substr(at + marker.size());
                while (!message.empty() && message.back() == '\n')
                    message.pop_back();
                const auto position = message.rfind("::Line ");
                const auto open = position == std::string::npos ? position : message.rfind('(', position);
                return open == std::string::npos ? message : message.substr(0, open);
            }
        // Reached only when no error line was logged. A logged error is returned above even if
        // BuildUI answered true.
        return ok ? "" : "failed without an error line";
    }
    // A component of another type gives null, as do the two lookups below.
    Probe* ProbeNamed(const std::string& title) { return dynamic_cast<Probe*>(builder->GetComponent(title)); }
    View* ViewNamed(const std::string& title) { return dynamic_cast<View*>(builder->GetComponent(title)); }
    template <class T>
    T* Action(const std::string& title)
    {
        return dynamic_cast<T*>(builder->GetComponentListener(title));
    }
    // Calls a slot of an action or component by name.
    template <class Signature, class... Args>
    void Call(const std::string& title, const std::string& slot, Args&&... args)
    {
        Slots* slots = builder->FindSlots(title);
        // A failed ASSERT returns only from Call, not from the test that called it, so the test
        // goes on after the failure is reported.
        ASSERT_NE(slots, nullptr) << title;
        SignalSlotEntry entry;
        ASSERT_TRUE(slots->GetSlot(slot, entry)) << title << " " << slot;
        // The pointer form of any_cast gives null instead of throwing when the stored type is not
        // exactly std::function<Signature>, so a wrong Signature fails the next assertion.
        const auto* function = boost::any_cast<std::function<Signature>>(&entry.value);
        ASSERT_NE(function, nullptr) << title << " " << slot;
        (*function)(std::forward<Args>(args)...);
    }
    // The calls recorded since the last look.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        // Swapping empties the list but keeps the vector object itself, to which the components
        // hold references.
        taken.swap(calls);
        return taken;
    }
};

// Titles go into the XML unescaped, so they must not contain an apostrophe. The probes share one
// position, since only their calls matter.
inline std::string Probes(std::initializer_list<const char*> titles)
{
    std::string xml;
    for (const char* title : titles)
        xml += std::string("<probe title='") + title + "' x='0' y='0' w='10' h='10'/>";
    return xml;
}

} // namespace Norvak::test
