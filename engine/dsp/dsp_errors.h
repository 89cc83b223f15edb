// Older reporting calls of the DSP sources that were written to never return.
//
// They report through the engine's error reporting (bas/error.h) and then end the
// process, as their callers expect. New code uses KELM_CHECK from bas/error.h and
// leaves the failing operation itself, which keeps release builds running.
#pragma once

namespace kelm {

[[noreturn]] void dspInternalError(const char* file, int line);
[[noreturn]] void dspFatalError(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace kelm
