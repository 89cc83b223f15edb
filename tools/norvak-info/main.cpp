// Prints the build version, the folders the product resolves on this machine, the
// resource search with the "log.conf" it finds, and the logger's settings.
#include "Log.h"
#include "Resources.h"
#include "platform/Platform.h"

#include <cstdio>

// The lookups are printed before the logger is registered, so that part of the report stands even
// if loading fails. The exit code is 0 whatever was found.
int main()
{
    std::printf("version: %s\n", NORVAK_VERSION_TEXT);
    std::printf("executable: %s\n", plat::ExecutablePath().c_str());
    const struct {
        const char* name;
        plat::KnownFolder kind;
    } folders[] = {
        {"user data", plat::KnownFolder::UserData},
        {"user config", plat::KnownFolder::UserConfig},
        {"documents", plat::KnownFolder::Documents},
        {"desktop", plat::KnownFolder::Desktop},
        {"system data", plat::KnownFolder::SystemData},
    };
    for (const auto& f : folders)
        std::printf("%s: %s\n", f.name, plat::GetKnownFolder(f.kind).c_str());
    std::printf("processors: %u\n", plat::ProcessorCount());

    Norvak::Resources* resources = CSingleton<Norvak::Resources>::GetInstance();
    std::printf("product name: %s\n", resources->GetProductName().c_str());
    std::printf("resource search folders, in order:\n");
    for (const std::string& folder : resources->GetSearchFolders())
        std::printf("  %s\n", folder.c_str());
    std::string found;
    // The format puts nothing between the folder and the file name, so FindFile has to hand back
    // found with its closing separator.
    if (resources->FindFile("log.conf", found, false))
        std::printf("log.conf: %slog.conf\n", found.c_str());
    else
        std::printf("log.conf: not found (every category logs warnings and above, no log file)\n");
    std::printf("log folder: %s\n", CLog::LogFolder().c_str());
    std::fflush(stdout);

    // Reads "log.conf" the way the plug-in's first instance does.
    std::printf("--- loading log.conf\n");
    // Empties the buffer before the logger starts, so that messages it sends to another stream
    // come after this heading when both go to one terminal.
    std::fflush(stdout);
    CLog::RegisterInstance();
    CLog* log = CSingleton<CLog>::GetInstance();
    // Both answers are copied while this program is still registered; log is not used after
    // UnregisterInstance, and the last line prints from the copies.
    const std::string file = log->OutputFileName();
    const bool hasFile = log->HasFile();
    CLog::Log("init", CLog::eNotice, "norvak-info ", NORVAK_VERSION_TEXT);
    CLog::UnregisterInstance("norvak-info");
    std::printf("--- log file: %s\n", hasFile ? file.c_str() : "(none)");
    return 0;
}
