/*
 * Opens a controller's preset database and keeps, for each timer of its database controller, the
 * moment it is next due. The constructor subscribes to the timers' changes, and each report
 * reaches Restart, which reads the interval and sets or clears the deadline. Tick compares the
 * deadlines with a steady clock, moves a passed one on, calls that timer back and then polls the
 * preset loader when asked. The subscription refers to this object, so the destructor ends it.
 */
#include "editor/PresetDatabaseSchedule.h"

#include "BundledPresets.h"
#include "InitialPreset.h"
#include "Log.h"
#include "Preset/PresetFolders.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "Resources.h"
#include "platform/Platform.h"
#include "vst3/BaseController.h"

#include <algorithm>
#include <exception>

namespace Norvak {
namespace WrapperLib {

bool OpenPresetDatabase(BaseController& controller)
{
    JuceNorvakLib::IPresetManager* manager = controller.PresetManager();
    if (manager == nullptr) return false;
    // Only the building of the database is skipped on a repeated call; the hand-over to the
    // controller below runs each time.
    if (manager->FindPresetBrowserController() == nullptr) {
        try {
            const std::string presets = JuceNorvakLib::GetPresetsFolder();
            std::string resources;
            // Finding no bundled presets is no failure: the database then opens over the presets
            // folder as it stands.
            if (Resources::GetInstance()->FindFile(kBundledPresetsFolder, resources, false))
                InstallBundledPresets(resources + kBundledPresetsFolder, presets);
            JuceNorvakLib::PresetBrowserOptions options;
            options.productFolder = kProductPresetFolder;
            const std::string userFolder = plat::GetKnownFolder(plat::KnownFolder::UserData) + "/Norvak/User";
            // The playlist file is named after the product inside the per-user folder, and the
            // option stays at its default when that folder cannot be made.
            if (plat::MakeDirectories(userFolder))
                options.playlistFile = userFolder + "/" + controller.ProductName() + ".playlist.xml";
            manager->SetRoot(presets);
            manager->SetPresetBrowserController(std::make_unique<JuceNorvakLib::PresetBrowserController>(
                presets + "/db.db3", manager, std::vector<std::string>{kProductPresetFolder}, options));
        } catch (const std::exception& e) {
            CLog::Log("preset", CLog::eError, "The preset database could not be opened: ", e.what());
            return false;
        }
    }
    // The hardware controller's encoders and buttons and MIDI program changes browse this database.
    controller.SetHardwareBrowser(
        dynamic_cast<JuceNorvakLib::PresetBrowserController*>(manager->FindPresetBrowserController()));
    return true;
}

PresetDatabaseSchedule::PresetDatabaseSchedule(JuceNorvakLib::IPresetManager& manager) : manager(manager)
{
    JuceNorvakLib::PresetBrowserController* browser = Browser();
    if (browser == nullptr) return;
    browser->SetTimerListener([this](int id) { Restart(id); });
    // A timer started before the listener was set has reported to nobody, so the current intervals
    // are read once here.
    for (int id = 0; id < kTimers; ++id) Restart(id);
}

PresetDatabaseSchedule::~PresetDatabaseSchedule()
{
    // The listener holds a plain pointer to this object and would be called on a dead one if it
    // stayed. The manager is used here too, so it must outlive the schedule.
    if (JuceNorvakLib::PresetBrowserController* browser = Browser()) browser->SetTimerListener(nullptr);
}

std::unique_ptr<IPresetDatabaseDriver> PresetDatabaseSchedule::Open(BaseController& controller)
{
    if (!OpenPresetDatabase(controller)) return nullptr;
    return std::make_unique<PresetDatabaseSchedule>(*controller.PresetManager());
}

JuceNorvakLib::PresetBrowserController* PresetDatabaseSchedule::Browser() const
{
    // Looked up afresh at each use; null when the manager has no browser or one of another type,
    // which the callers check.
    return dynamic_cast<JuceNorvakLib::PresetBrowserController*>(manager.FindPresetBrowserController());
}

bool PresetDatabaseSchedule::Waiting() const
{
    return std::any_of(due.begin(), due.end(), [](const auto& at) { return at.has_value(); });
}

void PresetDatabaseSchedule::Restart(int id)
{
    JuceNorvakLib::PresetBrowserController* browser = Browser();
    if (browser == nullptr || id < 0 || id >= kTimers) return;
    // An interval of zero or less stands for a stopped timer and clears its deadline.
    const int interval = browser->getTimerInterval(id);
    if (interval > 0)
        due[static_cast<size_t>(id)] = Clock::now() + std::chrono::milliseconds(interval);
    else
        due[static_cast<size_t>(id)].reset();
}

void PresetDatabaseSchedule::Tick(bool pollLoader)
{
    // Called from the host's run loop: nothing it throws goes back there.
    try {
        RunDue(pollLoader);
    } catch (const std::exception& e) {
        if (!failed) CLog::Log("preset", CLog::eError, "The preset database's tick failed: ", e.what());
        failed = true;
    } catch (...) {
        if (!failed) CLog::Log("preset", CLog::eError, "The preset database's tick failed");
        failed = true;
    }
}

void PresetDatabaseSchedule::RunDue(bool pollLoader)
{
    // With no deadline set, the browser lookup and its cast are skipped.
    if (Waiting()) {
        if (JuceNorvakLib::PresetBrowserController* browser = Browser()) {
            for (int id = 0; id < kTimers; ++id) {
                std::optional<Clock::time_point>& at = due[static_cast<size_t>(id)];
                // The clock is read again for each timer, since the callback before it may have
                // taken time or moved this deadline.
                const Clock::time_point now = Clock::now();
                if (!at || *at > now) continue;
                // A timer that goes on runs again one interval later, unless its
                // callback restarts or stops it.
                const int interval = browser->getTimerInterval(id);
                // The new deadline is set before the callback, so a Restart from inside it has the
                // last word, and a callback that throws is not due again at once. It counts from
                // now: a 50 ms timer due at 1000 and served at 1030 is next due at 1080, and
                // missed periods are not made up.
                if (interval > 0)
                    at = now + std::chrono::milliseconds(interval);
                else
                    at.reset();
                browser->timerCallback(id);
            }
        }
    }
    if (!pollLoader) return;
    JuceNorvakLib::PresetLoader& loader = manager.GetPresetLoader();
    if (loader.HoldsPreset()) loader.Poll();
}

} // namespace WrapperLib
} // namespace Norvak
