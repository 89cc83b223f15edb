// Log lines that name the method they come from: the source file, a colon, the
// line, then the qualified method name between " [ " and " ] ", then the message.
#pragma once

#include "Log.h"

#define NORVAK_METHOD_LOG(category, level, method, ...) \
    ::Norvak::CLog::Log((category), (level), NORVAK_LOG_FILE, ":", __LINE__, " [ ", (method), " ] ", __VA_ARGS__)
