// Log lines of the preset code: category "preset"; the located form names the source
// file, the line and the method before the message.
#pragma once

#include "Log.h"

#define NORVAK_PRESET_LOG_AT(level, method, ...)                                                                      \
    ::Norvak::CLog::Log("preset", (level), NORVAK_LOG_FILE, ":", __LINE__, " [ Norvak::JuceNorvakLib::" method " ] ", \
        __VA_ARGS__)
