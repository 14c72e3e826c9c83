// Runs a fuzz target without libFuzzer, as ctest does on every preset but
// linux-fuzz: each file named on the command line, and each file in each
// folder named there (by name, skipping names that begin with a dot), is
// handed to the target once, in that order. The name of every input is
// printed before it runs, so that when a target's check aborts, or a
// sanitizer stops the program, the last name printed is the input that did
// it. A path that is not there, a file that cannot be read, or nothing to
// replay at all fails the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The files a path names: itself, or the files in the folder it names.
bool inputsAt(const fs::path& given, std::vector<fs::path>& inputs) {
    std::error_code error;
    if (fs::is_regular_file(given, error)) {
        inputs.push_back(given);
        return true;
    }
    if (!fs::is_directory(given, error)) return false;
    for (const fs::directory_entry& entry : fs::directory_iterator(given, error)) {
        if (entry.path().filename().string().front() == '.') continue;
        if (entry.is_regular_file(error)) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return !error;
}

// The file's bytes in a block of exactly their size, never null, as
// libFuzzer hands an input over: a read past its end is one the address
// sanitizer sees.
bool readInput(const fs::path& path, std::unique_ptr<uint8_t[]>& data, size_t& size) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff length = in.tellg();
    if (!in || length < 0) return false;
    size = static_cast<size_t>(length);
    data.reset(new uint8_t[size]);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.get()), length);
    return in.gcount() == length;
}

bool replay(const fs::path& path) {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    if (!readInput(path, data, size)) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.generic_string().c_str());
        return false;
    }
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.generic_string().c_str(), size);
    std::fflush(stderr);
    LLVMFuzzerTestOneInput(data.get(), size);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE|FOLDER...\n", argv[0]);
        return 2;
    }
    size_t total = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> inputs;
        if (!inputsAt(argv[i], inputs)) {
            std::fprintf(stderr, "replay: %s: no such file or folder, or it cannot be listed\n", argv[i]);
            return 1;
        }
        for (const fs::path& input : inputs)
            if (!replay(input)) return 1;
        std::printf("%s: %zu input%s\n", argv[i], inputs.size(), inputs.size() == 1 ? "" : "s");
        total += inputs.size();
    }
    if (total == 0) {
        std::fprintf(stderr, "replay: nothing to replay\n");
        return 1;
    }
    std::printf("replayed %zu input%s\n", total, total == 1 ? "" : "s");
    return 0;
}
