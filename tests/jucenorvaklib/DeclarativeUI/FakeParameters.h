// A stand-in for the plug-in's parameters: a model of normalised values by id,
// controllers that write into it and tell their view, and a generator that makes
// them and records every edit call.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "plugin/MidiAssignments.h"
#include "widgets/MidiAssignable.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Norvak::test {

using Norvak::JuceNorvakLib::DeclarativeUI::IParameterController;
using Norvak::JuceNorvakLib::DeclarativeUI::IParameterControllerGenerator;
using Norvak::JuceNorvakLib::DeclarativeUI::IViewControlled;
using Norvak::JuceNorvakLib::DeclarativeUI::ParamData;

class FakeParameters : public IParameterControllerGenerator {
public:
    // The assignment manager the learn facets are bound to; nothing is assigned.
    struct LearnManager : Norvak::WrapperLib::IMidiAssignmentManager {
        void SetMIDICCRelative(bool, int32_t, int32_t) override {}
        void SetMIDICCRange(uint8_t, uint8_t, int32_t, int32_t) override {}
        bool SetMIDICCAssigned(int32_t, int32_t, int32_t) override { return true; }
        bool IsMidiAssignModeOn() override { return true; }
        uint32_t GetMidiAssignParamId() const override { return 0; }
        uint32_t GetMidiAssignmentChangedParamId() const override { return 0; }
        std::string GetParamName(uint32_t) override { return {}; }
    };

    struct Model {
        std::map<int32_t, float> values;
        std::map<int32_t, int> items; // discrete parameters: number of items
        std::map<int32_t, std::vector<std::string>> texts; // value texts of discrete parameters
        std::map<int32_t, std::vector<uint8_t>> data; // data parameters: their bytes
        std::map<int32_t, Norvak::MappingTools::Mapping> mappings; // default: plain 0..1, automatic precision
        std::map<int32_t, float> defaults; // default: 0.25
        std::set<int32_t> fixed; // parameters a double click may not reset
        std::set<int32_t> notSetModified; // parameters kept out of local presets
        std::set<int32_t> learningIds; // parameters whose clicks an assignment mode (MIDI learn) takes
        std::vector<std::string> calls;
        std::map<int32_t, std::vector<IViewControlled*>> views;
        // MIDI learn on: every binding gets a learn facet in learn mode, a left press
        // selects its parameter and a right press opens the learn menu; the
        // controller takes both presses, as the plug-in's does.
        bool learning = false;
        LearnManager learnManager;

        // A change coming from the host side: every bound view is told.
        void Change(int32_t id, float value)
        {
            values[id] = value;
            for (IViewControlled* view : views[id])
                if (view)
                    view->UpdateViewFromModel(id);
        }
    };

    class Controller : public IParameterController {
    public:
        Controller(Model& m, int32_t id, IViewControlled* v) : IParameterController(id), model(m), view(v)
        {
            model.views[id].push_back(view);
        }
        float GetValueNormalized() const override { return model.values[paramId]; }
        ParamData GetData() const override
        {
            const auto it = model.data.find(paramId);
            if (it == model.data.end())
                return {};
            return {it->second.data(), static_cast<uint32_t>(it->second.size())};
        }
        // The bytes up to the first zero byte.
        std::string GetDataAsString() const override
        {
            const auto it = model.data.find(paramId);
            if (it == model.data.end())
                return {};
            const auto zero = std::find(it->second.begin(), it->second.end(), uint8_t{0});
            return std::string(it->second.begin(), zero);
        }
        bool IsDiscrete() const override { return model.items.count(paramId) != 0; }
        int GetNbDiscreteValues() const override { return IsDiscrete() ? model.items.at(paramId) : 0; }
        float GetDefaultValueNormalized() const override
        {
            const auto d = model.defaults.find(paramId);
            return d == model.defaults.end() ? 0.25f : d->second;
        }
        int GetProcessorParamIndex() const override { return paramId; }
        std::string GetName() const override { return "P" + std::to_string(paramId); }
        std::string GetDisplayName() const override { return "Param " + std::to_string(paramId); }
        std::string GetValueText() const override
        {
            if (const auto t = model.texts.find(paramId); t != model.texts.end() && !t->second.empty())
                return t->second[static_cast<size_t>(GetDiscreteIndex()) % t->second.size()];
            return std::to_string(static_cast<int>(model.values[paramId] * 100)) + " %";
        }
        std::vector<std::string> GetTextArray() const override
        {
            const auto t = model.texts.find(paramId);
            return t == model.texts.end() ? std::vector<std::string>{} : t->second;
        }
        bool IsData() const override { return model.data.count(paramId) != 0; }
        Norvak::MappingTools::Mapping GetMapping() const override
        {
            const auto m = model.mappings.find(paramId);
            return m == model.mappings.end() ? Norvak::MappingTools::Mapping() : m->second;
        }
        bool IsResetable() const override { return model.fixed.count(paramId) == 0; }
        bool OnParamClicked(bool right) override
        {
            model.calls.push_back("OnParamClicked " + std::to_string(paramId) + (right ? " right" : ""));
            const auto* facet = GetMidiAssignable();
            return model.learningIds.count(paramId) != 0 || (facet && (right || facet->IsInAssignmentMode()));
        }
        Norvak::JuceNorvakLib::DeclarativeUI::MidiAssignable* GetMidiAssignable() override
        {
            auto* owner = view ? view->GetOwner() : nullptr;
            if (!model.learning || !owner)
                return nullptr;
            if (!learn) {
                learn = std::make_unique<Norvak::JuceNorvakLib::DeclarativeUI::MidiAssignable>();
                learn->Init(&model.learnManager, owner, paramId, {true, true, true});
                learn->SetMidiLearnOn(true);
                learn->EnsureHooked();
            }
            return learn.get();
        }
        void BeginEdit() override { model.calls.push_back("BeginEdit " + std::to_string(paramId)); }
        void EndEdit() override { model.calls.push_back("EndEdit " + std::to_string(paramId)); }
        void SetValueNormalized(float value, bool notify) override
        {
            char text[64];
            std::snprintf(text, sizeof text, "SetValueNormalized %d %.3f", paramId, value);
            model.calls.push_back(text);
            model.values[paramId] = value;
            if (notify && view)
                view->UpdateViewFromModel(paramId);
        }
        void SetData(ParamData value, bool) override
        {
            model.calls.push_back("SetData " + std::to_string(paramId));
            const auto* bytes = static_cast<const uint8_t*>(value.data);
            if (bytes)
                model.data[paramId].assign(bytes, bytes + value.size);
        }

        Model& model;
        IViewControlled* view;
        std::unique_ptr<Norvak::JuceNorvakLib::DeclarativeUI::MidiAssignable> learn;
    };

    IParameterController* CreateParameterController(int32_t id, void*, IViewControlled* view) override
    {
        return new Controller(model, id, view);
    }
    void RebindParameterController(IParameterController* controller, int32_t id) override
    {
        model.calls.push_back("Rebind " + std::to_string(id));
        controller->paramId = id;
    }

    Model model;
};

} // namespace Norvak::test
