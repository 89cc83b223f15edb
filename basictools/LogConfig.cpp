// "log.conf": category thresholds, the log file and its name, and the registration
// of plug-in instances that reads the file for the first one.
#include "Log.h"

#include "PathTools.h"
#include "Resources.h"
#include "platform/Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <vector>

namespace Norvak {

namespace {

constexpr size_t kMaxConfigurationLine = 255;

// Guards the instance count and stays locked while the first registration reads the configuration,
// so a second instance registering meanwhile waits until that reading has ended.
std::mutex g_registrationMutex;
int g_instanceCount = 0;

// Splits at runs of blanks and tabs, so no token is ever empty: "  timing \t eError " gives
// "timing" and "eError", and a blank line gives an empty list.
std::vector<std::string> Tokens(const std::string& line)
{
    std::vector<std::string> tokens;
    size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos)
            break;
        const size_t end = line.find_first_of(" \t", at);
        tokens.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end;
    }
    return tokens;
}

// "/a//b/./c" -> "/a/b/c"; empty when a ".." component appears or the path is relative.
std::string NormalisedAbsolute(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return {};
    std::string result;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(at, end - at);
        // A parent step is refused rather than resolved, because with symbolic links the folder it
        // leads to can differ from what the text suggests.
        if (part == "..")
            return {};
        // Doubled and trailing slashes give empty parts, dropped here together with ".", so
        // "/a/b/" and "/a//b" both become "/a/b" and can be compared as text.
        if (!part.empty() && part != ".")
            result += "/" + part;
        at = end + 1;
    }
    return result.empty() ? "/" : result;
}

// Ticks are 100 ns units: 25000000 becomes 2 whole seconds, shown in local time. An empty result
// on failure makes ResolveOutputFile leave the stamp off the name.
std::string FileStampOf(int64_t ticks)
{
    const std::time_t seconds = static_cast<std::time_t>(ticks / 10000000);
    std::tm local{};
    if (!::localtime_r(&seconds, &local))
        return {};
    return CLog::FormatFileStamp(local);
}

} // namespace

// Reads an optional sign and the digits after it, ignoring the rest: "12abc" gives 12. Leading
// blanks are not skipped, and text without digits or outside the 32-bit range gives 0, so callers
// can't tell those from a real zero.
int32_t CLog::LeadingInteger(const std::string& text)
{
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int64_t value = 0;
    bool any = false;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        any = true;
        value = value * 10 + (text[at] - '0');
        // One more than the maximum is let through because the sign is applied later:
        // "-2147483648" needs the magnitude 2147483648. Stopping here also keeps the 64-bit value
        // from overflowing on long digit runs.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return 0;
    }
    if (!any)
        return 0;
    value = negative ? -value : value;
    // Catches the one magnitude the loop let through without a minus sign: "2147483648" gives 0.
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
        return 0;
    return static_cast<int32_t>(value);
}

// Compares against the text of each level from eDebug to eAssert, case included. An unknown name
// is reported on the console and counts as eError, so a misspelt level doesn't discard its
// category line.
CLog::eLevel CLog::LevelFromName(const std::string& name)
{
    for (int32_t level = eDebug; level <= eAssert; ++level)
        if (LevelName(level) == name)
            return static_cast<eLevel>(level);
    GetInstance()->Console("Log level " + name + " not existing.");
    return eError;
}

