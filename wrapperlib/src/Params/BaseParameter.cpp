/*
 * Keeps a parameter's listener list, runs the store-then-notify sequence of a change, and holds
 * the process-wide change counter. SetValueAndNotify takes a change through the counter, the
 * stored value, the subclass's SetValue and then the listeners. InternalParam adds only its
 * starting value.
 */
#include "Params/BaseParameter.h"

#include "Log.h"

#include <algorithm>
#include <atomic>

namespace Norvak {
namespace WrapperLib {

BaseParameter::BaseParameter(uint32_t id, const std::string& name, bool discrete,
    const std::vector<std::string>& itemTexts, const std::string& unitText, float defaultValue)
    : id_(id), name_(name), discrete_(discrete), itemTexts_(itemTexts), unitText_(unitText), defaultValue_(defaultValue)
{
}

void BaseParameter::AddListener(IParamListener* listener)
{
    listeners_.push_back(listener);
}

bool BaseParameter::RemoveListener(IParamListener* listener)
{
    const auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) {
        CLog::Log("internal", CLog::eWarning, "could not find listener to remove ", NORVAK_LOG_FILE, ":", __LINE__,
            " [ Norvak::WrapperLib::BaseParameter::RemoveListener ] ");
        return false;
    }
    listeners_.erase(it);
    return true;
}

void BaseParameter::NotifyListeners(uint32_t origin)
{
    // Fetched once for the whole loop. With InternalParam it points at value_ itself, so if a
    // listener sets the parameter again, the listeners after it read the newer value.
    const ParamValue* value = GetValue();
    // A copy of the list: a listener that (wrongly) changes the list cannot make
    // this loop read freed memory.
    const std::vector<IParamListener*> listeners = listeners_;
    for (IParamListener* listener : listeners) listener->OnParamChanged(id_, value, origin);
}

// The stored value stays untouched. Listeners get the address of the caller's value, which they
// may use only during the call.
void BaseParameter::NotifyListenersWith(const ParamValue& value, uint32_t origin)
{
    const std::vector<IParamListener*> listeners = listeners_;
    for (IParamListener* listener : listeners) listener->OnParamChanged(id_, &value, origin);
}

namespace {
std::atomic<uint64_t> valueGeneration{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);
} // namespace

uint64_t ParamValueGeneration() noexcept
{
    return valueGeneration.load(std::memory_order_acquire);
}

void NoteParamValueChanged() noexcept
{
    valueGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void BaseParameter::SetValueAndNotify(const ParamValue& value, uint32_t origin)
{
    NoteParamValueChanged();
    // Stored before SetValue runs: InternalParam's SetValue is empty and relies on this line
    // alone.
    value_.Assign(value);
    SetValue(value, origin);
    NotifyListeners(origin);
}

InternalParam::InternalParam(uint32_t id, bool discrete, const std::string& name, const std::string& unitText,
    const ParamValue& defaultValue, const std::vector<std::string>& itemTexts)
    : BaseParameter(id, name, discrete, itemTexts, unitText, defaultValue.IsFloat() ? defaultValue.GetFloat() : 0.0f)
{
    // A default that is not a float is kept whole here, while GetDefaultValue reports 0.0f for it.
    value_.Assign(defaultValue);
}

} // namespace WrapperLib
} // namespace Norvak
