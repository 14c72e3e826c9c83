/*
 * Gives tests a temporary folder, binary file reading and writing, and a kernel handle that closes
 * itself. A path returned by ScratchDir::write can go straight to KernelFile, and the destructors
 * then clean up. Declare the ScratchDir before the KernelFile, so that the handle is closed before
 * the folder is removed.
 */
#include "support.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

FilterModule& module() {
    static FilterModule loaded(moduleBesideExecutable());
    return loaded;
}

ScratchDir::ScratchDir() {
    static std::atomic<unsigned> serial{0};
    std::random_device seed;
    // The serial keeps folders of one process apart even if the random number repeats.
    const std::string name = "xbm-test-" + std::to_string(seed()) + "-" + std::to_string(serial++);
    dir_ = fs::temp_directory_path() / name;
    fs::create_directories(dir_);
}

ScratchDir::~ScratchDir() {
    // Passing an error_code keeps remove_all from throwing a filesystem error out of a destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::string ScratchDir::path(const std::string& name) const { return (dir_ / name).string(); }

std::string ScratchDir::write(const std::string& name, const std::string& bytes) const {
    const std::string file = path(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

KernelFile::KernelFile(const std::string& path) : handle_(krnOpen(path.c_str(), KRN_OPEN_LOAD, KRN_S_IREAD)) {
    if (handle_ == KRN_BAD_HANDLE) throw std::runtime_error("cannot open " + path);
}

KernelFile::~KernelFile() { krnClose(handle_); }