// Builds a stamp without blanks or colons: 5 March 2024 at 09:07:03 gives "2024_Mar__5_09-07-03",
// the doubled underscore coming from the padded day. A month outside 0..11 is written as "Jan" to
// stay within the table.
std::string CLog::FormatFileStamp(const std::tm& local)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
    char day[8];
    std::snprintf(day, sizeof(day), "%2d", local.tm_mday);
    for (char& c : day)
        if (c == ' ')
            c = '_';
    char text[64];
    std::snprintf(text, sizeof(text), "%04d_%s_%s_%02d-%02d-%02d", local.tm_year + 1900, kMonths[month], day,
        local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Stays empty when the user data folder is unknown; appending anyway would yield "/Norvak/logs" at
// the file-system root.
std::string CLog::LogFolder()
{
    const std::string data = plat::GetKnownFolder(plat::KnownFolder::UserData);
    return data.empty() ? std::string() : data + "/Norvak/logs";
}

// Turns the configured name into a path directly inside the folder, or returns an empty text and
// puts the reason in `why`, which may be null. With the folder "/d/logs", both "run.log" and
// "/d/logs//run.log" are accepted, while "sub/run.log" is refused as relative.
std::string CLog::ResolveOutputFile(const std::string& configured, const std::string& folder,
    const std::string& stamp, std::string* why)
{
    auto refuse = [why](const char* reason) {
        if (why)
            *why = reason;
        return std::string();
    };
    const std::string logFolder = NormalisedAbsolute(plat::ToNativeSeparators(folder));
    if (logFolder.empty() || logFolder == "/")
        return refuse("no log folder");
    const std::string name = plat::ToNativeSeparators(configured);
    std::string file = name;
    if (name.find('/') != std::string::npos) {
        // A path is accepted only when it names a file directly in the log folder.
        const std::string path = NormalisedAbsolute(name);
        // The trailing slash is tested on the raw name because normalising drops it:
        // "/d/logs/run/" would otherwise pass as a file called "run".
        if (path.empty() || name.back() == '/')
            return refuse("only a file name, or a path inside the log folder, is accepted");
        if (GetParentFolder(path) != logFolder)
            return refuse("the file would be outside the log folder");
        file = GetFileName(path);
    }
    if (file.empty() || file == "." || file == "..")
        return refuse("not a file name");
    // The stamp follows the whole name, extension included: "run.log" becomes
    // "run.log_2024_Mar__5_09-07-03".
    return logFolder + "/" + file + (stamp.empty() ? "" : "_" + stamp);
}

// Creates missing folders, opens the file emptied of former content, and hands the descriptor to
// the log only after checking it. A descriptor already held is not closed here, so
// ReadConfiguration calls CloseOutputFile first.
bool CLog::OpenOutputFile(const std::string& path)
{
    if (path.empty() || !plat::MakeDirectories(GetParentFolder(path), 0700))
        return false;
    // Never follow a link out of the log folder, never block on a pipe, and only
    // keep regular files.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    // The type is checked on the open descriptor rather than the path, so the file tested is the
    // one that will be written even if the path changes meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    buffers.FlushAll();
    std::lock_guard<std::mutex> lock(fileMutex);
    fileDescriptor.store(fd, std::memory_order_release);
    return true;
}

// Returns category thresholds in file order, but writes the output file settings straight into the
// members; both callers hold configurationMutex for that reason. For those settings the last line
// wins.
CLog::Thresholds CLog::ParseStream(std::istream& in)
{
    Thresholds thresholds;
    int32_t debugAll = 0;
    std::set<std::string> configured; // the first line for a category wins
    // The two extra places hold the '\r' of a Windows line end and the terminating NUL, so a
    // 255-character line from such a file still fits.
    char buffer[kMaxConfigurationLine + 2];
    while (true) {
        in.getline(buffer, sizeof(buffer));
        bool tooLong = false;
        // A full buffer sets the fail bit, which must be cleared before the rest of the line can
        // be skipped. A failure with nothing extracted means the end of input; an empty line still
        // counts its newline and goes on.
        if (in.fail() && !in.eof() && in.gcount() == static_cast<std::streamsize>(sizeof(buffer) - 1)) {
            // Longer than the limit: skip the rest of it.
            tooLong = true;
            in.clear();
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        } else if (in.fail() && in.gcount() == 0) {
            break;
        }
        std::string line(buffer);
        std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
        if (tooLong) {
            Console("## WARNING : this line is ignored as longer than 255 characters " + line.substr(0, 40));
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        if (line.compare(0, 2, "//") == 0)
            continue;
        const std::vector<std::string> tokens = Tokens(line);
        if (tokens.size() != 2) {
            Console("## WARNING : this line is ignored as not well-formed " + line);
            continue;
        }
        const std::string& key = tokens[0];
        const std::string& value = tokens[1];
        if (key == "OutputFile") {
            outputFileName = value;
            Console("## OutputFile : " + value);
        } else if (key == "ExtendedFilename") {
            extendedFileName = LeadingInteger(value) > 0;
            Console("## ExtendedFilename : " + value);
        } else if (key == "DebugAllFlag") {
            // Affects just the category lines below it: "DebugAllFlag 1" before "timing eError"
            // gives eDebug, whereas after it the category keeps eError.
            debugAll = LeadingInteger(value);
            Console("## DebugAllFlag : " + value);
        } else if (configured.insert(key).second) {
            if (WrapperMessages())
                Console("## Category : " + key + " level : " + value);
            // Looked up even when the flag overrides it, so an unknown level name is still
            // reported.
            const eLevel level = LevelFromName(value);
            thresholds.emplace_back(key, debugAll > 0 ? eDebug : level);
        }
        if (in.eof())
            break;
    }
    return thresholds;
}

// Hands the whole list over in one call, then, if that reports failure, looks up each category to
// name those that found no place.
void CLog::PublishThresholds(const Thresholds& thresholds, bool keep)
{
    std::vector<CLogLevels::Entry> entries;
    entries.reserve(thresholds.size());
    for (const auto& [category, threshold] : thresholds)
        entries.push_back({category, threshold});
    if (levels.Publish(entries, keep))
        return;
    for (const auto& threshold : thresholds)
        if (levels.Find(threshold.first) < 0)
            Console("## WARNING : category not kept (too many categories) " + threshold.first);
}

// Adds a file's thresholds to those in force. An unreadable path changes nothing, and an
// OutputFile line is recorded without reopening the log, which ReadConfiguration alone does here.
void CLog::ParseConfigurationFile(const std::string& configurationPath)
{
    try {
        std::ifstream in(configurationPath);
        if (!in.is_open())
            return;
        std::lock_guard<std::mutex> lock(configurationMutex);
        PublishThresholds(ParseStream(in), true);
    } catch (...) {
    }
}

// Starts from defaults, reads the file if there is one, publishes the thresholds, then settles and
// opens the output file. A missing file publishes an empty list. Exceptions stop here, so logging
// trouble doesn't reach the caller.
void CLog::ReadConfiguration(const std::string& configurationPath, const std::string& outputNameOverride)
{
    try {
        std::lock_guard<std::mutex> lock(configurationMutex);
        // The new thresholds replace the former ones in one step once read: logging
        // threads meanwhile keep the former ones.
        Thresholds thresholds;
        outputFileName.clear();
        extendedFileName = true;
        if (!configurationPath.empty()) {
            if (WrapperMessages())
                Console("## Config File : " + configurationPath);
            std::ifstream in(configurationPath);
            const char* frame = "###################### ";
            if (in.is_open() && WrapperMessages()) {
                Console(frame);
                Console("## Log Conf parsing ## ");
                Console(frame);
                thresholds = ParseStream(in);
                Console(frame);
            } else if (in.is_open())
                thresholds = ParseStream(in);
            else
                Console("Conf file " + configurationPath + " not found.");
        } else {
            Console("#### Log conf file empty.");
        }
        PublishThresholds(thresholds, false);
        // Applied after parsing so that it wins over an OutputFile line; it still passes through
        // the same folder check and stamp.
        if (!outputNameOverride.empty())
            outputFileName = outputNameOverride;
        if (!outputFileName.empty()) {
            std::string why;
            const std::string resolved = ResolveOutputFile(
                outputFileName, LogFolder(), extendedFileName ? FileStampOf(startTime) : std::string(), &why);
            if (resolved.empty())
                Console("#### Output file refused (" + outputFileName + "): " + why);
            // A refused name leaves this empty, which OpenOutputFile rejects, so the former file
            // is closed and none takes its place.
            outputFileName = resolved;
        }
        Console("## Final Output File : " + outputFileName);
        CloseOutputFile();
        if (!OpenOutputFile(outputFileName)) {
            Console("#### Output file not open (" + outputFileName + ")");
            return;
        }
        Console("#### Log written to file " + outputFileName);
    } catch (...) {
    }
}

// Reads the configuration while the count is zero, so it is read again if instances register after
// the last one has gone.
void CLog::RegisterInstance()
{
    try {
        std::lock_guard<std::mutex> lock(g_registrationMutex);
        if (g_instanceCount == 0) {
            std::string folder;
            if (CSingleton<Resources>::GetInstance()->FindFile("log.conf", folder, true))
                GetInstance()->ReadConfiguration(folder + "log.conf", "");
        }
        ++g_instanceCount;
        GetInstance()->Console("FirstCtor " + std::to_string(g_instanceCount));
    } catch (...) {
    }
}

// Pairs with RegisterInstance. The closing messages come before Kill because they still need the
// log instance.
void CLog::UnregisterInstance(const std::string& name)
{
    try {
        std::lock_guard<std::mutex> lock(g_registrationMutex);
        --g_instanceCount;
        GetInstance()->Console(name + " " + std::to_string(g_instanceCount));
        if (g_instanceCount <= 0) {
            GetInstance()->Console(" KILL");
            Kill();
        }
    } catch (...) {
    }
}

} // namespace Norvak
