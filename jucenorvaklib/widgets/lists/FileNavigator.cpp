/*
 * Holds one current file or folder and lets the user change it with a file chooser or by stepping
 * through its neighbours. Clicks on three named children start either path, and both end in
 * SelectFile, which checks the path, stores it and emits the signals. When a parameter is bound,
 * HandleChosenFile saves the folder of the choice in it as a zero-terminated block, and
 * UpdateViewFromModel reads that back as the chooser's start folder. mMode decides throughout: 0
 * works on files, 1 on folders.
 */
#include "FileNavigator.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "MethodLog.h"
#include "PathTools.h"
#include "Skin/JuceText.h"
#include "SubstituteConstants.h"
#include "widgets/buttons/Button.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
namespace fs = std::filesystem;

const std::string FileNavigator::ELEMENT = "file_navigator";
const std::string FileNavigator::SIGNAL_FILE_CHANGED = "FileChanged";
const std::string FileNavigator::SIGNAL_FILE_CHANGED_VOID = "FileChangedVoid";
const std::string FileNavigator::NEXT_FILE = "next_file";
const std::string FileNavigator::PREVIOUS_FILE = "previous_file";

namespace {
// ListNeighbours logs under this name too, as it does its work for SelectNextFile.
constexpr const char* kSelectNextFile = "Norvak::JuceNorvakLib::FileNavigator::SelectNextFile";
}

FileNavigator::FileNavigator(const std::string& title, IParameterControllerGenerator* generator, int32_t paramId)
    : SmartComponent(title), ISmartComponentListener(title + "_Listener"), IViewControlled(generator, paramId, this),
      mBound(paramId != -1)
{
    RegisterSignal(SIGNAL_FILE_CHANGED, &mFileChanged);
    RegisterSignal(SIGNAL_FILE_CHANGED_VOID, &mFileChangedVoid);
}

FileNavigator::~FileNavigator() { Forget(); }

// Stops listening to the children and drops the pointers. It runs before each new lookup as well
// as at destruction, so a repeated load does not leave this object registered with children it no
// longer uses.
void FileNavigator::Forget()
{
    // The casts give the list one element type, which the braces need to form an initializer list.
    for (SmartComponent* child : {mSelector, static_cast<SmartComponent*>(mNextButton), static_cast<SmartComponent*>(mPreviousButton)})
        if (child)
            child->RemoveSmartComponentListener(this);
    mSelector = nullptr;
    mNextButton = mPreviousButton = nullptr;
}

FileNavigator* FileNavigator::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    int32_t paramId = -1;
    ParametersAttributes parameters;
    const bool bound = element->first_attribute(ParametersAttributes::PARAM.c_str()) != nullptr;
    if (bound) {
        parameters = GetParametersAttributes(element, title, context);
        paramId = parameters.paramId;
    }
    auto navigator = std::make_unique<FileNavigator>(title, context.generator, paramId);
    if (bound)
        SetViewControlledAttributes(element, title, context, parameters, *navigator, true);
    if (const XmlAttribute* a = element->first_attribute("wildcard"))
        navigator->mWildcard = AttributeText(a);
    // With a value other than 0 or 1, OpenFileChooser and SelectNextFile return false without
    // doing anything.
    if (const XmlAttribute* a = element->first_attribute("mode"))
        navigator->mMode = Button::ParseDecimalInt(AttributeText(a));
    if (const XmlAttribute* a = element->first_attribute("selector-name"))
        navigator->mSelectorName = SubstituteConstants(AttributeText(a), context.stringConstants);
    std::string programData;
    // Set before the default paths are read, so that they can use the constant. The context is
    // shared, so the constant remains there after this element.
    if (GetKnownFolderPath(programData, 0))
        context.stringConstants["__PROGRAM_DATA__"] = programData;
    // The attribute may be repeated: the first path that exists wins, and the start folder stays
    // as it was when none does.
    for (const XmlAttribute* a = element->first_attribute("default-path"); a; a = a->next_attribute("default-path")) {
        const std::string path = SubstituteConstants(AttributeText(a), context.stringConstants);
        std::error_code error;
        if (!path.empty() && fs::exists(path, error)) {
            navigator->SetInitialDirectory(path);
            break;
        }
    }
    if (const XmlAttribute* a = element->first_attribute("navigator-title"))
        navigator->mNavigatorTitle = SubstituteConstants(AttributeText(a), context.stringConstants);
    // Comes after the default paths so that a folder stored in the parameter takes precedence over
    // them.
    if (bound)
        navigator->UpdateViewFromModel(paramId);
    return navigator.release();
}

