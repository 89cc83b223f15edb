#include "DynamicLibrary.h"

#include "platform/Platform.h"

namespace Norvak::WrapperLib {

// The platform object closes its library when it is destroyed.
DynamicLibrary::DynamicLibrary() = default;

DynamicLibrary::~DynamicLibrary() = default;

bool DynamicLibrary::Load(const char* path)
{
    // The library held so far is released first, so a failed load leaves the
    // holder empty.
    library.reset();
    if (!path || !*path) {
        systemError = "empty library path";
        return false;
    }
    auto loaded = std::make_unique<plat::DynamicLibrary>();
    if (!loaded->Open(path)) {
        systemError = loaded->LastError();
        return false;
    }
    library = std::move(loaded);
    return true;
}

void DynamicLibrary::Unload()
{
    library.reset();
    error.clear();
}

void* DynamicLibrary::GetHandle() const
{
    return library ? library->NativeHandle() : nullptr;
}

void* DynamicLibrary::GetProcAddress(const char* name)
{
    if (!library || !library->IsOpen() || !name)
        return nullptr;
    void* symbol = library->Symbol(name);
    if (!symbol)
        systemError = library->LastError();
    return symbol;
}

} // namespace Norvak::WrapperLib
