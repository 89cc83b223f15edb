// Local presets ("localpresetmanager"): small XML files that keep the values of one
// block of editor parameters, apart from the plug-in's main presets. A manager has
// one or more targets (ordered parameter lists, one per "controlled-block"), lists
// the files of its folder in two groups, Factory then User, and loads, saves and
// deletes them. Its GUI is a GuiHandler component that it finds by title.
//
// Folder layout: <resources>/resources/<path>/Factory and .../User, one file per
// preset named entry + "." + extension. When the resources tree cannot take the
// User folder, User files go to the per-user data folder with the same layout.
//
// File: <rootnode><protection flag="User|Factory"/><size nb-params="N"/> and N
// <param value="..."/> elements; a plain value is the normalised value with six
// decimals, a data value its bytes in Base64.
//
// Every failure leaves a last-error code (0 to 9) whose text GetErrorText gives.
// Files are written beside their target and renamed over it, so a failed save
// keeps the previous file.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <rapidxml.hpp>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

// Implemented by parameter controllers that keep some parameters out of local
// presets (those whose changes never mark a preset modified); a controller without
// it has every parameter saved.
class ILocalPresetStorage {
public:
    virtual ~ILocalPresetStorage() = default;
    virtual bool IsSetModified() const = 0;
};

class LocalPresetManager : public DeclarativeUI::IViewControlled, public DeclarativeUI::ISmartComponentListener {
public:
    // The GUI side of a manager. Each side unlinks the other when it goes away.
    class GuiHandler {
    public:
        virtual ~GuiHandler();
        virtual void OnPresetNameChanged(int target, const std::string& name) {}
        LocalPresetManager* GetLocalPresetManager() const { return localPresetManager; }

    private:
        friend class LocalPresetManager;
        LocalPresetManager* localPresetManager = nullptr;
    };

    // One element of a target: a view (all its bindings, in order) or one parameter.
    struct TargetEntry {
        DeclarativeUI::IViewControlled* view = nullptr;
        int32_t paramId = -1;
    };

    enum Error : int32_t {
        kNoError = 0,
        kBadTarget = 1,
        kFileNotFound = 2,
        kCannotOpen = 3,
        kCorrupted = 4,
        kCannotRead = 5,
        kAlreadyExisting = 6,
        kCannotCreate = 7,
        kCannotWrite = 8,
        kFactoryDelete = 9,
    };

    static constexpr const char* kLogCategory = "Local Preset Manager";
    // Longest preset name, in bytes (a file name must fit the file system).
    static constexpr size_t kMaxNameBytes = 255;
    // Largest preset file read; anything bigger is not a local preset.
    static constexpr int64_t kMaxFileBytes = 4 * 1024 * 1024;

    // The builder's factory: reads targets, folder, extension and handler; throws
    // CException on a configuration error.
    static LocalPresetManager* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    LocalPresetManager(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& allParamIds);
    ~LocalPresetManager() override;

    // The targets and their preset-name parameters (-1: none), one each.
    void SetTargets(std::vector<std::vector<TargetEntry>> targetList, std::vector<int32_t> nameParams);
    void SetExtension(const std::string& ext) { extension = ext; }
    void SetShowSubfolders(bool show) { showSubfolders = show; }
    void SetPrioritaryBinding(int32_t binding) { prioritaryBinding = binding; }
    void LinkHandler(GuiHandler* gui);
    GuiHandler* GetHandler() const { return handler; }

    // Forms <base>/resources/<path>/, creates the missing folders and lists them.
    void SetPresetFolder(const std::string& base, const std::string& path);
    const std::string& GetPresetFolder() const { return presetFolder; }
    const std::string& GetFactoryFolder() const { return factoryFolder; }
    const std::string& GetUserFolder() const { return userFolder; }

    void RefreshPresetLists();
    void ListPresetFiles(const std::string& folder, std::vector<std::string>& list, const std::string& prefix) const;
    const std::vector<std::string>& GetFactoryEntries() const { return factoryEntries; }
    const std::vector<std::string>& GetUserEntries() const { return userEntries; }

    std::string GetPresetPathFromIdx(size_t index);
    std::string GetPresetNameFromIdx(size_t index);
    std::string GetTargetPresetName(size_t target);
    void SetTargetPresetName(size_t target, const std::string& name);
    bool InitParamIdsFromTarget(size_t target);
    const std::vector<int32_t>& GetParamList() const { return paramList; }

    // The "rootnode" of the file, parsed into `document` over `text`; null on failure.
    rapidxml::xml_node<char>* OpenPreset(const std::string& path, rapidxml::xml_document<char>& document,
        std::string& text);
    bool IsPresetValid(const rapidxml::xml_node<char>* root);
    bool IsFactory(const rapidxml::xml_node<char>* root);

    bool LoadPreset(size_t index, size_t target);
    bool SavePreset(const std::string& name, size_t target, bool checkExisting);
    bool DeletePreset(size_t index);
    // Writes the target over the file of a User entry (one in a subfolder stays
    // there); false with error 2 or 4 for an index that is not a User file.
    bool OverwritePreset(size_t index, size_t target);

    int32_t GetLastError() const { return lastError; }
    std::string GetErrorText() const;
    static std::string GetErrorText(int32_t code);
    // True for a name that can be a file of the User folder.
    static bool IsValidPresetName(const std::string& name);

    void UpdateViewFromModel(int32_t paramId) override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}

    // Fills the file being saved; false (or a failed stream) abandons the save.
    // Tests replace it to make a write fail half-way.
    std::function<bool(std::ostream& out, const std::string& text)> writeContents;

private:
    void AppendParamIds(const TargetEntry& entry);
    void ListGroup(const std::string& folder, std::vector<std::string>& list) const;
    bool IsInsidePresetFolders(const std::string& path) const;
    // Writes the parameter list of the target to `path`; sets the error on failure.
    bool WritePresetFile(const std::string& path);

    std::vector<std::vector<TargetEntry>> targets;
    std::vector<int32_t> targetNameParams;
    std::string extension;
    std::string presetFolder;
    std::string factoryFolder;
    std::string userFolder;
    bool showSubfolders = false;
    std::vector<int32_t> paramList;
    int32_t prioritaryBinding = -1;
    std::vector<std::string> factoryEntries;
    std::vector<std::string> userEntries;
    int32_t lastError = kNoError;
    GuiHandler* handler = nullptr;
};

} // namespace Norvak::JuceNorvakLib
