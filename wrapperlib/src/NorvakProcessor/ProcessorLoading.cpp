/*
 * Builds a relative library path from a folder and a name, confines it to a list of resource
 * folders, and opens the file to fetch its factory. The composing step judges the text alone,
 * while the confining step also asks the file system and yields a canonical path.
 * LoadProcessorFactory opens the path it is given as it stands, so confinement has to come before
 * it. Both path functions answer a refusal with an empty string and an optional reason.
 */
#include "NorvakProcessor/ProcessorLoading.h"

#include "Log.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace Norvak::WrapperLib {

namespace {

// Compares whole components, split at either kind of slash, so "a/../b" steps up while "a..b" does
// not.
bool StepsUp(const std::string& path)
{
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find_first_of("/\\", start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

bool IsAbsolute(const std::string& path)
{
    // The second-character test catches drive forms such as "C:x", which begin with no separator.
    return !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

std::string Canonical(const std::string& path)
{
    char buffer[PATH_MAX];
    // realpath succeeds only for a path that exists; a failure becomes an empty string, which the
    // caller must treat as a refusal.
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool Refuse(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

std::string ComposeProcessorLibraryPath(const std::string& folder, const std::string& name, std::string* why)
{
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
        Refuse(why, "library name refused: " + name);
        return {};
    }
    if (IsAbsolute(folder) || StepsUp(folder)) {
        Refuse(why, "library folder refused: " + folder);
        return {};
    }
    // Folder "fx" and name "gain" give "fx/gain.so"; an empty folder gives plain "gain.so",
    // because a leading slash would make the path absolute.
    return folder.empty() ? name + ".so" : folder + "/" + name + ".so";
}

std::string ConfineProcessorLibraryPath(
    const std::string& relative, const std::vector<std::string>& folders, std::string* why)
{
    if (relative.empty()) {
        Refuse(why, "empty library path");
        return {};
    }
    if (IsAbsolute(relative) || StepsUp(relative)) {
        Refuse(why, "library path leaves the resource folders: " + relative);
        return {};
    }
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + relative;
        struct stat info {};
        // A folder without the file is passed over; the first one that has it settles the outcome,
        // even if the check below refuses it.
        if (stat(candidate.c_str(), &info) != 0)
            continue;
        const std::string root = Canonical(folder);
        const std::string file = Canonical(candidate);
        // The added slash makes the match end at a folder boundary: with root "/res", the file
        // "/res2/a.so" differs at the fifth character and is refused.
        if (root.empty() || file.empty() || file.compare(0, root.size() + 1, root + "/") != 0) {
            Refuse(why, "library path leaves the resource folders: " + relative);
            return {};
        }
        return file;
    }
    Refuse(why, "unable to find lib: " + relative);
    return {};
}

// The factory's code lives in the library, so the library must stay loaded while the factory is in
// use; a second call with the same library unloads it first.
Processor::IProcessorFactory* LoadProcessorFactory(DynamicLibrary& library, const std::string& path)
{
    auto fail = [&library](const std::string& text) -> Processor::IProcessorFactory* {
        CLog::Log("process", CLog::eError, text);
        library.SetErrorString(text);
        return nullptr;
    };
    try {
        library.Unload();
        CLog::Log("process", CLog::eNotice, "Loading PlugIn ", path, "...");
        if (!std::ifstream(path))
            return fail("Library not found - Path = " + path);
        if (!library.Load(path.c_str()))
            return fail("Library not loaded - Path = " + path + " Error : " + library.GetSystemError());
        CLog::Log("process", CLog::eInfo, "Loaded.");
        auto create = reinterpret_cast<Processor::GetProcessorFactoryFunction>(library.GetProcAddress(Processor::kGetProcessorFactoryName));
        if (!create)
            return fail("Factory Create Error : " + library.GetSystemError());
        CLog::Log("process", CLog::eInfo, "Factory Create Ptr found.");
        Processor::IProcessorFactory* factory = create();
        if (!factory)
            return fail("ERROR : Factory could not be created");
        // A zero in the last place of each fixed array bounds the logging below, at the cost of
        // the last character of a text that fills its array.
        factory->mVersion[sizeof(factory->mVersion) - 1] = '\0';
        factory->mVendor[sizeof(factory->mVendor) - 1] = '\0';
        factory->mName[sizeof(factory->mName) - 1] = '\0';
        CLog::Log("process", CLog::eInfo, "Factory loaded");
        CLog::Log("process", CLog::eInfo, " -- Version : ", factory->mVersion);
        CLog::Log("process", CLog::eInfo, " -- Vendor  : ", factory->mVendor);
        CLog::Log("process", CLog::eInfo, " -- Name    : ", factory->mName);
        return factory;
    } catch (...) {
        return fail("ERROR : exception caught");
    }
}

} // namespace Norvak::WrapperLib
