// The image's load configuration, which the linker points the PE header's
// load-configuration entry at. Its one field of ours: the DLLs the program
// imports, and the DLLs those import, are looked for in the system folder
// only (DependentLoadFlags). They are mapped before the program's first
// instruction, too early for SetDefaultDllDirectories; a downloaded
// setup.exe sits beside whatever else was downloaded.
//
// Linked into every Windows program that links the platform layer (see
// platform/CMakeLists.txt), the packer included.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The headers name DependentLoadFlags by its older name, Reserved1. The
// linker finds the record by this name (with the i686 leading underscore)
// and takes its size from the first field.
static constexpr IMAGE_LOAD_CONFIG_DIRECTORY LoadConfiguration() {
    IMAGE_LOAD_CONFIG_DIRECTORY configuration = {};
    configuration.Size = sizeof configuration;
    configuration.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
    return configuration;
}

extern "C" [[gnu::used]] const IMAGE_LOAD_CONFIG_DIRECTORY _load_config_used = LoadConfiguration();
