// Finds the files the plug-in reads at run time (descriptions, GUI XML, "log.conf",
// the processor library, preferences, presets) without knowing where the product was
// installed: an explicit resources folder first, then an ordered list of folders
// around the module and in the product's system data folder.
#pragma once

#include "Singleton.h"

#include <mutex>
#include <string>
#include <vector>

namespace Norvak {

class Resources : public CSingleton<Resources> {
public:
    // Product name and folders of the module that holds this code.
    Resources();
    // The same for a given module path and system data folder (tools and tests).
    Resources(const std::string& modulePath, const std::string& programDataFolder);
    ~Resources() override = default;

    // The folder searched first; a trailing '/' is added when missing.
    void SetResourcesFolder(const std::string& folder);
    // The resources folder; logs an error when it has not been set.
    std::string GetResourcesFolder();
    // The system data folder, without trailing separators.
    std::string GetProgramDataFolder() const { return programDataFolder; }
    // The module's file name without "lib" and its last extension.
    std::string GetProductName() const { return productName; }

    // True when relativeName exists under the resources folder or a search folder;
    // `folder` then receives that folder (ending with '/'). `folder` is left alone
    // otherwise. Never looks in the current working folder.
    bool FindFile(const std::string& relativeName, std::string& folder, bool warnIfMissing = true);
    // Puts folder first in the search (once) and makes it the resources folder.
    void AddNewResourcesPath(const std::string& folder);
    // Fills the search list (runs by itself before the first search or addition).
    bool InitSearchPaths();
    std::vector<std::string> GetSearchFolders();
    // Every folder FindFile looks in, in its order: the resources folder when set,
    // then the search folders.
    std::vector<std::string> GetLookupFolders();

private:
    void FillSearchFoldersLocked();

    std::string modulePath;
    std::string programDataFolder;
    std::string productName;
    std::mutex mutex; // guards the two fields below
    std::vector<std::string> searchFolders;
    std::string resourcesFolder;
};

} // namespace Norvak

namespace Norvak::WrapperLib {

// With P the parent of `path`: when P's last component is "data", folder = P's parent
// and true; otherwise folder = P and false.
bool GetProductFolder(const std::string& path, std::string& folder);

} // namespace Norvak::WrapperLib
