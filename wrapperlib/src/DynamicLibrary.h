// Holds one shared library loaded at run time by file path (the processor library,
// the engine library). It only loads and unloads; the owner resolves the exported
// functions on it and writes its own log messages when loading fails.
#pragma once

#include <memory>
#include <string>

namespace plat {
class DynamicLibrary;
}

namespace Norvak::WrapperLib {

class DynamicLibrary {
public:
    DynamicLibrary();
    // Releases the library held, as Unload does: owners first drop every object and
    // function pointer that came from it.
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Releases the library held, if any, then loads the library at `path` (bytes as
    // the file system holds them). True when it loaded. A failed load leaves the
    // holder empty and the error text as it was; GetSystemError() then says why.
    bool Load(const char* path);
    // Releases the library, if one is held, and empties the error text.
    void Unload();

    bool IsLoaded() const { return GetHandle() != nullptr; }
    // The system's handle of the loaded library, null while empty.
    void* GetHandle() const;
    // Address of an exported symbol of the loaded library, or null.
    void* GetProcAddress(const char* name);

    std::string GetErrorString() const { return error; }
    void SetErrorString(const std::string& text) { error = text; }
    // The system's reason for the last failed load or lookup.
    const std::string& GetSystemError() const { return systemError; }

private:
    std::unique_ptr<plat::DynamicLibrary> library;
    std::string error;
    std::string systemError;
};

} // namespace Norvak::WrapperLib
