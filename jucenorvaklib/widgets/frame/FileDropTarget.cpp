/*
 * Turns files dragged onto a component into signals. The XML attributes become a record of accept
 * flags and an optional compiled regex, against which isInterestedInFileDrag checks the dragged
 * paths. During a drag the component shows another colour and text; fileDragExit sets back the
 * values saved by UpdateAfterChildrenLoading, so that has to run before the first drag. A drop
 * restores the look and then fires the three signals.
 */
#include "FileDropTarget.h"

#include "Exception.h"
#include "MethodLog.h"
#include "Skin/AColour.h"

#include <sys/stat.h>

#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string FileDropTarget::ELEMENT = "filedroptarget";
const std::string FileDropTarget::SIGNAL_FILE_DROPPED = "FileDropped";
const std::string FileDropTarget::SIGNAL_FILE_DROPPED_VOID = "FileDroppedVoid";
const std::string FileDropTarget::SIGNAL_MULTIPLE_FILES_DROPPED = "MultipleFilesDropped";

FileDropTarget::FileDropTarget(const std::string& title, const FileDropTargetAttributes& attributes)
    : SmartComponentOver(title), mAttributes(attributes)
{
    RegisterSignal(SIGNAL_FILE_DROPPED, &mFileDropped);
    RegisterSignal(SIGNAL_FILE_DROPPED_VOID, &mFileDroppedVoid);
    RegisterSignal(SIGNAL_MULTIPLE_FILES_DROPPED, &mMultipleFilesDropped);
}

// Turns *.wav;*.mp3 into .*\.wav|.*\.mp3, one alternative per pattern. Accepts matches the result
// against the whole path, so kick.wav alone does not match /a/kick.wav, while *kick.wav does, as
// the star also crosses slashes.
std::string FileDropTarget::WildcardToRegex(const std::string& wildcard)
{
    static const std::string kSpecial = "\\^.$()[]*+?/;";
    std::string out;
    for (const char c : wildcard) {
        if (kSpecial.find(c) == std::string::npos)
            out += c;
        else if (c == ';')
            out += '|';
        else if (c == '*')
            out += ".*";
        else if (c == '?')
            out += '.';
        else
            out += std::string("\\") + c;
    }
    return out;
}

FileDropTarget::FileDropTargetAttributes FileDropTarget::GetFileDropTargetAttributes(const XmlNode* element,
    UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    FileDropTargetAttributes record;
    record.acceptFile = GetBoolAttribute("accept-file", element, style, record.acceptFile, context);
    record.acceptFolder = GetBoolAttribute("accept-folder", element, style, record.acceptFolder, context);
    record.acceptMultiple = GetBoolAttribute("accept-multiple", element, style, record.acceptMultiple, context);
    const std::string wildcard = GetStringAttribute("wildcard", element, style, "", context);
    const std::string regex = GetStringAttribute("regex", element, style, "", context);
    if (!wildcard.empty() && !regex.empty())
        throw CException("filedroptarget: pattern and regex are mutually exclusive.", NORVAK_SOURCE_FILE, __LINE__);
    // The pattern as written in the XML is passed along so that the error message shows the
    // wildcard and not its translation.
    const auto compile = [&](const std::string& pattern, const std::string& what, const std::string& written) {
        try {
            // Case is ignored, so *.wav also takes LOOP.WAV. Copies of the attributes share this
            // one compiled regex.
            record.filter = std::make_shared<const std::regex>(pattern, std::regex::ECMAScript | std::regex::icase);
            record.hasFilter = true;
        } catch (const std::regex_error& e) {
            throw CException("Bad " + what + " in filedroptarget: \"" + written + "\" : " + e.what(), NORVAK_SOURCE_FILE,
                __LINE__);
        }
    };
    if (!regex.empty())
        compile(regex, "regex", regex);
    else if (!wildcard.empty())
        compile(WildcardToRegex(wildcard), "wildcard", wildcard);
    record.dragColour = GetColourAttribute("fg-color-drag", element, style, record.dragColour, context.stringConstants);
    record.dragText = GetStringAttribute("drag-text", element, style, "", context);
    return record;
}

