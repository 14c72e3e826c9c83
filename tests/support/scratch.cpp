/*
 * Gives a test a folder that no other test shares and clears it away afterwards. The constructor
 * makes a uniquely named root and a "work" folder inside it; path() puts names under "work", and
 * write(), read(), exists() and list() all build on that. The destructor removes the root with
 * everything below it. exists() and list() have a Windows form that uses the ANSI calls and a
 * std::filesystem form for other systems.
 */
#include "tests/support/scratch.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path freshFolderUnder(const fs::path& base) {
    static std::atomic<unsigned> serial{0};
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The random number keeps processes apart, and the serial keeps apart the folders made
        // within one process.
        const fs::path candidate = base / ("xbm-test-" + std::to_string(seed()) + "-" + std::to_string(serial++));
        // create_directories returns false when the folder is already there, which leads to
        // another try; a real error throws instead of using up the attempts.
        if (fs::create_directories(candidate)) return candidate;
    }
    throw std::runtime_error("no fresh folder under " + base.string());
}

}  // namespace

ScratchDir::ScratchDir() : ScratchDir(fs::temp_directory_path()) {}

ScratchDir::ScratchDir(const fs::path& base) : root_(freshFolderUnder(base)) {
    const fs::path folder = root_ / "work";
    fs::create_directory(folder);
    folder_ = folder.string();
}

ScratchDir::~ScratchDir() {
    // A file made read-only stays in the way of its removal on Windows.
    std::error_code ignored;
    // With the error_code forms a failure gives the end iterator rather than an exception, which
    // must not leave a destructor. A root that is already gone therefore just ends the loop.
    for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

// Names are joined as text, not as filesystem paths: on Windows those take
// text as UTF-8, where the tool and the C run-time take the ANSI code page.
std::string ScratchDir::path(const std::string& name) const { return folder_ + "/" + name; }

std::string ScratchDir::write(const std::string& name, const std::string& bytes) const {
    const std::string file = path(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers opening and
    // writing.
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
}

std::string ScratchDir::read(const std::string& name) const { return readWholeFile(path(name)); }

#if defined(_WIN32)

bool ScratchDir::exists(const std::string& name) const {
    return GetFileAttributesA(path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> ScratchDir::list(const std::string& sub) const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    const HANDLE listing = FindFirstFileA(((sub.empty() ? folder_ : path(sub)) + "/*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot list " + path(sub));
    // FindFirstFileA has already filled in the first entry, so it is handled before the next one
    // is asked for.
    do {
        const std::string name = entry.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(listing, &entry));
    FindClose(listing);
    // The order in which the system lists entries is not fixed; sorting lets tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

#else

bool ScratchDir::exists(const std::string& name) const {
    std::error_code ignored;
    return fs::exists(path(name), ignored);
}

std::vector<std::string> ScratchDir::list(const std::string& sub) const {
    std::vector<std::string> names;
    // The iterator leaves out "." and ".." by itself, and throws when the folder cannot be opened.
    for (const auto& entry : fs::directory_iterator(sub.empty() ? fs::path(folder_) : fs::path(path(sub))))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#endif

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // For a file that did not open nothing is inserted, so the result is an empty string, the same
    // as for an empty file.
    bytes << in.rdbuf();
    return bytes.str();
}
