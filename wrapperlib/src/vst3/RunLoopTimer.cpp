#include "vst3/RunLoopTimer.h"

#include "Log.h"

namespace Norvak {
namespace WrapperLib {

using Steinberg::kResultOk;

bool RunLoopTimer::Connect(Steinberg::FUnknown* context, uint32_t milliseconds)
{
    Disconnect();
    if (!context) return false;
    Steinberg::Linux::IRunLoop* runLoop = nullptr;
    if (context->queryInterface(Steinberg::Linux::IRunLoop_iid, reinterpret_cast<void**>(&runLoop)) != kResultOk ||
        !runLoop)
        return false;
    if (runLoop->registerTimer(this, milliseconds) != kResultOk) {
        CLog::Log("init", CLog::eError, "the host's run loop refused a timer of ", milliseconds, " ms");
        runLoop->release();
        return false;
    }
    runLoop_ = runLoop;
    return true;
}

void RunLoopTimer::Disconnect()
{
    if (!runLoop_) return;
    runLoop_->unregisterTimer(this);
    runLoop_->release();
    runLoop_ = nullptr;
}

void PLUGIN_API RunLoopTimer::onTimer()
{
    if (tick_) tick_();
}

Steinberg::tresult PLUGIN_API RunLoopTimer::queryInterface(const Steinberg::TUID iid, void** obj)
{
    using Steinberg::FUnknownPrivate::iidEqual;
    if (iidEqual(iid, Steinberg::Linux::ITimerHandler_iid) || iidEqual(iid, Steinberg::FUnknown_iid)) {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
}

} // namespace WrapperLib
} // namespace Norvak
