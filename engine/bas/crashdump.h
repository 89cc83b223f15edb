// Crash reports of the engine. When the engine finds itself in a state it cannot
// continue from (an engine bug), it writes a report holding the message and the
// call stack into a folder named after the product under the user's data folder,
// and reports a fatal error that names the file.
#pragma once

#include <ctime>
#include <string>

namespace kelm {

// Kept for the library start-up: this platform's C runtime has no
// invalid-parameter handler to install, so it does nothing.
void installInvalidParameterHandler();

// Writes a crash report for `message` and reports the fatal error "mdmp".
void crashWithDump(const char* message);

// Writes the report file, then reports the fatal error "mdmp" naming it. Returns 1
// when the report was written, 0 when it could not be (each case is reported).
int writeMinidump(const char* message);

// The folder of crash reports: the user's data folder + "/" + the product name;
// "" when the system gives no data folder.
std::string crashDumpFolder();

// "<full name>-v<version>-<build suffix>-<YYYYMMDD>T<hhmmss>-<process>-<thread>.dmp"
std::string crashDumpFileName(const std::string& fullName, const std::string& version,
    const std::string& buildSuffix, const std::tm& localTime, long processId,
    long threadId);

} // namespace kelm
