// The process-wide list of the processor libraries that the product's description
// declares ("processor" elements). The description reader fills it once per
// process; plug-in instances then size their processor slots from it, load one
// library per entry and find the processor each parameter belongs to.
//
// Contract: entries are appended in document order and get their position as id;
// lookups that find nothing log once and answer a default entry (empty texts, id -1,
// not main). The list is written only by the description reader under the reading
// guard and is read without locks afterwards.
#pragma once

#include "Singleton.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

struct ProcessorDescriptor {
    std::string mLibraryPath; // relative to the resource folders
    std::string mProcessorInstanceName; // unique in the list
    int32_t mProcessorId = -1; // position in the list
    bool mIsMain = false; // the processor that slot 0 hosts
};

class ProcessorDescriptors : public CSingleton<ProcessorDescriptors> {
public:
    ProcessorDescriptors() = default;

    // Appends an entry; false (logged) when either text is empty.
    bool AddDescriptor(const std::string& libraryPath, const std::string& instanceName, bool isMain);
    bool Exists(const std::string& instanceName) const;
    // The entry at `index`, else the default entry (logged).
    const ProcessorDescriptor& GetDescriptor(size_t index) const;
    // The first entry with exactly this instance name, else the default entry (logged).
    const ProcessorDescriptor& FindByName(const std::string& instanceName) const;
    // The first entry whose library path contains `fragment`, else the default entry (logged).
    const ProcessorDescriptor& FindByFullName(const std::string& fragment) const;
    // One line per entry: "ProcessorDescriptor idx<i> Type:<path> Name:<name> Id:<id>\n".
    std::string Dump() const;
    size_t Count() const { return mEntries.size(); }
    const ProcessorDescriptor& Default() const { return mDefault; }

private:
    std::vector<ProcessorDescriptor> mEntries;
    ProcessorDescriptor mDefault;
};

} // namespace WrapperLib
} // namespace Norvak
