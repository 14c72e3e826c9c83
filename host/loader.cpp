/*
 * Loads the filter module, resolves its entry points and works out where the module and its kernel
 * lie. FilterModule opens the library and fills all four function pointers in its constructor, so
 * an object that exists has them all. The system calls sit in small helpers with one version per
 * platform. The path functions build on executableDirectory, which is asked once, and use isFile
 * to choose between a file beside the program or module and the installed one.
 */
#include "host/loader.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#endif

namespace {

#if defined(_WIN32)
void* openLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
void* lookupName(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
// GetProcAddress takes an ordinal in place of the name pointer when the value fits the low 16
// bits.
void* lookupOrdinal(void* handle, int ordinal) {
    return reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(handle), reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal))));
}
// The system's words for the last error, and its number.
std::string lastError() {
    // Read before any other call, which could overwrite it. For error 193 the system's text is "%1
    // is not a valid Win32 application.", which comes out as "it is not a valid Win32 application.
    // (error 193)".
    const DWORD error = GetLastError();
    char text[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) --length;
    std::string words(text, length);
    const size_t insert = words.find("%1");  // the file, which the message is about anyway
    if (insert != std::string::npos) words.replace(insert, 2, "it");
    const std::string number = "error " + std::to_string(error);
    return words.empty() ? number : words + " (" + number + ")";
}
bool isFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
#else
// RTLD_NOW makes an unresolved function fail here, where it can be reported, rather than at its
// first call. RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void closeLibrary(void* handle) { dlclose(handle); }
void* lookupName(void* handle, const char* name) { return dlsym(handle, name); }
// Shared objects have no ordinals here, so constructing a FilterModule with Lookup::ByOrdinal
// throws at the first export.
void* lookupOrdinal(void*, int) { return nullptr; }
std::string lastError() {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}
bool isFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}
#endif

}  // namespace

FilterModule::FilterModule(const std::string& path, Lookup lookup) : handle_(openLibrary(path)) {
    if (handle_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + lastError());
    struct Export {
        const char* name;
        int ordinal;
        void** slot;
    } exports[] = {
        {"DllMain", 1, reinterpret_cast<void**>(&dllMain)},
        {"fltInfo", 100, reinterpret_cast<void**>(&info)},
        {"fltLoad", 101, reinterpret_cast<void**>(&load)},
        {"fltSave", 102, reinterpret_cast<void**>(&save)},
    };
    for (const Export& e : exports) {
        *e.slot = lookup == Lookup::ByOrdinal ? lookupOrdinal(handle_, e.ordinal) : lookupName(handle_, e.name);
        // The destructor does not run for an object whose constructor throws, so the library is
        // closed by hand.
        if (*e.slot == nullptr) {
            closeLibrary(handle_);
            throw std::runtime_error(path + " does not export " + e.name);
        }
    }
}

// The function pointers, and whatever symbol returned, are invalid from here on.
FilterModule::~FilterModule() { closeLibrary(handle_); }

void* FilterModule::symbol(const char* name) const { return lookupName(handle_, name); }

namespace {

std::string askExecutableDirectory() {
#if defined(_WIN32)
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string full(path, length);
    return full.substr(0, full.find_last_of("\\/") + 1);
#else
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the length. "/opt/bin/prog"
    // gives "/opt/bin/".
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0) return "./";
    std::string full(path, static_cast<size_t>(length));
    return full.substr(0, full.rfind('/') + 1);
#endif
}

}  // namespace

// Asked once: the program does not move while it runs.
std::string executableDirectory() {
    static const std::string directory = askExecutableDirectory();
    return directory;
}

const char* moduleFileName() {
#if defined(_WIN32)
    return "xbmfilter.dll";
#else
    return "libxbmfilter.so";
#endif
}

std::string moduleBesideExecutable() { return executableDirectory() + moduleFileName(); }

// The parts are joined without a separator, so XBM_MODULE_FROM_PROGRAM must end with its own.
std::string installedModulePath() { return executableDirectory() + XBM_MODULE_FROM_PROGRAM + moduleFileName(); }

std::string kernelPathFor(const std::string& modulePath) {
#if defined(_WIN32)
    const char* const kernel = "imgkernel.dll";
#else
    const char* const kernel = "libimgkernel.so";
#endif
    // "/a/libxbmfilter.so" gives "/a/libimgkernel.so". Without a separator, npos + 1 wraps to 0
    // and the bare kernel name remains, relative to the current directory.
    const std::string beside = modulePath.substr(0, modulePath.find_last_of("\\/") + 1) + kernel;
    // The fallback is returned without checking that it exists, so opening it may still fail.
    return isFile(beside) ? beside : executableDirectory() + XBM_MODULE_FROM_PROGRAM + kernel;
}

std::string defaultModulePath() {
    for (const std::string& candidate : {moduleBesideExecutable(), installedModulePath()})
        if (isFile(candidate)) return candidate;
    return "";
}