// Looks the children up again by name. One that is missing, or a next or previous child that is
// not a Button, stays null and its function is simply not offered.
void FileNavigator::UpdateAfterChildrenLoading()
{
    Forget();
    mSelector = GetChild(mSelectorName, false);
    mNextButton = dynamic_cast<Button*>(GetChild(NEXT_FILE, false));
    mPreviousButton = dynamic_cast<Button*>(GetChild(PREVIOUS_FILE, false));
    for (SmartComponent* child : {mSelector, static_cast<SmartComponent*>(mNextButton), static_cast<SmartComponent*>(mPreviousButton)})
        if (child)
            child->AddSmartComponentListener(this);
}

// Clears the pointer to the dying child, since Forget would otherwise call into a deleted object
// later.
void FileNavigator::onSmartComponentDeleted(SmartComponent* component)
{
    if (component == mSelector)
        mSelector = nullptr;
    if (component == mNextButton)
        mNextButton = nullptr;
    if (component == mPreviousButton)
        mPreviousButton = nullptr;
}

void FileNavigator::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    // A null sender would equal the pointer of an absent child and, with no selector, open the
    // chooser.
    if (!component)
        return;
    if (component == mSelector)
        OpenFileChooser();
    else if (component == mNextButton)
        SelectNextFile(1);
    else if (component == mPreviousButton)
        SelectNextFile(-1);
}

// Makes `path` current and returns true if it exists and suits the mode. A missing or unsuitable
// path changes nothing; an empty one clears the selection and resets the selector's text. Those
// cases return false and emit no signal.
bool FileNavigator::SelectFile(const fs::path& path)
{
    if (path.empty()) {
        mCurrentFile.clear();
        if (mSelector)
            mSelector->SetText("Click to choose a file");
    }
    std::error_code error;
    if (path.empty() || !fs::exists(path, error))
        return false;
    const bool folder = fs::is_directory(path, error);
    if ((mMode == 1 && !folder) || (mMode == 0 && folder))
        return false;
    // Stored before the signals go out, so that a receiver asking for the current file gets the
    // new one.
    mCurrentFile = path;
    if (mSelector)
        mSelector->SetText(path.filename().string());
    mFileChanged(path.generic_string());
    mFileChangedVoid();
    return true;
}

// Lists what SelectNextFile steps through: in mode 0 the matching files beside the current one,
// otherwise the folders at every depth below its parent. After an error the entries found so far
// are still returned.
std::vector<fs::path> FileNavigator::ListNeighbours() const
{
    std::vector<fs::path> entries;
    const fs::path parent = mCurrentFile.parent_path();
    // Two codes, because the loops end when `error` is set: a failed query of a single entry goes
    // to entryError and does not end the listing.
    std::error_code error, entryError;
    // A name that is not valid UTF-8 (a legal name on disk) can become no text or file
    // of the editor: such entries are left out, with one message for the listing.
    size_t notUtf8 = 0;
    try {
        if (mMode == 0) {
            for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
                // The extension is looked for as text inside the wildcard: with "*.wav;*.aif",
                // "a.wav" is kept because ".wav" occurs in it, and "b.txt" is skipped.
                if (it->is_directory(entryError) || mWildcard.find(it->path().extension().string()) == std::string::npos)
                    continue;
                if (IsValidUtf8(it->path().filename().native()))
                    entries.push_back(it->path());
                else
                    ++notUtf8;
            }
        } else {
            // Symbolic links are neither listed nor followed, so a link that points back
            // up cannot make the listing endless; a huge tree stops at the limit.
            // Every entry the walk steps on counts, files too: a tree of few folders and
            // many files stops as soon.
            size_t visited = 0;
            fs::recursive_directory_iterator it(parent, fs::directory_options::none, error), end;
            for (; !error && it != end; it.increment(error)) {
                if (++visited > kMaxListedEntries) {
                    NORVAK_METHOD_LOG("gui", CLog::eError, kSelectNextFile, "folder listing stopped after ",
                        kMaxListedEntries, " entries: ", parent.generic_string());
                    break;
                }
                // Has to precede the is_directory test, which follows links and would accept a
                // link to a folder.
                if (it->is_symlink(entryError)) {
                    it.disable_recursion_pending();
                    continue;
                }
                if (!it->is_directory(entryError))
                    continue;
                if (!IsValidUtf8(it->path().filename().native())) {
                    ++notUtf8;
                    // Paths below this folder would contain the same unreadable name, so the whole
                    // branch is skipped and counts as one name.
                    it.disable_recursion_pending();
                    continue;
                }
                entries.push_back(it->path());
            }
        }
    } catch (const fs::filesystem_error&) {
        // Anything that still throws is turned into an error code, so it is logged below and does
        // not reach the click handler.
        error = std::make_error_code(std::errc::io_error);
    }
    if (error)
        NORVAK_METHOD_LOG("gui", CLog::eError, kSelectNextFile, "an error occured while trying to iter through the path: ",
            parent.generic_string());
    if (notUtf8 > 0)
        NORVAK_METHOD_LOG("gui", CLog::eError, kSelectNextFile, notUtf8, " name(s) that are not valid UTF-8 left out in ",
            parent.generic_string());
    // The listing order of a folder is arbitrary: entries go by name.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Moves by `direction` through the sorted neighbours, wrapping at both ends. The folder is listed
