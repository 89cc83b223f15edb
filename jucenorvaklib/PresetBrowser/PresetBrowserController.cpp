// Construction, the update decision, the two timers, the view modes and the rows.
#include "PresetBrowser/PresetBrowserController.h"

#include <chrono>

#include <boost/filesystem.hpp>

#include "Log.h"
#include "NumberText.h"
#include "Preset/InstrumentCatalogue.h"
#include "PresetBrowser/PresetVocabulary.h"

namespace Norvak {
namespace JuceNorvakLib {

// The update lock decides the role of this instance. With the lock it starts the task at once; if
// another holds it, or the attempt fails, it only watches. mUpdatePending is true either way, so
// timer 0 keeps reading the lock row until it is released or stale.
PresetBrowserController::PresetBrowserController(const std::string& databasePath, IPresetManager* owner,
    const std::vector<std::string>& instrumentNames, PresetBrowserOptions options)
    : mOwner(owner), mOptions(std::move(options)), mInstrumentNames(instrumentNames), mDatabasePath(databasePath)
{
    // The index is settled first, because the folder's default below is the display name of that
    // index.
    if (mOptions.currentInstrument < 0)
        mOptions.currentInstrument = static_cast<int>(GetCurrentInstrumentIndex());
    if (mOptions.productFolder.empty())
        mOptions.productFolder = GetInstrumentDisplayName(static_cast<unsigned>(mOptions.currentInstrument));
    mDatabase = std::make_unique<Database>(databasePath, mOptions.libraryCandidates);
    mStore = std::make_unique<PresetStore>(*mDatabase, mOptions.clock);
    mInstrumentKeys = mStore->OpenDatabase(instrumentNames);
    mCurrentInstrument = mOptions.currentInstrument;

    std::string value = "1";
    uint64_t timestamp = 0;
    bool taken = false;
    const int rc = mStore->AcquireUpdateLock(value, timestamp, taken);
    mUpdatePending = true;
    if (rc != 0 || !taken) {
        startTimer(0, kWatchIntervalMs);
        return;
    }
    StartUpdateTask();
}

PresetBrowserController::~PresetBrowserController()
{
    // Dropped first, so that the stopTimer calls below notify nobody.
    mTimerListener = nullptr;
    stopTimer(0);
    stopTimer(1);
    // A std::thread that is still joinable when destroyed ends the process. The cancel flag is set
    // before the join, and CollectUpdateTask reads it to replay queued edits without refreshing
    // lists or starting timer 0 again.
    if (mUpdateThread.joinable()) {
        mCancelUpdate = true;
        mUpdateThread.join();
        CollectUpdateTask();
    }
    if (mDatabase->IsLoaded() && (mPlaylistsTrusted || mPlaylistsChanged))
        SavePlaylistFile();
}

// ---- timers

int PresetBrowserController::getTimerInterval(int timerId) const
{
    const auto it = mTimers.find(timerId);
    return it == mTimers.end() ? 0 : it->second;
}

void PresetBrowserController::startTimer(int timerId, int intervalMs)
{
    mTimers[timerId] = intervalMs;
    if (mTimerListener)
        mTimerListener(timerId);
}

void PresetBrowserController::stopTimer(int timerId)
{
    // erase returns 0 for a timer that is not running, so the listener hears only of real stops.
    if (mTimers.erase(timerId) != 0 && mTimerListener)
        mTimerListener(timerId);
}

void PresetBrowserController::timerCallback(int timerId)
{
    // Timer 1 fires once per start: it stops itself even when there was no row to load.
    if (timerId == 1) {
        const int row = ConsumePendingRow();
        if (mBrowser != nullptr && row != -1) {
            mBrowser->SelectRow(row);
            mBrowser->ClearResultHighlight();
        }
        stopTimer(1);
        return;
    }
    if (timerId != 0)
        return;
    // The finished flag is tested before the join so that the user interface does not block on a
    // running task. Joining also makes IsUpdateRunning false, and CollectUpdateTask puts timer 0
    // back to the slow interval.
    if (mUpdateThread.joinable() && mUpdateFinished) {
        mUpdateThread.join();
        CollectUpdateTask();
        return;
    }
    // exchange reads and clears in one step: a commit that sets the flag during the refresh is
    // kept for the next tick.
    if (mPresetsChanged.exchange(false)) {
        RefreshResultList();
        if (mBrowser != nullptr)
            mBrowser->UpdateView(true, true);
        return;
    }
    if (mUpdateThread.joinable())
        return;
    std::string counter;
    uint64_t timestamp = 0;
    const bool counterRead = mStore->GetStatus(kStatusUpdateCounter, counter, timestamp) == 0;
    // A failed read does not count as a change.
    const bool changed = counterRead && counter != mLastUpdateCounter;
    std::string lock;
    uint64_t lockTime = 0;
    const bool lockRead = mUpdatePending && mStore->GetStatus(kStatusUpdateLock, lock, lockTime) == 0;
    const bool released = lockRead && lock == "0";
    if (changed || released) {
        // If the lock was released but the counter could not be read, the empty text makes the
        // next successful read of a non-empty counter refresh the list once more.
        mLastUpdateCounter = counterRead ? counter : "";
        RefreshResultList();
        if (mBrowser != nullptr)
            mBrowser->UpdateView(true, true);
        if (released)
            mUpdatePending = false;
        return;
    }
    // The instance that held the lock is gone: take the refill over.
    const int64_t age = mStore->Now() - static_cast<int64_t>(lockTime);
    // With a limit of 120 s and Now() at 1000, a lock time of 950 gives age 50 and is left alone,
    // while 870 gives 130 and is stale. A lock time of 1130 gives -130 and is stale too, which
    // covers a clock that was set back. Without lockRead, lockTime could still be 0 and look very
    // old.
    if (lockRead && lock != "0" && (age > kStaleLockSeconds || age < -kStaleLockSeconds)) {
        std::string value = "1";
        bool taken = false;
        if (mStore->AcquireUpdateLock(value, timestamp, taken) == 0 && taken) {
            CLog::Log("database", CLog::eWarning, "The preset database update of another instance went stale; "
                                                  "this instance takes it over");
            StartUpdateTask();
        }
    }
}

// Call it only with the lock taken and no joinable mUpdateThread, since assigning over a joinable
// std::thread ends the process. The flag and the lock time are set before the thread starts: a
// finished flag left from an earlier run would make timer 0 join a task still at work.
void PresetBrowserController::StartUpdateTask()
{
    mUpdateFinished = false;
    mUpdatePending = true;
    mUpdateLockWritten = mStore->Now(); // the lock was just taken
    mUpdateThread = std::thread([this] { RunUpdateTask(); });
    startTimer(0, kUpdatePollMs);
}

void PresetBrowserController::RunUpdateTask()
{
    // An exception leaving a thread function would end the process. A std::exception is logged
    // instead, and control still reaches the finished flag, so the task is collected after a
    // failure too. The task's store and database are destroyed at the end of this block, before
    // that flag is set.
    try {
        Database database(mDatabasePath, mOptions.libraryCandidates);
        database.SetBusyTimeout(5000);
        PresetStore store(database, mOptions.clock);
        UpdateDatabase(store);
    } catch (const std::exception& e) {
        CLog::Log("database", CLog::eError, "Error during populateDatabase : ", e.what());
    }
    mUpdateFinished = true;
}

// Runs on the user-interface thread after the join, so the task can no longer change anything it
// reads.
void PresetBrowserController::CollectUpdateTask()
{
    mUpdatePending = false;
    mPresetsChanged = false;
    if (mPlaylistFileGood)
        mPlaylistsTrusted = true;
    // Playlist edits made while the task cleaned and reloaded the playlists.
    std::vector<std::function<void()>> edits;
    // Swapping empties the member first, so a replayed edit that touched it could not disturb the
    // loop.
    edits.swap(mPlaylistEditsDuringUpdate);
    for (auto& edit : edits)
        edit();
    // When cancelled, saving is left to the destructor, which makes its own check after this call.
    if (!edits.empty() || mPlaylistsTrusted)
        if (mDatabase->IsLoaded() && !mCancelUpdate)
            SavePlaylistFile();
    if (mCancelUpdate)
        return;
    RefreshResultList();
    if (mBrowser != nullptr)
        mBrowser->UpdateView(true, true);
    startTimer(0, kWatchIntervalMs);
}

void PresetBrowserController::WaitForUpdate()
{
    if (!mUpdateThread.joinable())
        return;
    // The task waits between folders until the list has shown the last one.
    while (!mUpdateFinished) {
        // This takes the place of timer 0, which cannot fire while this loop holds the thread.
        if (mPresetsChanged.exchange(false))
            RefreshResultList();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    mUpdateThread.join();
    CollectUpdateTask();
}

// Accepts both separators and drops repeated ones: "/a/b//db.db3" is cut to "/a/b/" and then to
// "/a/b". The size check keeps a lone "/" from being emptied. A path without a separator gives "".
std::string PresetBrowserController::GetDatabaseFolder() const
{
    const std::size_t slash = mDatabasePath.find_last_of("/\\");
    if (slash == std::string::npos)
        return "";
    std::string folder = mDatabasePath.substr(0, slash);
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

// ---- view state

void PresetBrowserController::SetInstrumentCategory(int category)
{
    // The cast turns a negative category into a large number, so one comparison admits just 0 to
    // 4.
    if (static_cast<unsigned>(category) > 4 || category == mCategory)
        return;
    // The packs and playlists panels are not in this list and keep their selection.
    for (FilterListModel* panel : {mVariationPanel, mTypesPanel, mCharacteristicsPanel, mSynthVariationPanel})
        if (panel != nullptr)
            panel->ClearSelection();
    mCategory = category;
    RefreshResultList();
    SetPlaylistMode(false);
}

void PresetBrowserController::SwitchCategory(int category)
{
    // With a browser the change goes out through the panel alone and nothing is set here, unlike
    // in SwitchExcludeMulti.
    if (mBrowser != nullptr)
        mBrowser->EmitCategory(category);
    else
        SetInstrumentCategory(category);
}

void PresetBrowserController::SwitchExcludeMulti(int part)
{
    // The panel tells what its description connects to its signal; the part is set
    // here in any case, as a description need connect nothing back to it.
    if (mBrowser != nullptr)
        mBrowser->EmitExcludeMulti(part);
    SetExcludeMultiInstrument(part);
}

void PresetBrowserController::SetExcludeMultiInstrument(int on)
{
    // SwitchExcludeMulti may get here twice, through the panel's signal and by its own call; the
    // second call ends here.
    if (on == mExcludeMultiInstrument)
        return;
    mExcludeMultiInstrument = on;
    // Category 4 is left while a part is chosen and restored afterwards. From category 4, part 2
    // asks for category 0 and sets the flag, part 3 then changes neither, and part 0 asks for
    // category 4 again.
    if (on != 0 && mCategory == 4) {
        mRestoreMultiCategory = true;
        SwitchCategory(0);
    } else if (on == 0 && mRestoreMultiCategory) {
        mRestoreMultiCategory = false;
        SwitchCategory(4);
    }
    if (mBrowser != nullptr)
        mBrowser->UpdateView(true, true);
}

void PresetBrowserController::SetPlaylistMode(bool on)
{
    mPlaylistMode = on;
    if (on) {
        SwitchCategory(0);
        SwitchExcludeMulti(0);
    }
    if (mBrowser != nullptr)
        mBrowser->UpdateView(true, true);
    else
        ReapplyFilters();
}

void PresetBrowserController::GetNamesInUse(std::vector<std::string>& out, const std::string& table, int mode,
    int instrument, const std::string& column, const std::string& filterColumn, const std::string& filterValue)
{
    // Table and column names cannot be bound as SQL parameters and go into the text, so only these
    // pairs and two filter columns are accepted. Values are bound. A refused call leaves `out`
    // untouched.
    static const std::map<std::string, std::string> links = {
        {"Packs", "pack"}, {"Types", "type"}, {"Sound_Designers", "sound_designer"}};
    const auto link = links.find(table);
    if (link == links.end() || link->second != column ||
        (!filterColumn.empty() && filterColumn != "factory" && filterColumn != "name")) {
        CLog::Log("database", CLog::eError, "GetNamesInUse: unknown table or column ", table, ".", column);
        return;
    }
    SqlFragment where;
    if (mode != kAnyMode)
        AppendClause(where, {" pi.mode =?", {int64_t(mode)}});
    if (instrument != kAllInstruments)
        AppendClause(where, {" pi.instrument_key =?", {int64_t(instrument)}});
    if (!filterColumn.empty() && !filterValue.empty())
        AppendClause(where, {"t." + filterColumn + " = ?", {filterValue}});
    // The join adds nothing to the result but drops presets whose instrument_key has no row in
    // Instruments.
    const std::string joins =
        instrument != kAllInstruments ? " INNER JOIN Instruments i ON i.key_id = pi.instrument_key " : "";
    mDatabase->execute("SELECT DISTINCT(t.name) FROM " + table + " t  INNER JOIN Preset_Id pi ON pi." + column +
            " = t.key_id " + joins + where.text + " ORDER BY LOWER(t.name) ASC",
        where.params, StringListCallback, &out);
}

// ---- rows

void PresetBrowserController::ClearResultRows()
{
    // A pending index means a place in the list being cleared, so it goes too; mSelectedRow stays.
    mResultRows.clear();
    mPendingRow = -1;
}

std::string PresetBrowserController::GetRowNameAndMarkPending(int index)
{
    // An index out of range returns "" and leaves an earlier pending row in place. A valid one is
    // only marked here; ConsumePendingRow makes it current.
    if (index < 0 || static_cast<std::size_t>(index) >= mResultRows.size())
        return "";
    mPendingRow = index;
    return mResultRows[static_cast<std::size_t>(index)].id.name;
}

void PresetBrowserController::SelectRowAsCurrent(const ResultRow& row, const std::string& path, int index)
{
    // A path outside the presets folder changes nothing, so the preset, path and row of the
    // selection stay in step.
    if (InsidePresetsFolder(path).empty())
        return;
    mCurrentPreset = row.id;
    mSelectedPath = path;
    mSelectedRow = index;
    mPendingRow = -1;
}

int PresetBrowserController::ConsumePendingRow()
{
    // Nothing pending returns the selected row, itself -1 when there is none; a pending index
    // beyond the list returns -1.
    if (mPendingRow == -1)
        return mSelectedRow;
    if (mPendingRow < 0 || static_cast<std::size_t>(mPendingRow) >= mResultRows.size()) {
        mPendingRow = -1;
        return -1;
    }
    // Copied because SelectRowAsCurrent resets mPendingRow.
    const int index = mPendingRow;
    const ResultRow row = mResultRows[static_cast<std::size_t>(index)];
    // A row with instrumentId 0 does not become current, yet its index is still returned.
    if (row.id.instrumentId != 0)
        SelectRowAsCurrent(row, row.path, index);
    // Needed here as well, since SelectRowAsCurrent may be skipped or return early.
    mPendingRow = -1;
    return index;
}

void PresetBrowserController::AddPresetToDatabase(const PresetDataId& id, const std::string& path)
{
    // The row is written before the counter moves, so an instance that sees the new count can find
    // the row.
    AddPresetToDatabase(id, path, 0, true);
    TellOtherInstances();
}

void PresetBrowserController::TellOtherInstances()
{
    // With "7" last seen, a step from "7" to "8" is this instance's own and "8" is noted. A step
    // from "8" to "9" means another instance raised it in between; "7" stays and the next idle
    // tick of timer 0 refreshes.
    std::string before, after;
    // This instance lists its own change already; a count that moved since it last
    // looked is another instance's, which its timer still shows.
    if (mStore->IncrementUpdateCounter(&before, &after) && before == mLastUpdateCounter)
        mLastUpdateCounter = after;
}

// Leaves the update counter alone, so telling other instances is up to the caller.
int64_t PresetBrowserController::AddPresetToDatabase(const PresetDataId& id, const std::string& path, uint64_t time,
    bool ownTransaction)
{
    return mStore->AddPresetToDatabase(id, path, time, ownTransaction);
}

} // namespace JuceNorvakLib
} // namespace Norvak
