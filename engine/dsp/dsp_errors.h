// Failure reporting of the DSP primitives.
//
// TODO(engine base): forward to kelm::internalError / kelm::fatalError once the
// engine's error reporting is in; until then a report goes to standard error and
// the process is aborted, which is what those calls do as well.
#pragma once

namespace kelm {

// A broken invariant at (file, line): reported, then the process ends.
[[noreturn]] void dspInternalError(const char* file, int line);

// A condition under which the engine cannot go on, named by a four-character
// tag and a printf-formatted text. Never returns.
[[noreturn]] void dspFatalError(const char* tag, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace kelm

// Checks an invariant of the calling source file (a short engine-relative name
// such as "dsp/simd_vector").
#define KELM_DSP_CHECK(cond, file)                         \
  do {                                                     \
    if (!(cond)) ::kelm::dspInternalError(file, __LINE__); \
  } while (0)
