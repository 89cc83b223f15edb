// The preset browser's core, without any display: one per plug-in instance. It owns
// the preset database connection of the user-interface thread and the state the
// browser shows (result rows, filters and sorting, the current preset, view modes),
// keeps the database in step with the preset files through a background update task,
// and answers the browser GUI, the preset manager and the hardware controller.
//
// Threads: every operation runs on the user-interface thread. The update task runs
// on a thread of its own with its own connection to the same file (write-ahead log),
// so the browser's queries and writes never share a transaction with it. The two
// threads meet only in the atomics mPresetsChanged and mCancelUpdate and in the
// task's completion, which timer 0 polls (100 ms while the own task runs, 5000 ms
// otherwise). Timer 1 loads the row that hardware browsing settled on.
//
// Instances sharing "db.db3" coordinate through its Status rows: the one that takes
// the "DBUpdate" lock refills the database; the others refresh when "UpdateCounter"
// changes and take the lock over once it goes stale (120 s).
//
// Timers are kept as intervals; the editor's timer (or a test) calls timerCallback.
#pragma once

#include <atomic>
#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Preset/IPresetLookups.h"
#include "Preset/IPresetManager.h"
#include "Preset/PresetData.h"
#include "Preset/PresetRecords.h"
#include "PresetBrowser/BrowserPanels.h"
#include "PresetBrowser/Database.h"
#include "PresetBrowser/PresetStore.h"
#include "plugin/HardwareServices.h"
#include "xml_tools.h"

