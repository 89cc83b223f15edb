#include "DynamicLibrary.h"

#include "platform/Platform.h"

namespace Norvak::WrapperLib {

namespace {

// A library that might still have live objects is never closed behind its owner's
// back: the loader object is let go with the library still open.
void Abandon(std::unique_ptr<plat::DynamicLibrary>& library)
{
    if (library && library->IsOpen())
        (void)library.release();
    library.reset();
}

} // namespace

DynamicLibrary::DynamicLibrary() = default;

DynamicLibrary::~DynamicLibrary()
{
    Abandon(library);
}

bool DynamicLibrary::Load(const char* path)
{
    Abandon(library);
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
    if (library)
        library->Close();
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
