// Loading the filter module the way a host toolkit does: by path, then its
// exports by name (and, on Windows, by ordinal).
#pragma once

#include <string>

#include <xbmfilter/exports.h>

class FilterModule {
public:
    enum class Lookup { ByName, ByOrdinal };

    // Loads the module at path; throws std::runtime_error when it cannot be
    // loaded or lacks an export.
    explicit FilterModule(const std::string& path, Lookup lookup = Lookup::ByName);
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    DllMainFn dllMain;
    FltInfoFn info;
    FltLoadFn load;
    FltSaveFn save;

    // Looks up any symbol by name; null when there is none.
    void* symbol(const char* name) const;

private:
    void* handle_;
};

// The folder of the running program, with a trailing separator.
std::string executableDirectory();

// The module's file name on this platform: libxbmfilter.so or xbmfilter.dll.
const char* moduleFileName();

// The module beside the running program.
std::string moduleBesideExecutable();

// Where an install puts the module, relative to the running program's folder
// (on Linux ../lib/i386-linux-gnu/xbmfilter/).
std::string installedModulePath();

// The stand-in imaging kernel for the module at modulePath, where a program
// opens it itself: the one beside the module, as the module's run path
// finds it, else the one an install puts beside the installed module.
std::string kernelPathFor(const std::string& modulePath);

// The module a program loads when it is not told which: the one beside it,
// as in the build tree and on Windows, else the installed one; empty when
// neither is there.
std::string defaultModulePath();