FileDropTarget* FileDropTarget::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    return new FileDropTarget(title, GetFileDropTargetAttributes(element, context));
}

void FileDropTarget::UpdateAfterChildrenLoading()
{
    mSavedFgColour = foregroundColour;
    mSavedText = text;
}

bool FileDropTarget::Accepts(const std::string& path) const
{
    struct stat info {};
    // lstat looks at the entry itself, stat at what a link points to. A link to a folder therefore
    // counts as a folder, while a link to a file does not count as a file and is refused when only
    // files are accepted.
    const bool exists = ::lstat(path.c_str(), &info) == 0;
    const bool isFile = exists && S_ISREG(info.st_mode);
    struct stat target {};
    const bool isFolder = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    if (mAttributes.acceptFile && !mAttributes.acceptFolder && !isFile)
        return false;
    if (mAttributes.acceptFolder && !mAttributes.acceptFile && !isFolder)
        return false;
    // Matters when both kinds are accepted: devices, sockets and pipes are refused, links pass.
    if (exists && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode))
        return false;
    if (!mAttributes.hasFilter)
        return true;
    // std::regex_match can recurse with the length of its input, and the handler below could not
    // catch a stack overflow, so the length is checked before matching.
    if (path.size() > kMaxPathBytes) {
        NORVAK_METHOD_LOG("gui", CLog::eWarning, "Norvak::JuceNorvakLib::FileDropTarget::isInterestedInFileDrag",
            "drag refused, path longer than ", kMaxPathBytes, " bytes", "\n[LOG] ## path.size() = ", path.size());
        return false;
    }
    // Matching can throw when it becomes too complex; such a path is refused and the exception
    // does not reach the drag handling.
    try {
        return std::regex_match(path, *mAttributes.filter);
    } catch (const std::exception& e) {
        NORVAK_METHOD_LOG("gui", CLog::eWarning, "Norvak::JuceNorvakLib::FileDropTarget::isInterestedInFileDrag",
            "drag refused, the path could not be matched: ", e.what(), "\n[LOG] ## path = ", path);
        return false;
    }
}

bool FileDropTarget::isInterestedInFileDrag(const juce::StringArray& files)
{
    if (!mAttributes.acceptFile && !mAttributes.acceptFolder)
        return false;
    if (files.size() > 1 && !mAttributes.acceptMultiple)
        return false;
    // One refused path refuses the whole drag, so filesDropped has no need to filter again.
    for (const juce::String& file : files)
        if (!Accepts(file.toStdString()))
            return false;
    return true;
}

void FileDropTarget::fileDragEnter(const juce::StringArray&, int, int)
{
    foregroundColour = mAttributes.dragColour;
    // The qualified call runs the base version directly, without virtual dispatch.
    SmartComponent::SetText(mAttributes.dragText);
    repaint();
}

void FileDropTarget::fileDragExit(const juce::StringArray&)
{
    foregroundColour = mSavedFgColour;
    SmartComponent::SetText(mSavedText);
    repaint();
}

void FileDropTarget::filesDropped(const juce::StringArray& files, int, int)
{
    // The look is reset before the signals, so receivers find the component in its resting state.
    fileDragExit(files);
    std::string all;
    for (int i = 0; i < files.size(); ++i) {
        const std::string path = files[i].toStdString();
        // Dropping x.wav and y.wav fires FileDropped twice, in order, then FileDroppedVoid once
        // and MultipleFilesDropped once with both paths joined by a semicolon. A single file fires
        // all three as well, its path without a separator.
        mFileDropped(path);
        all += (i ? ";" : "") + path;
    }
    mFileDroppedVoid();
    mMultipleFilesDropped(all);
}

} // namespace Norvak::JuceNorvakLib