namespace Norvak {
namespace JuceNorvakLib {

// "User": the folder of the playlist file and of local presets.
std::wstring GetUserFolderName();
// A new last child of `parent` with the attributes "idx" and `attribute`.
xml_tools::Node* AddIndexedElement(xml_tools::Document* document, xml_tools::Node* parent, const std::string& name,
    const std::string& index, const std::string& attribute, const std::string& value);

struct ResultRow {
    PresetDataId id;
    int32_t key = 0;
    std::string path;
    bool featured = false;
};

struct SFilterQuery {
    std::string searchText;
    bool favoritesOnly = false;
    int instrumentScope = 2;
    int sortColumn = 1;
    bool sortDescending = false;
    int secondSortColumn = 0;
    bool secondSortDescending = false;
    int playlistIndex = -1;
};

// The fields of the preset information panel, by index: loaded and merged for the
// selection, or edited.
struct PresetInfoFields {
    static constexpr int kFieldCount = 10;
    enum Field { kName,
        kTypeKey,
        kTypeName,
        kPackKey,
        kPackName,
        kSoundDesigner,
        kInstrument,
        kFavorite,
        kPath,
        kComment };
    std::string texts[kFieldCount];
    std::string variationKey;
    std::vector<std::string> selectedKeys;
    bool factory = false;
    // After a load: the selection disagrees on the field. In edits: leave it.
    std::bitset<kFieldCount> mixed;
};

struct PresetBrowserOptions {
    // Library files tried for SQLite (Database::DefaultLibraryCandidates()).
    std::vector<std::string> libraryCandidates = Database::DefaultLibraryCandidates();
    Clock clock = SystemSeconds;
    // The playlist file, master copy of the playlists; empty: none.
    std::string playlistFile;
    int currentInstrument = -1; // -1: the running product's catalogue row
    // The product's folder below the presets root; empty: its catalogue display name.
    std::string productFolder;
    // Test seam: called on the update task after each commit of preset rows.
    std::function<void()> rowsCommitted;
};

class PresetBrowserController : public IPresetBrowserController,
                                public IPresetLookups,
                                public WrapperLib::IHardwareBrowser {
public:
    static constexpr int kWatchIntervalMs = 5000;
    static constexpr int kUpdatePollMs = 100;
    static constexpr int kBrowseLoadDelayMs = 1000;
    static constexpr int kRowsPerCommit = 31;
    static constexpr int kLockRefreshSeconds = kStaleLockSeconds / 4;

    PresetBrowserController(const std::string& databasePath, IPresetManager* owner,
        const std::vector<std::string>& instrumentNames, PresetBrowserOptions options = {});
    ~PresetBrowserController() override;
    PresetBrowserController(const PresetBrowserController&) = delete;
    PresetBrowserController& operator=(const PresetBrowserController&) = delete;

    // ---- timers (kept as intervals, 0 = stopped)
    virtual void timerCallback(int timerId);
    int getTimerInterval(int timerId) const;
    void startTimer(int timerId, int intervalMs);
    void stopTimer(int timerId);
    // Told of each start, restart and stop of a timer (its id), so that whoever
    // runs the timers can sleep until the next one is due.
    void SetTimerListener(std::function<void(int timerId)> listener) { mTimerListener = std::move(listener); }

    // ---- update coordination
    bool IsUpdateRunning() const { return mUpdateThread.joinable(); }
    bool IsUpdatePending() const { return mUpdatePending; }
    // Waits for the own update task and collects it as timer 0 would (tests, tools).
    void WaitForUpdate();
    std::string GetDatabaseFolder() const;
    Database& GetDatabase() { return *mDatabase; }
    PresetStore& Store() { return *mStore; }
    const std::vector<std::string>& GetInstrumentKeys() const { return mInstrumentKeys; }
    // The update body, run by the task on its own connection.
    void UpdateDatabase(PresetStore& store);
    // Last update's scan counts (benchmarks and tests).
    struct UpdateStats {
        int inserted = 0;
        int updated = 0;
        int commits = 0;
    };
    UpdateStats GetLastUpdateStats() const { return mLastStats; }

    // ---- view state
    void SetInstrumentCategory(int category);
    void SetExcludeMultiInstrument(int on);
    virtual void SetPlaylistMode(bool on);
    int GetCategory() const { return mCategory; }
    // Hot-swap: a single preset chosen in the browser replaces only the child on this
    // slot of the current multi (0: off).
    void SetHotswapSlot(int slot) { mHotswapSlot = slot; }
    int GetHotswapSlot() const { return mHotswapSlot; }
    bool IsPlaylistMode() const { return mPlaylistMode; }
    void SetSoundDesignMode(bool on) { mSoundDesignMode = on; }
    bool IsSoundDesignMode() const { return mSoundDesignMode; }
    void GetNamesInUse(std::vector<std::string>& out, const std::string& table, int mode, int instrument,
        const std::string& column, const std::string& filterColumn, const std::string& filterValue);

    // ---- panels (registered by the browser GUI, not owned)
    void SetBrowser(IBrowserPanel* browser) { mBrowser = browser; }
    IBrowserPanel* GetBrowser() const { return mBrowser; }
    // The browser panel and its lists are going: forget them all.
    void DetachBrowser()
    {
        mBrowser = nullptr;
        mExtraBrowseItems.clear(); // their buttons go with the panel
        SetPanels(nullptr, nullptr, nullptr, nullptr, nullptr);
        mPlaylistsPanel = nullptr;
    }
    void SetPanels(FilterListModel* packs, FilterListModel* types, FilterListModel* characteristics,
        FilterListModel* variations, FilterListModel* synthVariations);
    void SetPlaylistsPanel(FilterListModel* panel);
    // A list widget going away: the controller forgets it wherever it is registered.
    void DetachPanel(const FilterListModel* panel)
    {
        for (FilterListModel** p : {&mPacksPanel, &mTypesPanel, &mCharacteristicsPanel, &mPlaylistsPanel,
                 &mVariationPanel, &mSynthVariationPanel})
            if (*p == panel)
                *p = nullptr;
    }

    // ---- rows
    const std::vector<ResultRow>& GetResultRows() const { return mResultRows; }
    std::vector<PresetDataId> GetResultPresetIds() const override;
    void ClearResultRows();
    void AppendResultRow(const ResultRow& row) { mResultRows.push_back(row); }
    std::string GetRowNameAndMarkPending(int index);
    void SelectRowAsCurrent(const ResultRow& row, const std::string& path, int index);
    int ConsumePendingRow();
    const PresetDataId& GetCurrentPreset() const { return mCurrentPreset; }
    const std::string& GetSelectedPath() const { return mSelectedPath; }
    int GetSelectedRow() const { return mSelectedRow; }
    int GetPendingRow() const { return mPendingRow; }

    // ---- result list
    void filterPresetList(const std::string& searchText, bool favoritesOnly, int instrumentScope, int sortColumn,
        bool sortDescending, int secondSortColumn, bool secondSortDescending);
    void ReapplyFilters();
    void RefreshResultList() override;
    void ShowPlaylist(int playlistIndex);
    void InitResultList();
    void ClearFilters(const std::string& searchText, int sortColumn, bool sortDescending, int secondSortColumn,
        bool secondSortDescending);
    void ResetFilters();
    void UpdateFilterPanelsVisibility();
    virtual std::string GetBaseFilter() { return "(pi.hide_in_browser = 0)"; }
    const SFilterQuery& GetFilterQuery() const { return mFilterQuery; }
    static std::string BuildOrderBy(int column, bool descending, int secondColumn, bool secondDescending);

    // ---- lookups
    void GetTypeNames(std::vector<std::string>& out, int mode, const std::string& pack, int factoryScope,
        int instrument) override;
    void GetTypeNamesOfCategory(std::vector<std::string>& out, int category);
    void GetCharacteristicsOfCategory(std::vector<std::string>& out, int category);
    std::vector<PresetDataId> GetPresets(int mode, int instrument) override;
    std::vector<PresetDataId> GetPresetsOfType(int mode, const std::string& pack, int factoryScope,
        const std::string& type, int instrument) override;
    PresetDataId GetPresetDataId(const SqlFragment& condition);
    PresetDataId GetPresetDataIdByKey(int64_t key);
    std::string GetPresetFilePath(const PresetDataId& id) override;
    bool PresetNameExists(const std::string& name);
    bool PackExists(const std::string& name);
    bool HasPresetNamed(const std::string& name) override { return PresetNameExists(name); }
    bool HasPackNamed(const std::string& pack) override { return PackExists(pack); }
    std::string GetFilePathByKey(const std::string& key);
    int GetVariationIndex(int64_t variationKey);
    void GetCharacteristicNamesOfPresets(const std::vector<int64_t>& keys, std::vector<std::string>& names);
    uint64_t CountPresets();
    uint64_t CountInstrumentPresets();
    void RemoveUnusedEntries(bool ownTransaction) { mStore->RemoveUnusedEntries(ownTransaction); }
    void ApplySoundDesignFilter();

    // ---- preset rows (user-interface writes, each in its own transaction)
    void AddPresetToDatabase(const PresetDataId& id, const std::string& path) override;
    int64_t AddPresetToDatabase(const PresetDataId& id, const std::string& path, uint64_t time, bool ownTransaction);
    // Tells the browsers of other instances (in this process or another) over the
    // same database that presets were saved or deleted: their timer lists them.
    void TellOtherInstances();

    // ---- playlists
    void SetPlaylist(const std::string& name, int32_t index);
    void SetPlaylistEntry(const std::string& path, int32_t playlistIndex, int32_t entryIndex);
    void DeletePlaylist(int32_t index);
    void DeleteAllPlaylists();
    void RemovePresetFromPlaylist(const std::string& path, int32_t playlistIndex);
    std::vector<std::pair<std::string, int32_t>> GetPlaylists();
    std::vector<std::pair<int32_t, std::string>> GetPlaylistsOfPreset(const std::string& path);
    std::vector<SPresetInfo> GetPlaylistEntries(int32_t playlistIndex);
    // Moves the playlist at `previousIndex` to `newIndex` (0..127, free).
    bool SetPlaylistIndex(const std::string& name, int32_t previousIndex, int32_t newIndex);
    int32_t GetNextPlaylistIndex();
    int32_t GetNextPlaylistEntryIndex(int32_t playlistIndex);
    bool SelectPlaylistByIndex(int32_t index);
    bool SelectPlaylistEntry(int32_t row);
    void CreatePlaylist(const std::string& name, int32_t index) override { SetPlaylist(name, index); }
    void AddPresetToPlaylist(const std::string& path, int32_t playlistIndex, int32_t entryIndex) override
    {
        SetPlaylistEntry(path, playlistIndex, entryIndex);
    }
    // The playlist file: read (false when missing or malformed), cleaning, loading,
    // writing.
    bool ParsePlaylistFile(std::vector<SPlaylistInfo>& out, bool& malformed);
    void CleanPlaylists(PresetStore& store, const std::vector<SPlaylistInfo>& list);
    void LoadPlaylistsIntoDatabase(PresetStore& store, const std::vector<SPlaylistInfo>& list);
    bool SavePlaylistFile();
    const std::string& GetPlaylistFile() const { return mOptions.playlistFile; }
    // The playlists with their presets (in pack "Playlist") for an export bundle.
    void CollectPlaylistsForExport(std::vector<PresetData>& presets, std::vector<SPlaylistInfo>& playlists);
    // Places imported playlists on free positions and renames imported presets whose
    // name the database knows; false (both lists emptied) without room.
    bool ImportPlaylists(std::vector<PresetData>& presets, std::vector<SPlaylistInfo>& playlists);

    // ---- favourites, selection, browsing, deletion
    void SetFavorite(const std::vector<std::string>& keys, bool favorite);
    void SelectResultRow(int row);
    int SelectNextResultRow();
    int SelectPreviousResultRow();
    int FindResultRow(const PresetDataId& id, int hint) const;
    std::string StepPreset(int32_t step);
    void BrowsePreset(int32_t step) override;
    bool DeletePreset(const std::string& key, const std::string& path);
    void DeletePresets(const std::vector<std::string>& keys);
    void DeletePresetByPath(const std::string& path);
    void DeletePackPresets(const std::string& pack, int instrument);
    void DeleteUserPack(const std::string& pack);
    std::vector<std::string> GetPackNames(int which);
    std::vector<std::string> GetPackNamesInUse(int factoryFilter, int mode, int instrument) override;

    // ---- hardware browsing
    std::string MoveSelection(int32_t step) override { return StepPreset(step); }
    void StartValidateTimer() override { startTimer(1, kBrowseLoadDelayMs); }
    std::optional<WrapperLib::FilterEntry> MoveFilterFocus(int32_t step) override;
    std::optional<WrapperLib::FilterEntry> SelectFocusedFilter(bool selected) override;
    void SetFilterColumn(int32_t column) override { mFilterColumn = column; }
    void ClearFilters() override { ResetFilters(); }
    std::optional<std::string> RefreshResults() override;
    std::optional<WrapperLib::FilterEntry> NextFilterGroup() override;
    bool SelectBank(int32_t bank) override { return SelectPlaylistByIndex(bank); }
    bool SelectProgram(int32_t program) override { return SelectPlaylistEntry(program); }
    bool SelectSlotFromHardware(int32_t button, std::string& text) override { return SelectBrowsePart(button, text); }
    int32_t GetLoadTarget() override { return mExcludeMultiInstrument; }
    BrowseItemText StepBrowseItem(int32_t step);
    BrowseItemText ToggleBrowseItem(bool pressed);
    BrowseItemText NextBrowseGroup();
    std::string LeaveBrowseItems();
    void ClearBrowseHighlights();
    std::vector<FilterListModel*> GetBrowsableFilters();
    // The clear-filter button and, when shown, the category buttons, as browse items.
    struct ExtraBrowseItem {
        IBrowseButton* button = nullptr;
        std::string label;
        std::string value;
        bool highlighted = false;
    };
    void InitExtraBrowseItems();
    std::vector<ExtraBrowseItem*> GetExtraBrowseItems();
    bool IsHardwareBrowseMode() const { return mHardwareBrowseMode; }
    // The part of a multi preset that browsing loads into (0: the whole preset).
    bool SelectBrowsePart(int part, std::string& text);
    std::string GetBrowsePartText(int part);
    int GetExcludeMultiInstrument() const { return mExcludeMultiInstrument; }

    // ---- preset information
    // Writes edited information into the preset's file, its place on disk and its
    // row. False, with nothing changed, when it cannot.
    bool updatePreset(const PresetInfoFields& fields, const std::string& key, bool updateComment,
        bool characteristicsFromDatabase);

private:
    struct BrowseItem {
        FilterListModel* list = nullptr;
        int row = -1;
        ExtraBrowseItem* extra = nullptr;
        const void* Group() const { return extra != nullptr ? static_cast<const void*>(extra->button) : list; }
    };
    void Highlight(const BrowseItem& item);
    void Unhighlight(const BrowseItem& item);
    BrowseItemText TextOf(const BrowseItem& item);
    void StartUpdateTask();
    void CollectUpdateTask();
    void RunUpdateTask();
    // The featured list: the place (from 1) of each listed file, by the path its row
    // keeps; none without a readable list.
    using FeaturedPlaces = std::map<std::string, int64_t>;
    std::optional<FeaturedPlaces> ReadFeaturedList() const;
    // New rows take their featured place in the commit that adds them, so that no
    // list shows them in another order than the one the update ends with.
    void processPresetsFiles(PresetStore& store, const std::string& folder,
        std::map<std::string, std::pair<std::string, std::string>>& map, const std::optional<FeaturedPlaces>& featured);
    void removeMissingPresets(PresetStore& store);
    // Writes the update lock again once it is kLockRefreshSeconds old, so that the
    // lock of a task that waits (for a user interface that shows nothing yet, or on
    // a long scan) never looks stale to another instance.
    void KeepUpdateLockFresh(PresetStore& store);
    void PopulateFeatured(PresetStore& store, const std::optional<FeaturedPlaces>& featured);
    void PopulateVariations(PresetStore& store);
    FilterListModel* VariationPanel() const { return mCategory == 1 ? mSynthVariationPanel : mVariationPanel; }
    bool AllPanels() const;
    SqlFragment InstrumentClause() const;
    void BuildFilterClauses(const std::string& searchText, bool favoritesOnly, int scope, SqlFragment& stream,
        SqlFragment& packs, SqlFragment& types, SqlFragment& instrument, SqlFragment& variation,
        SqlFragment& search, std::string& joinText, bool valueListsOnly);
    void FillFilterPanel(FilterListModel* panel, const SqlFragment& query);
    void SwitchCategory(int category);
    void SwitchExcludeMulti(int part);
    int32_t PlaylistKey(PresetStore& store, int32_t index);
    void AfterPlaylistChange(std::function<void()> replay);
    bool IsUnderPresetsRoot(const std::string& path) const;
    // `path` when it lies inside the presets folder (".." and links resolved, the
    // file need not exist); else empty, with one message: a path read from the
    // database names no file elsewhere to read or write.
    std::string InsidePresetsFolder(const std::string& path) const;
    std::vector<BrowseItem> CollectBrowseItems(int& current);

    IPresetManager* mOwner;
    PresetBrowserOptions mOptions;
    PresetDataId mCurrentPreset;
    int mSelectedRow = -1;
    int mPendingRow = -1;
    std::vector<ResultRow> mResultRows;
    std::vector<std::string> mInstrumentNames;
    std::vector<std::string> mInstrumentKeys;
    std::string mSelectedPath;
    std::string mDatabasePath;
    std::unique_ptr<Database> mDatabase;
    std::unique_ptr<PresetStore> mStore;

    bool mGuiAttached = false;
    int mCategory = 0;
    int mHotswapSlot = 0;
    bool mPlaylistMode = false;
    bool mHardwareBrowseMode = false;
    IBrowserPanel* mBrowser = nullptr;
    FilterListModel* mPacksPanel = nullptr;
    FilterListModel* mTypesPanel = nullptr;
    FilterListModel* mCharacteristicsPanel = nullptr;
    FilterListModel* mPlaylistsPanel = nullptr;
    FilterListModel* mVariationPanel = nullptr;
    FilterListModel* mSynthVariationPanel = nullptr;
    bool mSoundDesignMode = false;
    SFilterQuery mFilterQuery;
    int mCurrentInstrument = 0;
    int mExcludeMultiInstrument = 0;
    bool mRestoreMultiCategory = false;
    int mFilterColumn = 0;
    std::vector<ExtraBrowseItem> mExtraBrowseItems;

    std::thread mUpdateThread;
    std::atomic<bool> mUpdateFinished{false};
    std::atomic<bool> mPresetsChanged{false};
    std::atomic<bool> mCancelUpdate{false};
    int64_t mUpdateLockWritten = 0; // the task's; set before it starts
    std::string mLastUpdateCounter = "0";
    bool mUpdatePending = false;
    UpdateStats mLastStats;
    std::map<int, int> mTimers;
    std::function<void(int)> mTimerListener;

    // Playlists: whether this instance may write the playlist file, and the edits
    // made while the update task runs (replayed when it is collected).
    bool mPlaylistsTrusted = false;
    bool mPlaylistsChanged = false;
    std::atomic<bool> mPlaylistFileGood{false};
    std::vector<std::function<void()>> mPlaylistEditsDuringUpdate;
};

} // namespace JuceNorvakLib
} // namespace Norvak
