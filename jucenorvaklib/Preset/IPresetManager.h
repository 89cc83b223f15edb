// The editor's single authority over "the preset": which preset is current, whether
// it was modified since it was loaded or saved, which slot and part the user edits,
// and how presets are loaded into the parameters, saved, imported, exported and
// converted between single and multi form. Preset widgets go through it and learn of
// every change through IListener, always on the message thread.
//
// The manager moves values between presets and parameters only through the
// IPresetParamWrapper that its subclass installs. The preset database
// (IPresetBrowserController) is optional: every use tolerates its absence. How work
// reaches the message thread is given by an IMessageThread; without one, everything
// is taken to run there. Nothing here takes a lock: apart from PostNotification,
// every operation belongs to the message thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Preset/PresetBundle.h"
#include "Preset/PresetData.h"
#include "Preset/PresetLoader.h"
#include "Preset/PresetRecords.h"
#include "actions/PresetTarget.h"

namespace Norvak {
namespace JuceNorvakLib {

class IPresetManager;

// Runs work on the message thread.
class IMessageThread {
public:
    virtual ~IMessageThread() = default;
    virtual bool IsMessageThread() const = 0;
    // Queues `task` to run later on the message thread.
    virtual void Post(std::function<void()> task) = 0;
};

// What the manager uses of the preset database.
class IPresetBrowserController {
public:
    virtual ~IPresetBrowserController() = default;
    // The file of a preset known to the database; empty when unknown.
    virtual std::string GetPresetFilePath(const PresetDataId& id) = 0;
    virtual bool HasPresetNamed(const std::string& name) = 0;
    virtual bool HasPackNamed(const std::string& pack) = 0;
    // Inserts or updates the preset's row.
    virtual void AddPresetToDatabase(const PresetDataId& id, const std::string& path) = 0;
    virtual void CreatePlaylist(const std::string& name, int32_t index) = 0;
    virtual void AddPresetToPlaylist(const std::string& path, int32_t playlistIndex, int32_t entryIndex) = 0;
    virtual void RefreshResultList() = 0;
};

// The converter between presets and parameter values. Parameters are named by their
// 32-bit ids; slot 0 is the whole plug-in.
class IPresetParamWrapper {
public:
    explicit IPresetParamWrapper(IPresetManager& owner) : owner_(owner) {}
    virtual ~IPresetParamWrapper() = default;

    virtual void ResetSelection() {}
    virtual void PrepareStateTransfer() {}
    virtual void PrepareLoad(const PresetData&, int32_t /*slot*/) {}
    virtual void PrepareSave() {}
    // Sets one parameter from the preset (its default when the preset lacks it).
    virtual void ApplyParameter(const PresetData& preset, uint32_t id) = 0;
    // Stores one parameter's current value into the preset.
    virtual void FillParameter(PresetData& preset, uint32_t id) = 0;
    virtual std::string GetParameterName(uint32_t id) = 0;
    virtual uint32_t GetParameterSingleId(uint32_t id) = 0;
    // The selected parameters of a slot, in the order they are applied.
    virtual std::vector<uint32_t> GetParameterIds(int32_t slot) = 0;
    // "2.0.0.1183" for this plug-in's own row, else the row's version in decimal;
    // "0" outside the catalogue.
    virtual std::string GetInstrumentVersion(int32_t instrumentId);

    // The manager's current preset with the slot's current values.
    PresetData& GetCurrentPreset(PresetData& out, int32_t slot);
    // Applies every selected parameter of the slot (slot 0 for a single of the
    // multi-instrument product). Always true.
    bool ApplyPreset(const PresetData& preset, int32_t slot);
    std::vector<uint32_t> GetPartParameterIds(uint32_t part, int32_t slot);
    // A preset holding only the current values of one part.
    PresetData& FillPart(PresetData& out, uint32_t part, int32_t slot);
    // Gives part b the sound of part a.
    bool CopyPart(uint32_t a, uint32_t b, int32_t slot);
    // Gives part b the sound of part a (-1: 0) of the preset `id`; its defaults when
    // that preset cannot be found or read.
    bool LoadPartFromPreset(const PresetDataId& id, int32_t a, uint32_t b, int32_t slot);

protected:
    IPresetManager& owner_;
};

class IPresetManager : public IPresetTarget {
public:
    struct SPresetState {
        PresetData preset;
        bool modified = false;
    };

    class IListener {
    public:
        virtual ~IListener() = default;
        virtual void OnPresetsChanged() = 0;
        virtual void OnCurrentPresetChanged() = 0;
        virtual void OnPartChanged(const PresetDataId& /*id*/, int32_t /*slot*/, int32_t /*part*/) {}
    };

    // Notification codes.
    enum : int32_t { kPartChanged = 0,
        kCurrentPresetChanged = 1,
        kPresetsChanged = 2 };

    explicit IPresetManager(IMessageThread* messageThread = nullptr);
    ~IPresetManager() override;
    IPresetManager(const IPresetManager&) = delete;
    IPresetManager& operator=(const IPresetManager&) = delete;

