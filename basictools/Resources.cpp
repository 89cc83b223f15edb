/*
 * Works out, from the module's own path and the system data folder, where run-time files may lie,
 * and probes those places in order. The constructor fixes the product name and data folder, which
 * FillSearchFoldersLocked later combines into the search list on first need. Folders are stored
 * with a trailing '/', so a lookup is plain concatenation of folder and relative name. The mutex
 * guards the list and the explicit folder; logging and disk probes run on copies with the lock
 * released.
 */
#include "Resources.h"

#include "Log.h"
#include "PathTools.h"
#include "platform/Platform.h"

#include <sys/stat.h>

namespace Norvak {

namespace {

constexpr const char* kCategory = "description";

bool PathExists(const std::string& path)
{
    struct stat st {};
    // A directory passes this test as well as a file, and stat follows symbolic links.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string AsFolder(const std::string& folder)
{
    std::string result = plat::ToNativeSeparators(folder);
    // An empty string gets no slash: that would turn "not set" into the root folder.
    if (!result.empty() && result.back() != '/')
        result += '/';
    return result;
}

std::string SystemDataFolder()
{
    std::string folder;
    GetKnownFolderPath(folder, 0);
    return folder;
}

} // namespace

Resources::Resources() : Resources(GetCurrentModulePath(), SystemDataFolder()) {}

Resources::Resources(const std::string& module, const std::string& programData)
    : modulePath(plat::ToNativeSeparators(module))
{
    CLog::Log(kCategory, CLog::eInfo, "[CONF] ProgramData Path : ", programData);
    if (programData.empty())
        CLog::Log(kCategory, CLog::eError, "[CONF] ProgramData not found - Path : ", programData);
    // Trailing separators go because FillSearchFoldersLocked appends "/Norvak/" itself.
    programDataFolder = StripTrailingSeparators(plat::ToNativeSeparators(programData));

    CLog::Log(kCategory, CLog::eNotice, "[CONF] GetDyLibFullPath filename:", modulePath);
    if (!modulePath.empty()) {
        productName = RemoveExtension(RemoveLibPrefix(GetFileName(modulePath)));
        CLog::Log(kCategory, CLog::eNotice, "[CONF] productname:", productName);
    } else {
        CLog::Log(kCategory, CLog::eNotice, "[CONF] DyLibFullPath not found - Path : ", modulePath);
    }
}

void Resources::SetResourcesFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(mutex);
    resourcesFolder = AsFolder(folder);
}

std::string Resources::GetResourcesFolder()
{
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(mutex);
        folder = resourcesFolder;
    }
    if (folder.empty())
        CLog::Log(kCategory, CLog::eError, "Resources Folder not yet defined");
    return folder;
}

// The caller must hold the mutex; it is not recursive, so locking here again would deadlock.
void Resources::FillSearchFoldersLocked()
{
    // A non-empty list is the mark of "already filled", so nothing may be inserted before this has
    // run.
    if (!searchFolders.empty())
        return;
    const std::string binary = GetParentFolder(modulePath) + "/";
    const std::string parent = GetParentFolder(binary);
    const std::string dataProduct = programDataFolder + "/Norvak/" + productName + "/";
    searchFolders.push_back(binary);
    searchFolders.push_back(binary + "resources/");
    // A VST3 bundle keeps its data in <bundle>/Contents/Resources/.
    searchFolders.push_back(parent + "/Resources/");
    searchFolders.push_back(parent + "/resources/");
    searchFolders.push_back(parent + "/");
#if defined(NORVAK_DEV_RESOURCES) && NORVAK_DEV_RESOURCES
    // A development working copy: <checkout>/data/resources beside the build output.
    searchFolders.push_back(GetParentFolder(parent) + "/data/resources/");
#endif
    // These two entries must stay last: InitSearchPaths finds them by counting from the end. Of 7
    // entries, size() - 2 is index 5, dataProduct; with the development folder there are 8, and
    // size() - 3 is that folder.
    searchFolders.push_back(dataProduct);
    searchFolders.push_back(dataProduct + "resources/");
}

