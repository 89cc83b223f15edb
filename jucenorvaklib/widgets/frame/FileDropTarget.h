// An area of the editor onto which files or folders are dragged from the desktop. A
// drag is accepted only when every item passes the filter (files and/or folders, one
// or several, a "wildcard" such as "*.wav;*.aif" or a "regex" matched against the
// whole path, case-insensitive). An accepted drag shows "fg-color-drag" and
// "drag-text" while it hovers; a drop emits "FileDropped" (path) per item,
// "FileDroppedVoid", then "MultipleFilesDropped" (paths joined by ";").
//
// Paths longer than kMaxPathBytes are refused without being matched, and so is any
// path whose matching fails: the regular-expression engine recurses per character.
//
// XML "filedroptarget": "accept-file", "accept-folder", "accept-multiple",
// "wildcard", "regex", "fg-color-drag", "drag-text". Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <regex>
#include <string>

namespace Norvak::JuceNorvakLib {

class FileDropTarget : public DeclarativeUI::SmartComponentOver, public juce::FileDragAndDropTarget {
public:
    static const std::string ELEMENT, SIGNAL_FILE_DROPPED, SIGNAL_FILE_DROPPED_VOID, SIGNAL_MULTIPLE_FILES_DROPPED;
    static constexpr size_t kMaxPathBytes = 4096;

    struct FileDropTargetAttributes {
        bool acceptFile = true;
        bool acceptFolder = false;
        bool acceptMultiple = false;
        std::shared_ptr<const std::regex> filter;
        bool hasFilter = false;
        Argb dragColour = 0x00000000u;
        std::string dragText;
    };

    FileDropTarget(const std::string& title, const FileDropTargetAttributes& attributes);

    static FileDropTarget* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    static FileDropTargetAttributes GetFileDropTargetAttributes(const DeclarativeUI::XmlNode* element,
        DeclarativeUI::UIBuilderContext& context);
    // The regular expression of a wildcard: ";" separates patterns, "*" and "?" match
    // any text and any character, other special characters stand for themselves.
    static std::string WildcardToRegex(const std::string& wildcard);

    void UpdateAfterChildrenLoading() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray&, int, int) override {}
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

private:
    bool Accepts(const std::string& path) const;

    FileDropTargetAttributes mAttributes;
    Argb mSavedFgColour = kColourNone;
    std::string mSavedText;
    DeclarativeUI::SignalString mFileDropped;
    DeclarativeUI::SignalVoid mFileDroppedVoid;
    DeclarativeUI::SignalString mMultipleFilesDropped;
};

} // namespace Norvak::JuceNorvakLib
