// Reads a record of type T from the whole input with `io` (called as io(archive,
// value), reading or writing by the archive's direction); a record that reads
// is written again and must read back.
#pragma once

#include "bas/ustream.h"
#include "eng/storage/archive.h"
#include "fuzz/fuzz_support.h"

namespace kelm::fuzzing {

template <class T, class Io>
void readWriteReread(const uint8_t* data, size_t size, Io io, const char* what)
{
    MemUStream in(data, size);
    Archive reader(&in, true);
    T value{};
    io(reader, value);
    if (reader.failed())
        return;
    DynamicMemUStream out;
    Archive writer(&out, false);
    io(writer, value);
    if (writer.failed())
        return;
    const std::vector<uint8_t> written = out.takeData();
    MemUStream again(written.data(), written.size());
    Archive rereader(&again, true);
    T back{};
    io(rereader, back);
    if (rereader.failed()) {
        std::fprintf(stderr, "%s: %s\n", what, rereader.errorText().c_str());
        require(false, "a written record does not read back");
    }
}

} // namespace kelm::fuzzing
