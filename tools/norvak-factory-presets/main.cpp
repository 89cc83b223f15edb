// norvak-factory-presets <description.xml> <pianos table> <presets folder> [list version]
// Writes the product's factory preset pack and its featured list.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "factory_pack.h"

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s <description.xml> <pianos table> <presets folder> [list version]\n", argv[0]);
        return 2;
    }
    const int version = argc == 5 ? std::atoi(argv[4]) : 1;
    std::string error;
    if (!Norvak::FactoryPack::WritePack(argv[1], argv[2], argv[3], Norvak::FactoryPack::ProductPack(), version, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}
