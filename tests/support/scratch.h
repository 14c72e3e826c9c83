// Scratch folders and whole-file reads, for every test program (the tool's
// end-to-end tests included) and the fuzz targets.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A folder of its own for one test (or one fuzz process), removed with
// everything in it when the object goes. It stands in a root folder of its
// own too, so that files beside it (a program's captured output, say) go
// with it.
class ScratchDir {
public:
    // Under the system's temporary folder, or under base.
    ScratchDir();
    explicit ScratchDir(const std::filesystem::path& base);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& folder() const { return folder_; }
    // A name in the folder; "" gives the folder with a separator at its end.
    // Names are bytes, as the tool takes them (on Windows, in the ANSI code
    // page), here and below.
    std::string path(const std::string& name) const;
    // Writes the bytes to the named file (created or emptied); returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The names in the folder, or in a folder inside it, sorted.
    std::vector<std::string> list(const std::string& sub = "") const;

private:
    std::filesystem::path root_;
    std::string folder_;
};

// The bytes of a file; empty when it cannot be read.
std::string readWholeFile(const std::string& path);
