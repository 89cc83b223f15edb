/*
 * Keeps an append-only list of processor entries and answers lookups by position, by exact
 * instance name or by part of the library path. A hit is a reference into the vector, so it must
 * not be held across a later AddDescriptor, which may move the entries. A miss in a lookup logs an
 * error and answers the shared default entry, which a caller recognises by its id -1. Searches run
 * from the front, so of several matches the earliest added wins.
 */
#include "Params/ProcessorDescriptors.h"

#include "Log.h"

namespace Norvak {
namespace WrapperLib {

namespace {
constexpr const char* kDescriptorsCategory = "description";
}

bool ProcessorDescriptors::AddDescriptor(const std::string& libraryPath, const std::string& instanceName, bool isMain)
{
    if (libraryPath.empty() || instanceName.empty()) {
        CLog::Log(kDescriptorsCategory, CLog::eError, "empty id or type of descriptor");
        return false;
    }
    ProcessorDescriptor entry;
    entry.mLibraryPath = libraryPath;
    entry.mProcessorInstanceName = instanceName;
    // The size before the push is the position the entry is about to take: 0 for the first, 2 for
    // the third.
    entry.mProcessorId = static_cast<int32_t>(mEntries.size());
    entry.mIsMain = isMain;
    mEntries.push_back(std::move(entry));
    return true;
}

// A miss is not logged here, unlike in FindByName, so this suits asking about a name that may be
// absent.
bool ProcessorDescriptors::Exists(const std::string& instanceName) const
{
    for (const auto& entry : mEntries)
        if (entry.mProcessorInstanceName == instanceName) return true;
    return false;
}

const ProcessorDescriptor& ProcessorDescriptors::GetDescriptor(size_t index) const
{
    if (index < mEntries.size()) return mEntries[index];
    CLog::Log(kDescriptorsCategory, CLog::eError, "parameter not found");
    return mDefault;
}

const ProcessorDescriptor& ProcessorDescriptors::FindByName(const std::string& instanceName) const
{
    for (const auto& entry : mEntries)
        if (entry.mProcessorInstanceName == instanceName) return entry;
    CLog::Log(kDescriptorsCategory, CLog::eError, "ProcessorDescriptors: processor not found: ", instanceName);
    return mDefault;
}

const ProcessorDescriptor& ProcessorDescriptors::FindByFullName(const std::string& fragment) const
{
    // An empty fragment occurs in every path and so answers the first entry.
    for (const auto& entry : mEntries)
        if (entry.mLibraryPath.find(fragment) != std::string::npos) return entry;
    CLog::Log(kDescriptorsCategory, CLog::eError, "The processor fullname has not been found in any libpath xml tags for ",
        fragment);
    return mDefault;
}

std::string ProcessorDescriptors::Dump() const
{
    std::string text;
    for (size_t i = 0; i < mEntries.size(); ++i) {
        const auto& entry = mEntries[i];
        text += "ProcessorDescriptor idx" + std::to_string(i) + " Type:" + entry.mLibraryPath +
            " Name:" + entry.mProcessorInstanceName + " Id:" + std::to_string(entry.mProcessorId) + "\n";
    }
    return text;
}

} // namespace WrapperLib
} // namespace Norvak
