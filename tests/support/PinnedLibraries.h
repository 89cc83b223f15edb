// Keeps the shared libraries a test program loads and unloads mapped for the
// whole process: the piano processor library keeps its FFT plans for the life of
// the process, and once a library is unmapped LeakSanitizer can no longer see
// the globals that hold them. Loading stays as the code under test does it; only
// the final unmapping is prevented. A library that does not exist is skipped.
#pragma once

#include <dlfcn.h>

#include <string>

namespace kelm_test {

inline void pinLibrary(const std::string& path)
{
    (void)::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

// The plug-in bundle's three libraries: its engine, its processor library and the
// plug-in itself.
inline void pinProductBundle(const std::string& bundle)
{
    for (const char* library : {"kaldera64.so", "Brisant.so", "ambrel.so"})
        pinLibrary(bundle + "/Contents/x86_64-linux/" + library);
}

} // namespace kelm_test
