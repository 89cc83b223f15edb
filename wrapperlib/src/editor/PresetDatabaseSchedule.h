// The controller's preset database over the presets folder (the bundle's factory
// presets and the user's presets) and the one schedule of its timers: the
// database controller's update poll and hardware browsing's delayed load, and
// the preset loader's poll. The controller owns it from initialise to terminate
// and its tick drives it, whether the host's run loop or an open view's runs that
// tick. Message thread.
#pragma once

#include "Preset/IPresetManager.h"
#include "vst3/ControllerEditorHook.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace Norvak {
namespace JuceNorvakLib {
class PresetBrowserController;
} // namespace JuceNorvakLib
namespace WrapperLib {

class BaseController;

// Gives the controller's preset manager its preset database, once per controller,
// and hands it to the controller as its hardware and MIDI browser. The playlists
// are kept per user. False (logged) when the database cannot open.
bool OpenPresetDatabase(BaseController& controller);

// Keeps the time each timer of the database controller is next due, told by the
// database controller at every start, restart and stop: a tick with nothing due
// reads the clock and returns.
class PresetDatabaseSchedule : public IPresetDatabaseDriver {
public:
    static constexpr int kTimers = 2;

    explicit PresetDatabaseSchedule(JuceNorvakLib::IPresetManager& manager);
    ~PresetDatabaseSchedule() override;
    PresetDatabaseSchedule(const PresetDatabaseSchedule&) = delete;
    PresetDatabaseSchedule& operator=(const PresetDatabaseSchedule&) = delete;

    // The factory the module installs: opens the controller's database.
    static std::unique_ptr<IPresetDatabaseDriver> Open(BaseController& controller);

    void Tick(bool pollLoader) override;
    // Whether a timer of the database controller is waited for.
    bool Waiting() const;

private:
    using Clock = std::chrono::steady_clock;

    // A timer of the database controller started, restarted or stopped.
    void Restart(int id);
    void RunDue(bool pollLoader);
    JuceNorvakLib::PresetBrowserController* Browser() const;

    JuceNorvakLib::IPresetManager& manager;
    std::array<std::optional<Clock::time_point>, kTimers> due;
    bool failed = false; // a failure is logged once
};

} // namespace WrapperLib
} // namespace Norvak
