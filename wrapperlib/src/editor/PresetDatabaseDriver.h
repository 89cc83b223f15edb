// The controller's preset database over the presets folder (the bundle's factory
// presets and the user's presets) and what drives it while no editor view runs
// the framework's timers: the database controller's two timers and the preset
// loader's poll, ticked from the controller's own run-loop timer. Message thread.
#pragma once

#include "Preset/IPresetManager.h"
#include "vst3/ControllerEditorHook.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace Norvak {
namespace WrapperLib {

class BaseController;

// Gives the controller's preset manager its preset database, once per controller,
// and hands it to the controller as its hardware and MIDI browser. The playlists
// are kept per user. False (logged) when the database cannot open.
bool OpenPresetDatabase(BaseController& controller);

class PresetDatabaseDriver : public IPresetDatabaseDriver {
public:
    // The longest time one tick counts: a tick after a long pause (a view ran the
    // timers meanwhile) does not fire a timer that was just restarted.
    static constexpr int kMaxStepMs = 100;

    explicit PresetDatabaseDriver(JuceNorvakLib::IPresetManager& manager) : manager(manager) {}
    // The factory the module installs: opens the controller's database.
    static std::unique_ptr<IPresetDatabaseDriver> Open(BaseController& controller);

    void Tick() override;

private:
    using Clock = std::chrono::steady_clock;
    void RunDue();

    JuceNorvakLib::IPresetManager& manager;
    std::optional<Clock::time_point> last;
    std::array<int, 2> elapsed{};
    bool failed = false; // a failure is logged once
};

} // namespace WrapperLib
} // namespace Norvak
