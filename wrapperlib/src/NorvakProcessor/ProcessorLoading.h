// Finding and opening a processor library named by the product's description, and
// asking it for its factory.
//
// A library path comes from a description file, so it is confined before anything
// is opened: it must be relative, must not step up a folder, and the file it names
// must, once links are resolved, lie inside the resource folder it was found in.
// Every failure is logged and leaves the reason in the library's error text; no
// exception leaves these functions.
#pragma once

#include "DynamicLibrary.h"
#include "norvak/processor/Processor.h"

#include <string>
#include <vector>

namespace Norvak::WrapperLib {

// The description's library path: folder + "/" + name + ".so". Empty, with `why`,
// when the folder is absolute or steps up, or the name is empty, steps up or holds a
// separator.
std::string ComposeProcessorLibraryPath(const std::string& folder, const std::string& name, std::string* why = nullptr);

// The canonical path of `relative` inside the first of `folders` that holds it.
// Empty, with `why`, when the path is absolute or steps up, when no folder holds it
// ("unable to find lib: " + path), or when the file found resolves outside its folder.
std::string ConfineProcessorLibraryPath(
    const std::string& relative, const std::vector<std::string>& folders, std::string* why = nullptr);

// Loads `path` into `library` (releasing what it held) and returns a new factory
// owned by the caller, or null with the reason in library.GetErrorString().
Processor::IProcessorFactory* LoadProcessorFactory(DynamicLibrary& library, const std::string& path);

} // namespace Norvak::WrapperLib
