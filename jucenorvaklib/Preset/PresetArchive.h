// The text archive of a preset, written and read by our own token code. An archive is
// one line of space-separated tokens: a header ("22 serialization::archive 10"), then
// the preset with its nested identities, lists and maps, each class announcing its
// version the first time it occurs. The writer always writes class version 7; the
// reader accepts class versions 0 to 7 (converting what older versions stored
// differently) under header versions up to 10 and 18 (development builds).
//
// The reader is meant for hostile input: an archive is read into memory (at most
// kMaxPresetArchiveBytes), and no text or collection is allocated for more than the
// rest of the input can hold. On failure it throws and leaves the target untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Preset/PresetData.h"

namespace Norvak {
namespace JuceNorvakLib {

// A malformed archive: "invalid signature", "unsupported version", "input stream
// error", "output stream error" or "archive too large".
class PresetArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxPresetArchiveBytes = std::size_t{16} << 20;

// Reads only the head of a preset archive: the header, the preset's class version,
// the first-format head when present and the identity (with its first-format
// conversion). Children, groups and values are not read. Throws as
// DeserializePresetData does; `id` is left as it was on failure.
void ReadPresetIdFromArchive(std::istream& stream, PresetDataId& id);

// Reads one preset archive from the start of `bytes` (anything may follow it) and
// answers how many bytes it took, up to and without its closing line feed. Throws as
// DeserializePresetData does; `preset` is left as it was on failure.
std::size_t DeserializePresetDataFromBytes(PresetData& preset, std::string_view bytes);

// Reads `bytes` as one whole preset archive: closing line feed included, nothing
// after it (a plug-in state is exactly one archive). Throws PresetArchiveError for
// an archive cut short or followed by more bytes, else as DeserializePresetData
// does; `preset` is left as it was on failure.
void DeserializeWholePresetData(PresetData& preset, std::string_view bytes);

// Entry point for fuzzing the archive reader: reads the bytes as one preset archive
// and answers whether they were accepted. Never throws.
bool ParsePresetArchiveBytes(const uint8_t* data, std::size_t size);

} // namespace JuceNorvakLib
} // namespace Norvak
