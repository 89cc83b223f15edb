/*
 * Opens a controller's preset database and then runs the database controller's timers by hand from
 * Tick. Open hands back a driver only when the database opened, so the driver can hold the preset
 * manager by reference. RunDue measures the time since the previous tick, adds it to a counter per
 * timer and calls back a timer whose counter has reached its interval. The preset loader is polled
 * at the end of the same pass.
 */
#include "editor/PresetDatabaseDriver.h"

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
    // A manager that already has a browser keeps it: a second call installs nothing and only hands
    // the browser over again.
    if (manager->FindPresetBrowserController() == nullptr) {
        try {
            const std::string presets = JuceNorvakLib::GetPresetsFolder();
            std::string resources;
            // Without a bundled folder the installation is skipped and the database still opens
            // over whatever the presets folder holds.
            if (Resources::GetInstance()->FindFile(kBundledPresetsFolder, resources, false))
                InstallBundledPresets(resources + kBundledPresetsFolder, presets);
            JuceNorvakLib::PresetBrowserOptions options;
            options.productFolder = kProductPresetFolder;
            const std::string userFolder = plat::GetKnownFolder(plat::KnownFolder::UserData) + "/Norvak/User";
            // When the folder cannot be made, the playlist option keeps its default and the
            // opening goes on.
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

std::unique_ptr<IPresetDatabaseDriver> PresetDatabaseDriver::Open(BaseController& controller)
{
    if (!OpenPresetDatabase(controller)) return nullptr;
    return std::make_unique<PresetDatabaseDriver>(*controller.PresetManager());
}

void PresetDatabaseDriver::Tick()
{
    // Called from the host's run loop: nothing it throws goes back there.
    try {
        RunDue();
    } catch (const std::exception& e) {
        if (!failed) CLog::Log("preset", CLog::eError, "The preset database's tick failed: ", e.what());
        failed = true;
    } catch (...) {
        if (!failed) CLog::Log("preset", CLog::eError, "The preset database's tick failed");
        failed = true;
    }
}

void PresetDatabaseDriver::RunDue()
{
    const Clock::time_point now = Clock::now();
    // The first tick has no predecessor and counts as 0 ms. A pause of 5000 ms is cut to 100 by
    // the clamp below.
    const auto since = last ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *last).count() : 0;
    const int step = static_cast<int>(std::clamp<decltype(since)>(since, 0, kMaxStepMs));
    last = now;
    if (auto* browser = dynamic_cast<JuceNorvakLib::PresetBrowserController*>(manager.FindPresetBrowserController())) {
        for (int id = 0; id < static_cast<int>(elapsed.size()); ++id) {
            int& counted = elapsed[static_cast<size_t>(id)];
            const int interval = browser->getTimerInterval(id);
            if (interval <= 0) {
                // A stopped timer loses its count, so a later start waits its full interval.
                counted = 0;
                continue;
            }
            // With ticks 20 ms apart and an interval of 50, the count goes 20, 40, 60 and fires on
            // the third tick; the 10 left over are dropped.
            counted += step;
            if (counted < interval) continue;
            counted = 0;
            browser->timerCallback(id);
        }
    }
    JuceNorvakLib::PresetLoader& loader = manager.GetPresetLoader();
    if (loader.HoldsPreset()) loader.Poll();
}

} // namespace WrapperLib
} // namespace Norvak
