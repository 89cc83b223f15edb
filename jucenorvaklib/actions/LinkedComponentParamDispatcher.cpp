/*
 * Lets a numbered family of parameters follow one of its members. Create builds the parameter
 * names from XML attributes and resolves them to ids; after that the work arrives through two
 * slots, one setting a member's status by position, the other reporting a parameter's new value by
 * id. Both share the master id, its last seen value and the set of linked ids. Reported changes
 * are ignored until a member has been made master.
 */
#include "LinkedComponentParamDispatcher.h"

#include "Exception.h"

#include <algorithm>
#include <cstdlib>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

LinkedComponentParamDispatcher* LinkedComponentParamDispatcher::Create(XmlNode* node, const std::string& title,
    UIBuilder& builder)
{
    UIBuilderContext& context = builder.GetContext();
    const bool bySignal = AttributeText(node->first_attribute("update-mode")) == "signal";
    const auto required = [&](const char* name) {
        const XmlAttribute* attribute = node->first_attribute(name);
        if (!attribute)
            NORVAK_THROW(std::string("[LINKED COMPONENT PARAM DISPATCHER] Missing attribute ") + name);
        return AttributeText(attribute);
    };
    const std::string prefix = required("param_prefix");
    const long count = std::strtol(required("params_count").c_str(), nullptr, 10);
    // One element stands for a bounded run of parameters.
    if (count < 0 || count > 4096)
        NORVAK_THROW("[LINKED COMPONENT PARAM DISPATCHER] Invalid params_count " + std::to_string(count));
    const std::string suffix = AttributeText(node->first_attribute("param_suffix"));
    const XmlAttribute* absolute = node->first_attribute("absolute_link");
    const bool absoluteLink = absolute && std::strtol(AttributeText(absolute).c_str(), nullptr, 10) == 1;
    std::vector<int32_t> ids;
    // Names count from 1 while positions count from 0: prefix "gain", suffix "_L" and a count of 2
    // give gain1_L at position 0 and gain2_L at position 1. Without a resolver the entry is -1.
    for (long i = 1; i <= count; ++i) {
        bool internal = false;
        const std::string name = prefix + std::to_string(i) + suffix;
        ids.push_back(context.paramIdResolver ? context.paramIdResolver(title, name, internal) : -1);
    }
    return new LinkedComponentParamDispatcher(title, context.generator, ids, bySignal, absoluteLink);
}

LinkedComponentParamDispatcher::LinkedComponentParamDispatcher(const std::string& name,
    IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds, bool updateBySignal,
    bool absoluteLink)
    : ISmartComponentListener(name), IViewControlled(generator, paramIds, nullptr), mUpdateBySignal(updateBySignal),
      mAbsoluteLink(absoluteLink)
{
    RegisterSignal("lcpd_updateparam", &updateParam);
    RegisterSlot<void(int, int)>("LinkedComponentParamDispatcherStatus",
        [this](int index, int status) { SetStatus(index, status); });
    RegisterSlot<void(int, float)>("lcpdParamChanged", [this](int id, float value) { OnMasterChanged(id, value); });
}

void LinkedComponentParamDispatcher::SetStatus(int index, int status)
{
    if (index < 0 || index >= static_cast<int>(GetBindingCount()))
        return;
    const int32_t id = GetParamIdFromIdx(index);
    switch (status) {
    case 0:
        mLinked.erase(id);
        break;
    case 1:
        mLinked.insert(id);
        break;
    case 3:
        mMasterId = id;
        mHasMaster = true;
        // The present value becomes the reference for the next relative move, so choosing a master
        // does not itself shift the linked members.
        mLastMasterValue = GetParameterController(id)->GetValueNormalized();
        // Left in the set, the master would be moved again by its own change.
        mLinked.erase(id);
        break;
    default:
        break;
    }
}

void LinkedComponentParamDispatcher::OnMasterChanged(int paramId, float value)
{
    if (!mHasMaster || paramId != mMasterId)
        return;
    const float previous = mLastMasterValue;
    // Stored before the empty check, so a member linked later does not catch up on moves made
    // while nothing was linked.
    mLastMasterValue = value;
    if (mLinked.empty())
        return;
    const float delta = previous != -1.0f ? value - previous : 0.0f;
    for (const int32_t id : mLinked) {
        IParameterController* member = GetParameterController(id);
        const float current = member->GetValueNormalized();
        // Relative link: a master going from 0.5 to 0.7 takes a member from 0.3 to about 0.5,
        // while one at 0.9 stops at 1.0.
        const float wanted = std::clamp(mAbsoluteLink ? value : current + delta, 0.0f, 1.0f);
        if (wanted == current)
            continue;
        if (mUpdateBySignal)
            updateParam(id, wanted);
        else
            member->SetValueNormalized(wanted, true);
    }
}

} // namespace Norvak::JuceNorvakLib
