// A small signal router configured in the actions section ("signal_dispatcher"). It
// registers slots of one family ("slot_transfered") on itself and forwards each call
// to the slots of its "target" children: to the child at an index, to every child,
// with an index added or re-mapped through the "arguments" table, through a logical
// AND or OR of several inputs, or with the argument dropped. A "target" without a
// title is a placeholder that keeps its index and calls nothing.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

struct SignalDispatcherChild {
    DeclarativeUI::Slots* target = nullptr; // null for a placeholder
    std::string title;
    DeclarativeUI::SignalSlotEntry slot;
};

class SignalDispatcher : public DeclarativeUI::ISmartComponentListener, public DeclarativeUI::Slots {
public:
    static SignalDispatcher* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    SignalDispatcher(const std::string& name, const std::string& slotFamily, int nbGeneratedSlots,
        std::vector<std::string> arguments);

    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}

    void AddChild(DeclarativeUI::Slots* target, const std::string& title, const std::string& slotName);
    // Checks the attributes and children against the family and registers its slots.
    void GenerateSlots();

    // Splits an "arguments" text: a leading comma is skipped, empty items are kept.
    static std::vector<std::string> SplitArguments(const std::string& text);

private:
    void CheckChildren(int32_t code, const std::string& signatureText);
    void CheckNoArguments();
    void CheckAtMostOneChild();
    void CheckCountNotNegative();
    template <class Signature, class... Args>
    void CallChild(size_t index, Args... args);
    void Transfert(int index, const std::function<void(size_t)>& call);
    void SetLogicInput(int k, int value, bool isAnd);
    void Reindex(int index, bool idxFirst, const std::function<void(int)>& call);
    const std::string& Name() const { return GetListenerTitle(); }

    std::string mSlotTransfered;
    int32_t mNbGeneratedSlots;
    std::vector<std::string> mArguments;
    std::vector<SignalDispatcherChild> mChildren;
    std::vector<int32_t> mLogicInputs;
};

} // namespace Norvak::JuceNorvakLib
