#include "MultiThreadLoader.h"

#include "Log.h"
#include "ProcessLifetime.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

namespace Norvak {

namespace {

struct PathEntry {
    MultiThreadLoader::eState state = MultiThreadLoader::eState::kReading;
    bool failed = false;
};

struct LoaderState {
    std::mutex tableMutex; // guards `paths`
    std::condition_variable done; // signalled when a reading ends
    std::mutex readMutex; // held for the whole of each reading
    std::map<std::string, PathEntry> paths; // removed only by Forget
};

// Never destroyed: a module's exit may forget the readings from a host's static
// destructor, after the static objects made since the first reading have gone.
// Forget leaves the map without heap storage, so nothing outlives an unload.
LoaderState& State() { return ProcessLifetime<LoaderState>(); }

} // namespace

int32_t MultiThreadLoader::ReadContentOnce(const ReadFunction& read, const std::string& path)
{
    LoaderState& s = State();
    std::unique_lock<std::mutex> table(s.tableMutex);
    // Looking the path up and claiming it is one step, so only one caller reads it.
    const auto [entry, claimed] = s.paths.try_emplace(path);
    if (!claimed) {
        PathEntry& known = entry->second;
        if (known.state == eState::kReading) {
            CLog::Log("description", CLog::eNotice, "Init in progress, wait for join", path);
            s.done.wait(table, [&known] { return known.state == eState::kInitialized; });
            CLog::Log("description", CLog::eNotice, "Initialization done, exit");
            if (known.failed) {
                CLog::Log("description", CLog::eError, "[XML] Reading failed for ", path);
                return kReadFailed;
            }
            return kWaitedForReader;
        }
        CLog::Log("description", CLog::eNotice, "File already initialized ", path);
        if (known.failed) {
            CLog::Log("description", CLog::eError, "[XML] Earlier reading failed for ", path);
            return kReadFailed;
        }
        return kAlreadyRead;
    }
    table.unlock();

    CLog::Log("description", CLog::eNotice, "Read Content Structure with path ", path);
    int32_t result = kReadFailed;
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> reading(s.readMutex);
        try {
            result = read(path);
        } catch (const std::exception& e) {
            CLog::Log("description", CLog::eError, "[XML] Error on parse file ", path, " : ", e.what());
            result = kReadFailed;
        } catch (...) {
            CLog::Log("description", CLog::eError, "[XML] Error on parse file ", path);
            result = kReadFailed;
        }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);

    table.lock();
    entry->second.failed = result == kReadFailed;
    entry->second.state = eState::kInitialized;
    table.unlock();
    s.done.notify_all();

    CLog::Log("timing", CLog::eNotice, "[XML] Time to read file : ", static_cast<long long>(elapsed.count()),
        " ms ", path);
    return result;
}

bool MultiThreadLoader::Forget()
{
    LoaderState& s = State();
    std::lock_guard<std::mutex> table(s.tableMutex);
    for (const auto& [path, entry] : s.paths)
        if (entry.state == eState::kReading)
            return false;
    s.paths.clear();
    return true;
}

} // namespace Norvak
