// What the entry point's benchmarks share: a zeroed request and a library
// started in a scratch user folder below the build tree, reports silenced.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "bas/error.h"
#include "eng/runtime/kal_request.h"

namespace kelm::bench {

inline KalRequest blankRequest()
{
    KalRequest r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// Starts the library ('*') with its data under a new folder named from
// `prefix`; returns that folder (empty when it could not be made). Aborts when
// the library refuses.
inline std::string startLibrary(const char* prefix)
{
    std::string pattern = std::string(NORVAK_BINARY_DIR) + "/" + prefix + "-XXXXXX";
    const std::string root = ::mkdtemp(pattern.data()) ? pattern : std::string();
    ::setenv("XDG_DATA_HOME", (root + "/user").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root + "/common").c_str(), 1);
    setReportHook([](int, const char*, const char*) {});
    KalRequest r = blankRequest();
    r.data.set(const_cast<char*>("Maker"));
    r.text1.set("Piano");
    r.text2.set("1.0");
    r.a = 5;
    r.b = 50;
    r.c = 60;
    if (kal_callback('*', nullptr, &r) < 1) std::abort();
    return root;
}

} // namespace kelm::bench
