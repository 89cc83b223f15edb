// Picks a file (or a folder) through a file chooser and steps through its neighbours:
// the selector child opens the chooser, the "next_file" and "previous_file" buttons
// move to the next or previous matching entry beside the current one, wrapping
// around. Files are visited in name order and must carry an extension that occurs in
// "wildcard" (".wav" in "*.wav;*.aif"); folders ("mode" 1) are all folders below the
// current one's parent, in path order, without following symbolic links, found by a
// walk that stops after kMaxListedEntries entries, files included. Each change emits
// "FileChanged" (the path, with "/" separators) and "FileChangedVoid" and shows the
// file name on the selector.
//
// Bound to a data parameter, the navigator stores the folder of the chosen item there
// (a zero-terminated text in a 256-byte block; a longer folder is not stored) and the
// chooser opens in the folder the parameter holds.
//
// XML "file_navigator": "param", "wildcard", "mode", "selector-name", "default-path"
// (may repeat; the first that exists is the start folder), "navigator-title".
// Message thread only; the chooser opens asynchronously.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/JuceText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class Button;

class FileNavigator : public DeclarativeUI::SmartComponent,
                      public DeclarativeUI::ISmartComponentListener,
                      public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT, SIGNAL_FILE_CHANGED, SIGNAL_FILE_CHANGED_VOID, NEXT_FILE, PREVIOUS_FILE;
    static constexpr size_t kFolderBlockBytes = 256;
    static constexpr size_t kMaxListedEntries = 10000;

    // `paramId` -1: bound to no parameter.
    FileNavigator(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId);
    ~FileNavigator() override;

    static FileNavigator* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    bool SelectFile(const std::filesystem::path& path);
    bool SelectNextFile(int direction);
    // Opens the chooser; false when the mode allows no choice.
    bool OpenFileChooser();
    // The result of the chooser: stores the folder in the parameter and selects the item.
    bool HandleChosenFile(const std::filesystem::path& chosen);
    void SetInitialDirectory(const std::string& text) { mInitialDirectory = juce::File(ToJuceString(text)); }
    const juce::File& GetInitialDirectory() const { return mInitialDirectory; }
    const std::filesystem::path& GetCurrentFile() const { return mCurrentFile; }
    // The entries that next and previous step through, from the current file's folder.
    std::vector<std::filesystem::path> ListNeighbours() const;

    void UpdateAfterChildrenLoading() override;
    void UpdateViewFromModel(int32_t paramId) override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;

    std::string mSelectorName = "file_selector";
    std::string mNavigatorTitle = "Please select the moose you want to load...";
    int mMode = 0;
    std::string mWildcard = "*";

private:
    void Forget();

    bool mBound;
    juce::File mInitialDirectory;
    DeclarativeUI::SmartComponent* mSelector = nullptr;
    Button* mNextButton = nullptr;
    Button* mPreviousButton = nullptr;
    std::filesystem::path mCurrentFile;
    std::unique_ptr<juce::FileChooser> mChooser;
    DeclarativeUI::SignalString mFileChanged;
    DeclarativeUI::SignalVoid mFileChangedVoid;
};

} // namespace Norvak::JuceNorvakLib
