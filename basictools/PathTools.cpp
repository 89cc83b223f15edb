#include "PathTools.h"

#include "platform/Platform.h"

namespace Norvak {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t LastSeparator(const std::string& path)
{
    return path.find_last_of("/\\");
}

int ModuleAnchor() { return 0; }

} // namespace

const char* PathSeparator()
{
    return "/";
}

std::string StripTrailingSeparators(const std::string& path)
{
    size_t end = path.size();
    while (end > 0 && IsSeparator(path[end - 1]))
        --end;
    return path.substr(0, end);
}

std::string GetParentFolder(const std::string& path)
{
    const std::string clean = plat::ToNativeSeparators(StripTrailingSeparators(path));
    const size_t last = clean.rfind('/');
    return last == std::string::npos ? std::string() : clean.substr(0, last);
}

std::string GetFileName(const std::string& path)
{
    const size_t last = LastSeparator(path);
    return last == std::string::npos ? path : path.substr(last + 1);
}

std::string RemoveExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return name;
    const size_t last = LastSeparator(name);
    if (last != std::string::npos && dot < last)
        return name;
    return name.substr(0, dot);
}

std::string RemoveLibPrefix(const std::string& name)
{
    return name.compare(0, 3, "lib") == 0 ? name.substr(3) : name;
}

std::string GetCurrentModulePath()
{
    return plat::ModulePathOf(reinterpret_cast<const void*>(&ModuleAnchor));
}

bool GetKnownFolderPath(std::string& folder, int kind)
{
    std::string found;
    switch (kind) {
    case 1: found = "/usr/lib"; break;
    case 2: found = "/usr/local/lib"; break;
    case 3: found = plat::GetKnownFolder(plat::KnownFolder::Desktop); break;
    case 4: found = plat::GetKnownFolder(plat::KnownFolder::Downloads); break;
    case 5: found = plat::GetKnownFolder(plat::KnownFolder::Home); break;
    case 6: found = "/"; break;
    default: found = plat::GetKnownFolder(plat::KnownFolder::SystemData); break;
    }
    if (found.empty())
        return false;
    folder = found;
    return true;
}

} // namespace Norvak
