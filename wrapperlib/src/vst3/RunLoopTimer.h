// A periodic tick from the host's Linux run loop. A host that offers the run loop
// (Steinberg::Linux::IRunLoop) through the context it passes to initialize calls
// the tick on its user-interface thread; Connect registers the timer there,
// Disconnect (or destruction) unregisters it. Without such a run loop Connect
// answers false and nothing ticks.
#pragma once

#include "pluginterfaces/gui/iplugview.h"

#include <cstdint>
#include <functional>

namespace Norvak {
namespace WrapperLib {

class RunLoopTimer : public Steinberg::Linux::ITimerHandler {
public:
    explicit RunLoopTimer(std::function<void()> tick) : tick_(std::move(tick)) {}
    ~RunLoopTimer() { Disconnect(); }
    RunLoopTimer(const RunLoopTimer&) = delete;
    RunLoopTimer& operator=(const RunLoopTimer&) = delete;

    // Registers the timer with the context's run loop; false (a refusal is logged)
    // when there is none or it refuses. A registered timer is unregistered first.
    bool Connect(Steinberg::FUnknown* context, uint32_t milliseconds);
    void Disconnect();
    bool Connected() const { return runLoop_ != nullptr; }

    void PLUGIN_API onTimer() override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    // Owned by its user, which disconnects it before it goes.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::function<void()> tick_;
    Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
};

} // namespace WrapperLib
} // namespace Norvak
