// How the preset storage replaces a file: the new bytes go to a fresh hidden file
// beside the target (".new-" and six random characters), are flushed, may be checked
// by the caller while they are still in the fresh file, and only then are renamed
// over the target. A failure at any step removes the
// fresh file and leaves the target exactly as it was. Missing parent folders are
// created first. No exception leaves these functions.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Norvak {
namespace JuceNorvakLib {

// `check` (when set) gets the path of the fresh file, fully written and flushed;
// returning false abandons the replacement. `why` receives a short reason on failure.
bool ReplaceFileContents(const std::string& target, std::string_view bytes,
    const std::function<bool(const std::string& freshPath)>& check = {}, std::string* why = nullptr);

// Test seam: while a predicate is set, a write whose target it accepts stops half-way
// through the fresh file with an I/O error, as a full disk would.
void SetFileWriteFaultForTesting(std::function<bool(const std::string& target)> fault);

} // namespace JuceNorvakLib
} // namespace Norvak
