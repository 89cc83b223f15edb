/*
 * Formats and forwards reports of errors that cannot be survived, then aborts, so neither function
 * returns even if the reporting call does.
 */
#include "dsp/dsp_errors.h"

#include "bas/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kelm {

void dspInternalError(const char* file, int line)
{
  internalError(file, line);
  std::abort();
}

void dspFatalError(const char* tag, const char* format, ...)
{
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fatalError(tag, "%s", text);
  std::abort();
}

} // namespace kelm
