// Faults met on the real-time parameter path (value writes from messages, id and
// description lookups made by the audio thread). That path must not format or
// deliver a log line, so each fault is only counted here, with the two numbers that
// describe its last occurrence; the message thread calls ReportParamFaults, which
// writes one line per kind of fault that occurred since the previous report.
//
// NoteParamFault is lock-free, allocation-free and never throws; it may be called
// from any thread. ReportParamFaults logs and so belongs to a non-real-time thread.
#pragma once

#include <cstdint>

namespace Norvak {
namespace WrapperLib {

enum class ParamFault : uint32_t {
    FloatSizeNot4, // a float offered with a size other than 4 (a = offered size)
    NotABlob, // data written into a value that holds no blob
    BlobTooBig, // a = blob size, b = offered size
    BadKind, // a = kind number
    NotInternalId, // a = id
    InternalIndexOutOfRange, // a = id, b = list size
    NegativeSize, // a = id, b = offered size
    SizeAboveStored, // a = stored size, b = offered size
    NullData, // a = id
    VstIndexOutOfRange, // a = slot index, b = slot
    InternalDescOutOfRange, // a = slot index, b = slot
    SlotOutOfRange, // a = slot
    Count
};

// Counts one fault; a and b describe it (see the enumerators).
void NoteParamFault(ParamFault fault, int64_t a = 0, int64_t b = 0) noexcept;

// How many faults of this kind were counted since the process started.
uint64_t ParamFaultCount(ParamFault fault) noexcept;

// Logs, for every kind counted since the last report, its text, the number of new
// occurrences and the last occurrence's numbers. Returns the number of new faults.
uint64_t ReportParamFaults();

} // namespace WrapperLib
} // namespace Norvak