    virtual bool IsSoundDesignMode() { return false; }
    bool IsPresetLoading() override { return false; }
    void SetPresetLoading(bool /*loading*/, int32_t /*slot*/) override {}
    virtual void UpdatePresetModeParam(int32_t /*slot*/) {}
    virtual void SetCurrentPreset(const PresetData& preset, int32_t slot);
    virtual bool Preload(const PresetData&, int32_t /*slot*/) { return true; }
    virtual bool Load(const PresetData& preset, int32_t slot);
    virtual bool Save(const PresetData& preset, int32_t slot, int32_t flags);
    virtual bool ConvertSingleToMulti();
    virtual bool ConvertMultiToSingle(int32_t slot);
    virtual void SetCurrentSlot(int32_t slot) { currentSlot_ = slot; }
    virtual void ConvertCurrentEditedPresetFromSingleToMulti(bool copyParts);
    virtual void ConvertCurrentEditedPresetFromMultiToSingle();
    virtual bool LoadPresetOnSlot(const PresetDataId& id, int32_t sourcePart, int32_t destinationPart);
    virtual bool GetGuiPreference(const std::string& /*name*/, float& /*value*/) { return false; }
    virtual void SetGuiPreference(const std::string& /*name*/, float /*value*/) {}
    virtual std::string GetParameterNameFromDisplayName(const std::string& text) { return text; }
    virtual void AddExtraFilesToExport(PresetData&, std::vector<FileToExport>&) {}
    virtual void ImportExtraFiles(PresetData&, std::vector<FileToImport>&) {}

    void AddListener(IListener* listener) { listeners_.insert(listener); }
    void RemoveListener(IListener* listener) { listeners_.erase(listener); }

    // Throws std::runtime_error when none was set.
    IPresetBrowserController& GetPresetBrowserController();
    IPresetBrowserController* FindPresetBrowserController() { return browser_.get(); }
    void SetPresetBrowserController(std::unique_ptr<IPresetBrowserController> controller);

    const std::string& GetRoot() const { return root_; }
    void SetRoot(const std::string& root) { root_ = root; }
    const SPresetState& GetCurrent() const { return current_; }
    int32_t GetCurrentSlot() const override { return currentSlot_; }
    bool IsInfoEditInProgress() const { return infoEditInProgress_; }
    void SetInfoEditInProgress(bool on) { infoEditInProgress_ = on; }

    PresetDataId& GetCurrentEditedPresetId();
    std::vector<PresetDataId>& GetCurrentEditedPartList();
    void SetCurrentEditedPartList(const std::vector<PresetDataId>& list);
    void SetCurrentPresetId(const PresetDataId& id, int32_t instrument);
    void RenameSlotPreset(const std::string& name, int32_t slot);
    void RenamePart(const std::string& name, int32_t slot, int32_t part);
    void OnParameterEdited(int32_t slot, int32_t part);
    void SetModifiedOnSlot(int32_t slot);
    // The current preset's file is gone: its values stay, under no name and no
    // pack (its instrument and mode kept), and the toolbar hears of it.
    void ForgetCurrentPresetFile();
    std::string GetModifiedMarker() const { return current_.modified ? "*" : ""; }

    void NotifyPartChanged(const PresetDataId& id, int32_t slot, int32_t part);
    void NotifyCurrentPresetChanged();
    // Runs the notification at once on the message thread, else posts it there.
    void PostNotification(int32_t code);
    // The loader of a preset chosen in the editor (read, preloaded, then loaded).
    PresetLoader& GetPresetLoader() { return loader_; }

    // Throws CException when no wrapper is installed.
    void CheckPresetParamWrapper() const override;
    bool CopyPart(uint32_t source, uint32_t destination) override;
    bool ResetPartParameters(uint32_t part);
    PresetData ExtractPartPreset(const PresetDataId& id, uint32_t part);
    void StampVersions(PresetData& preset);
    bool SavePresetFileAndUpdatePresetList(const PresetData& preset, int32_t slot);
    // Saves imported presets as user presets (renamed when the database knows them)
    // and enters the playlists. Playlist entries must lie inside the root folder.
    void AddPresetsToDataBase(std::vector<PresetData>& presets, const SPlaylists& playlists);
    bool ExportPresets(const std::string& path, std::vector<PresetData>& presets, const SPlaylists& playlists);
    std::string MakeUniquePresetName(const std::string& name);
    std::string MakeUniquePackName(const std::string& name);
    bool IsPresetInDatabase(const PresetDataId& id);
    bool ReadPresetOfId(const PresetDataId& id, PresetData& preset);

    // The text before the last "_" when what follows it starts with a decimal
    // integer; else the name unchanged.
    static std::string StripNumberSuffix(const std::string& name);
    // The number of parts of a multi of the instrument.
    static uint32_t GetPartCount(int32_t instrumentId);

protected:
    SPresetState& Current() { return current_; }
    void SetModified(bool modified) { current_.modified = modified; }
    // Runs `task` at once on the message thread, else posts it there; a posted task
    // is dropped when the manager is gone before it runs.
    void RunOnMessageThread(std::function<void()> task);

    std::unique_ptr<IPresetParamWrapper> mPresetParamWrapper;

private:
    void Deliver(int32_t code);
    std::string MakeUnique(const std::string& name, bool (IPresetBrowserController::*known)(const std::string&));

    std::set<IListener*> listeners_;
    IMessageThread* messageThread_;
    std::shared_ptr<IPresetManager*> alive_; // posted notifications hold it weakly
    std::string root_ = "./";
    std::unique_ptr<IPresetBrowserController> browser_;
    PresetLoader loader_{*this};
    SPresetState current_;
    int32_t currentSlot_ = 0;
    bool infoEditInProgress_ = false;
    PresetDataId lastId_;
    int32_t lastSlot_ = 0;
    int32_t lastPart_ = -1;
};

} // namespace JuceNorvakLib
} // namespace Norvak
