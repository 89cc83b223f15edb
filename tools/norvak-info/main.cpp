// Prints the build version and the folders the product resolves on this machine.
#include "platform/Platform.h"

#include <cstdio>

int main()
{
    std::printf("version: %s\n", NORVAK_VERSION_TEXT);
    std::printf("executable: %s\n", plat::ExecutablePath().c_str());
    const struct { const char* name; plat::KnownFolder kind; } folders[] = {
        {"user data", plat::KnownFolder::UserData},
        {"user config", plat::KnownFolder::UserConfig},
        {"documents", plat::KnownFolder::Documents},
        {"system data", plat::KnownFolder::SystemData},
    };
    for (const auto& f : folders)
        std::printf("%s: %s\n", f.name, plat::GetKnownFolder(f.kind).c_str());
    std::printf("processors: %u\n", plat::ProcessorCount());
    return 0;
}