// anew each time, so files added or removed in between are taken into account.
bool FileNavigator::SelectNextFile(int direction)
{
    std::error_code error;
    if (mCurrentFile.empty() || !fs::is_directory(mCurrentFile.parent_path(), error) || (mMode != 0 && mMode != 1))
        return false;
    const std::vector<fs::path> entries = ListNeighbours();
    if (entries.empty())
        return false;
    const auto found = std::find(entries.begin(), entries.end(), mCurrentFile);
    const long size = static_cast<long>(entries.size());
    // A current file that is no longer listed counts as -1, so a step of +1 lands on the first
    // entry.
    long i = (found == entries.end() ? -1L : static_cast<long>(found - entries.begin())) + direction;
    // The remainder of a negative number is negative in C++, so the index is raised first. With
    // three entries, going back from 0 gives -1, then 2; going on from 2 gives 3, and 3 % 3 is 0.
    while (i < 0)
        i += size;
    return SelectFile(entries[static_cast<size_t>(i % size)]);
}

// Returns true once the chooser has been launched, which says nothing about a choice; that arrives
// later in the callback.
bool FileNavigator::OpenFileChooser()
{
    if (mMode != 0 && mMode != 1)
        return false;
    juce::String patterns = ToJuceString(mWildcard);
    if (patterns.trim().isEmpty())
        patterns = "*";
    // Kept in a member because launchAsync returns at once and the chooser has to live until its
    // callback has run.
    mChooser = std::make_unique<juce::FileChooser>(ToJuceString(mNavigatorTitle), mInitialDirectory, patterns);
    const int flags = juce::FileBrowserComponent::openMode |
        (mMode == 0 ? juce::FileBrowserComponent::canSelectFiles : juce::FileBrowserComponent::canSelectDirectories);
    // The navigator can be deleted while the chooser is open; the SafePointer is then null and the
    // result is dropped. A cancelled chooser gives an empty File.
    juce::Component::SafePointer<FileNavigator> self(this);
    mChooser->launchAsync(flags, [self](const juce::FileChooser& chooser) {
        if (!self || chooser.getResult() == juce::File())
            return;
        self->HandleChosenFile(chooser.getResult().getFullPathName().toStdString());
    });
    return true;
}

bool FileNavigator::HandleChosenFile(const fs::path& chosen)
{
    if (mBound) {
        const std::string folder = chosen.parent_path().generic_string();
        if (folder.size() >= kFolderBlockBytes) {
            // It would not fit with its terminating zero: the start folder stays.
            NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::FileNavigator::OpenFileChooser",
                "folder not stored, longer than ", kFolderBlockBytes - 1, " bytes: ", folder,
                "\n[LOG] ## folder.size() = ", folder.size());
        } else {
            // Zero-filled, so the text is terminated and the bytes after it are defined. The whole
            // block is sent whatever the length of the folder name.
            char block[kFolderBlockBytes] = {};
            std::memcpy(block, folder.data(), folder.size());
            SetData(GetParamIdFromIdx(0), ParamData{block, static_cast<uint32_t>(kFolderBlockBytes)}, true);
        }
    }
    // Comes after the folder is stored, so the folder is kept even if SelectFile turns the choice
    // down.
    return SelectFile(chosen);
}

// Changes just the start folder of the next chooser; the current file stays and no signal is sent.
// A parameter that holds no data, or an empty block, leaves the folder as it is.
void FileNavigator::UpdateViewFromModel(int32_t paramId)
{
    if (paramId == -1 || !mBound)
        return;
    IParameterController* controller = GetParameterController(-1);
    if (!controller->IsData())
        return;
    const ParamData data = controller->GetData();
    if (!data.data || data.size == 0)
        return;
    const char* bytes = static_cast<const char*>(data.data);
    // Up to the first zero, and never past the data.
    const size_t length = strnlen(bytes, data.size);
    mInitialDirectory = juce::File(ToJuceString(std::string_view(bytes, length)));
}

} // namespace Norvak::JuceNorvakLib