bool Resources::InitSearchPaths()
{
    std::vector<std::string> filled;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!searchFolders.empty())
            return true;
        FillSearchFoldersLocked();
        // Logging uses this copy, since another thread may change the list once the lock is gone.
        filled = searchFolders;
    }
    CLog::Log(kCategory, CLog::eNotice, "[CONF] Get Current Binary Folder absolute path:", filled.front());
#if defined(NORVAK_DEV_RESOURCES) && NORVAK_DEV_RESOURCES
    CLog::Log(kCategory, CLog::eNotice, "[CONF] Get Working copy resources folder:", filled[filled.size() - 3]);
#endif
    CLog::Log(kCategory, CLog::eNotice, "[CONF] Get Program Data Product Absolute path:", filled[filled.size() - 2]);
    return true;
}

std::vector<std::string> Resources::GetSearchFolders()
{
    // InitSearchPaths takes the mutex itself, so it has to finish before the lock below is taken.
    InitSearchPaths();
    std::lock_guard<std::mutex> lock(mutex);
    return searchFolders;
}

std::vector<std::string> Resources::GetLookupFolders()
{
    InitSearchPaths();
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> folders;
    if (!resourcesFolder.empty())
        folders.push_back(resourcesFolder);
    folders.insert(folders.end(), searchFolders.begin(), searchFolders.end());
    return folders;
}

bool Resources::FindFile(const std::string& relativeName, std::string& folder, bool warnIfMissing)
{
    InitSearchPaths();
    const std::string name = plat::ToNativeSeparators(relativeName);
    std::vector<std::string> candidates;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An unset resources folder is skipped: a bare name would be looked up in the
        // host's current folder.
        if (!resourcesFolder.empty())
            candidates.push_back(resourcesFolder);
        // After AddNewResourcesPath the same folder is both the resources folder and the first
        // search entry, so a missing file is probed there twice and listed twice in the log.
        candidates.insert(candidates.end(), searchFolders.begin(), searchFolders.end());
    }
    std::string tried;
    for (const std::string& candidate : candidates) {
        const std::string path = candidate + name;
        if (PathExists(path)) {
            folder = candidate;
            CLog::Log(kCategory, CLog::eInfo, "[CONF] File found on ", path);
            return true;
        }
        tried += path + "\n";
    }
    CLog::Log(kCategory, warnIfMissing ? CLog::eWarning : CLog::eInfo, "[CONF] File not found on ", tried);
    return false;
}

void Resources::AddNewResourcesPath(const std::string& folder)
{
    CLog::Log(kCategory, CLog::eInfo, "AddNewResourcesPath : ", folder);
    std::lock_guard<std::mutex> lock(mutex);
    // The default folders must be in place before the insertion below; otherwise the list would
    // hold just the new entry, count as filled and never receive them. An empty folder still
    // triggers this filling.
    FillSearchFoldersLocked();
    if (folder.empty())
        return;
    const std::string entry = AsFolder(folder);
    // An entry already listed moves to the front: adding B to A, B, C gives B, A, C. The loop must
    // stop after erase, which invalidates the iterator.
    for (auto it = searchFolders.begin(); it != searchFolders.end(); ++it) {
        if (*it == entry) {
            searchFolders.erase(it);
            break;
        }
    }
    searchFolders.insert(searchFolders.begin(), entry);
    resourcesFolder = entry;
}

} // namespace Norvak

namespace Norvak::WrapperLib {

// For example "/p/data/a.xml" gives "/p" and true, while "/p/a.xml" gives "/p" and false.
bool GetProductFolder(const std::string& path, std::string& folder)
{
    const std::string parent = GetParentFolder(path);
    if (GetFileName(parent) == "data") {
        folder = GetParentFolder(parent);
        return true;
    }
    folder = parent;
    return false;
}

} // namespace Norvak::WrapperLib
