// Replacing a file so that readers and crashes only ever see the old or the new
// contents: the new contents are written to a fresh file beside the target, flushed
// to disk, then renamed over the target.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace Norvak {

// `write` fills the stream; returning false (or a failed stream) abandons the
// replacement and leaves the target untouched. New files get `mode`.
bool WriteFileAtomically(const std::string& target, const std::function<bool(std::ostream&)>& write,
    unsigned mode = 0600);

} // namespace Norvak
