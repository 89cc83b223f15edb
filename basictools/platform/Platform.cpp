#include "Platform.h"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

namespace plat {

namespace {

std::string Canonical(const char* path)
{
    if (!path || !*path)
        return {};
    char* resolved = ::realpath(path, nullptr);
    if (!resolved)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string StripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string AbsoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};
    return StripTrailingSlashes(value);
}

std::string HomeFolder()
{
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty())
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return StripTrailingSlashes(pw->pw_dir);
    return {};
}

// Reads one entry of the user's user-dirs.dirs file (XDG_DESKTOP_DIR="$HOME/Desktop").
std::string UserDirsEntry(const std::string& key)
{
    std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
    const std::string home = HomeFolder();
    if (config.empty() && !home.empty())
        config = home + "/.config";
    if (config.empty())
        return {};
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = key + "=";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return StripTrailingSlashes(value);
    }
    return {};
}

std::string UserDir(const char* key, const char* fallback)
{
    std::string value = AbsoluteEnv(key);
    if (value.empty())
        value = UserDirsEntry(key);
    if (value.empty()) {
        const std::string home = HomeFolder();
        if (!home.empty())
            value = home + "/" + fallback;
    }
    return value;
}

std::string XdgHome(const char* variable, const char* fallback)
{
    std::string value = AbsoluteEnv(variable);
    if (value.empty()) {
        const std::string home = HomeFolder();
        if (!home.empty())
            value = home + "/" + fallback;
    }
    return value;
}

std::string FirstSystemDataFolder()
{
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = (dirs && *dirs) ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/')
            return StripTrailingSlashes(entry);
        start = end + 1;
    }
    return "/usr/share";
}

} // namespace

std::string ModulePathOf(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return ExecutablePath();
    // The main program reports its name as given on the command line.
    std::string path = Canonical(info.dli_fname);
    if (!path.empty() && path[0] != '/')
        return ExecutablePath();
    return path;
}

std::string ExecutablePath()
{
    return Canonical("/proc/self/exe");
}

std::string GetKnownFolder(KnownFolder kind)
{
    switch (kind) {
    case KnownFolder::Home:       return HomeFolder();
    case KnownFolder::Documents:  return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    case KnownFolder::Desktop:    return UserDir("XDG_DESKTOP_DIR", "Desktop");
    case KnownFolder::Downloads:  return UserDir("XDG_DOWNLOAD_DIR", "Downloads");
    case KnownFolder::UserData:   return XdgHome("XDG_DATA_HOME", ".local/share");
    case KnownFolder::UserConfig: return XdgHome("XDG_CONFIG_HOME", ".config");
    case KnownFolder::UserCache:  return XdgHome("XDG_CACHE_HOME", ".cache");
    case KnownFolder::SystemData: return FirstSystemDataFolder();
    }
    return {};
}

bool MakeDirectories(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    std::string current;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        current = path.substr(0, pos);
        if (current.empty())
            continue;
        if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ToNativeSeparators(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

DynamicLibrary::~DynamicLibrary()
{
    Close();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_))
{
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool DynamicLibrary::Open(const std::string& path)
{
    Close();
    ::dlerror();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* text = ::dlerror();
        error_ = text ? text : "unknown error loading " + path;
        return false;
    }
    error_.clear();
    return true;
}

void DynamicLibrary::Close()
{
    if (handle_) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

void* DynamicLibrary::Symbol(const char* name)
{
    if (!handle_) {
        error_ = "library not loaded";
        return nullptr;
    }
    ::dlerror();
    void* symbol = ::dlsym(handle_, name);
    if (!symbol) {
        const char* text = ::dlerror();
        error_ = text ? text : std::string("symbol not found: ") + name;
    }
    return symbol;
}

void SetCurrentThreadName(const char* name)
{
    char shortName[16] = {};
    for (size_t i = 0; name && name[i] && i < sizeof(shortName) - 1; ++i)
        shortName[i] = name[i];
    ::pthread_setname_np(::pthread_self(), shortName);
}

bool SetCurrentThreadPriority(ThreadPriority priority)
{
    sched_param param{};
    if (priority == ThreadPriority::TimeCritical || priority == ThreadPriority::Highest) {
        const int top = ::sched_get_priority_max(SCHED_FIFO);
        const int bottom = ::sched_get_priority_min(SCHED_FIFO);
        param.sched_priority = priority == ThreadPriority::TimeCritical ? top - 1 : (top + bottom) / 2;
        if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0)
            return true;
    }
    param.sched_priority = 0;
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
    return priority == ThreadPriority::Normal;
}

unsigned ProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw ? hw : 1;
}

} // namespace plat
