// module_bench: the filter module alone, in process, on files that the kernel
// serves from memory (copies in /dev/shm, read again and again), so that
// neither the disk nor the tool's own file work is in the figures.
//
//   module_bench [--dir DIR] [--seconds S] FILE.xbm...
//
// For each file it measures, in MB of XBM text a second (1 MB = 10^6 bytes),
// one step after another, each step doing a little more of the real work:
//
//   decode  kernel    the line reader's kernel calls alone: position, a
//                     255-byte read and a seek just past the line end (found
//                     with memchr), over the whole file
//           lines     readTextLine over the whole file
//           rows      scanHeader, then decodeRow for every row
//                     (both with the line scan a load uses on this processor)
//           fltLoad   the module's export, every row copied out by the callback
//   encode  kernel    the row encoder's kernel calls alone: a text buffer
//                     allocated and released per row and krnWrite in the
//                     pieces the encoder writes
//           rows      writeHeader, then encodeRow for every row
//           fltSave   the module's export, the rows served from memory
//
// The encode steps write the image that fltLoad decoded from the file, as an
// X11 XBM file (in DIR too). The differences between neighbouring steps tell
// where the time goes. Each step runs until S seconds have passed, at least
// three times, and its median is reported, with the kernel calls and system
// calls of one run.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/control.h"
#include "writer/file_text.h"
#include "reader/header.h"
#include "writer/header_writer.h"
#include <xbmfilter/kernel.h>
#include "reader/line_reader.h"
#include "reader/line_scan.h"
#include "host/loader.h"
#include <xbmfilter/records.h>
#include "host/requests.h"
#include <xbmfilter/result.h>
#include "reader/row_decoder.h"
#include "writer/row_encoder.h"
#include "interface/xbm_header.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string dir = "/dev/shm";
    double seconds = 1.0;
    std::vector<std::string> files;
};

[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

void check(int32_t result, const char* what) {
    if (result != FLT_SUCCESS) fail(std::string(what) + " failed: " + fltResultName(result));
}

std::vector<char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open " + path);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + path);
}

int64_t sizeOf(const std::string& path) {
    struct stat about;
    if (stat(path.c_str(), &about) != 0) fail("cannot look at " + path);
    return about.st_size;
}

// A file opened through the kernel for the length of a step.
class KernelFile {
public:
    KernelFile(const std::string& path, int32_t flags, int32_t mode) : handle_(krnOpen(path.c_str(), flags, mode)) {
        if (handle_ == KRN_BAD_HANDLE) fail("the kernel cannot open " + path);
    }
    ~KernelFile() { krnClose(handle_); }
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;
    int32_t handle() const { return handle_; }

private:
    int32_t handle_;
};

// ---- the image, as the module decodes and encodes it -------------------------

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    std::vector<uint8_t> pixels;  // height packed rows
};

int32_t FLT_CALL keepRow(void* userData, BitmapRecord*, uint8_t* row, int32_t, int32_t index, int32_t, void*) {
    auto* image = static_cast<Image*>(userData);
    if (index < 0 || index >= image->height) return 0;
    memcpy(image->pixels.data() + static_cast<size_t>(index) * image->rowBytes, row, image->rowBytes);
    return 1;
}

struct Serving {
    const Image* image;
    BitmapRecord view;
    std::vector<uint8_t> row;
    uint8_t colorRecord[16];
};

Serving* servingAt(void* hostContextAddress) {
    Serving* serving;
    memcpy(&serving, hostContextAddress, sizeof serving);
    return serving;
}

int32_t FLT_CALL prepareView(BitmapRecord*, BitmapRecord** view, int32_t, void* hostContextAddress,
                             uint8_t** rowBuffer, int32_t, int32_t, int32_t, uint8_t** colorRecord) {
    Serving* serving = servingAt(hostContextAddress);
    *view = &serving->view;
    *rowBuffer = serving->row.data();
    *colorRecord = serving->colorRecord;
    return 1;
}

int32_t FLT_CALL serveRow(BitmapRecord*, BitmapRecord*, uint8_t* rowBuffer, int32_t index, int32_t,
                          void* hostContext, int32_t, int32_t, uint8_t*) {
    const auto* serving = static_cast<const Serving*>(hostContext);
    const Image& image = *serving->image;
    memcpy(rowBuffer, image.pixels.data() + static_cast<size_t>(index) * image.rowBytes, image.rowBytes);
    return 1;
}

int32_t FLT_CALL releaseView(BitmapRecord*, BitmapRecord** view, void*, uint8_t** rowBuffer,
                             uint8_t** colorRecord) {
    *view = nullptr;
    *rowBuffer = nullptr;
    *colorRecord = nullptr;
    return 1;
}

// ---- the steps ---------------------------------------------------------------

void decodeKernelOnly(const std::string& path) {
    KernelFile file(path, KRN_OPEN_LOAD, KRN_S_IREAD);
    char window[LINE_BUFFER_SIZE];
    const int32_t size = LINE_BUFFER_SIZE - 1;
    for (;;) {
        const int32_t start = krnSeek(file.handle(), 0, KRN_SEEK_CUR);
        const int32_t count = krnRead(file.handle(), window, size);
        if (count <= 0) return;
        int32_t consumed = count;
        if (const void* end = memchr(window, '\n', static_cast<size_t>(count)))
            consumed = static_cast<int32_t>(static_cast<const char*>(end) - window) + 1;
        else if (count == size)
            if (const void* comma = memrchr(window, ',', static_cast<size_t>(count)))
                consumed = static_cast<int32_t>(static_cast<const char*>(comma) - window) + 1;
        krnSeek(file.handle(), start + consumed, KRN_SEEK_SET);
    }
}

void readLines(const std::string& path) {
    KernelFile file(path, KRN_OPEN_LOAD, KRN_S_IREAD);
    char line[LINE_BUFFER_SIZE];
    const LineScan scan = lineScanForThisProcessor();
    int32_t result;
    while ((result = readTextLine(file.handle(), line, LINE_BUFFER_SIZE, nullptr, scan)) == FLT_SUCCESS) {
    }
    if (result != FLT_ERR_BAD_TEXT) check(result, "readTextLine");
}

void decodeRows(const std::string& path, Image& image) {
    KernelFile file(path, KRN_OPEN_LOAD, KRN_S_IREAD);
    XbmHeader header{};
    check(scanHeader(file.handle(), &header), "scanHeader");
    if (krnSeek(file.handle(), header.dataOffset, KRN_SEEK_SET) < 0) fail("the seek to the pixels failed");
    const LineScan scan = lineScanForThisProcessor();
    for (int32_t row = 0; row < header.height; ++row)
        check(decodeRow(file.handle(), &header, image.pixels.data() + static_cast<size_t>(row) * image.rowBytes,
                        image.rowBytes, scan),
              "decodeRow");
}

// The host's bitmap of an image of that size.
BitmapRecord bitmapOf(const Image& image) {
    BitmapRecord bitmap{};
    bitmap.width = image.width;
    bitmap.height = image.height;
    return bitmap;
}

void loadThroughModule(const FilterModule& module, const std::string& path, Image& image) {
    BitmapRecord bitmap = bitmapOf(image);
    LoadRequest request = loadRequest(path.c_str(), &bitmap, keepRow, &image);
    check(module.load(&request), "fltLoad");
}

// The sizes of the encoder's writes for one row of `elements` elements: the
// text buffer goes out whenever the next 7-character element would not fit.
std::vector<int32_t> rowPieces(int32_t elements) {
    std::vector<int32_t> pieces;
    int32_t length = 1;  // the row's line feed
    for (int32_t i = 0; i < elements; ++i) {
        if (length + ELEMENT_LENGTH > TEXT_BUFFER_SIZE) {
            pieces.push_back(length);
            length = 0;
        }
        length += ELEMENT_LENGTH;
    }
    pieces.push_back(length);
    return pieces;
}

void encodeKernelOnly(const std::string& path, const Image& image) {
    KernelFile file(path, KRN_OPEN_SAVE, KRN_S_IWRITE);
    static char text[1024];
    memset(text, ' ', sizeof text);
    const std::vector<int32_t> pieces = rowPieces(image.rowBytes);
    for (int32_t row = 0; row < image.height; ++row) {
        void* buffer = krnAlloc(1024);
        for (int32_t piece : pieces) krnWrite(file.handle(), text, piece);
        krnFree(buffer);
    }
}

XbmHeader headerOf(const Image& image) {
    XbmHeader header{};
    header.name = "bench_xbm";
    header.width = image.width;
    header.height = image.height;
    header.elementType = XBM_ELEMENTS_8_BIT;
    return header;
}

void encodeRows(const std::string& path, const Image& image) {
    KernelFile file(path, KRN_OPEN_SAVE, KRN_S_IWRITE);
    const XbmHeader header = headerOf(image);
    check(writeHeader(file.handle(), &header), "writeHeader");
    for (int32_t row = 0; row < image.height; ++row)
        check(encodeRow(file.handle(), &header, image.pixels.data() + static_cast<size_t>(row) * image.rowBytes,
                        static_cast<uint32_t>(image.rowBytes), row == image.height - 1),
              "encodeRow");
}

void saveThroughModule(const FilterModule& module, const std::string& path, const Image& image) {
    Serving serving{};
    serving.image = &image;
    serving.view = bitmapOf(image);
    serving.row.resize(static_cast<size_t>(image.rowBytes));
    serving.colorRecord[COLOR_RECORD_INVERT_BYTE] = 255;
    BitmapRecord bitmap = bitmapOf(image);
    SaveRequest request = saveRequest(path.c_str(), &bitmap, &serving, {prepareView, releaseView, serveRow});
    check(module.save(&request), "fltSave");
}

// ---- timing and the table ----------------------------------------------------

struct Measured {
    double medianSeconds;
    int runs;
    int32_t reads, seeks, writes;
    int64_t systemCalls;
};

Measured measure(double seconds, const std::function<void()>& step) {
    krnCtlReset();
    step();  // a warm-up run, whose kernel calls are the ones reported
    Measured measured{};
    measured.reads = krnCtlCalls(KRN_OP_READ);
    measured.seeks = krnCtlCalls(KRN_OP_SEEK);
    measured.writes = krnCtlCalls(KRN_OP_WRITE);
    measured.systemCalls = krnCtlSystemCalls();

    std::vector<double> times;
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    while (times.size() < 3 || Clock::now() < end) {
        const Clock::time_point start = Clock::now();
        step();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    measured.medianSeconds = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    measured.runs = static_cast<int>(n);
    return measured;
}

void printRow(const std::string& file, const char* side, const char* step, int64_t textBytes, const Measured& m) {
    const double megabytes = static_cast<double>(textBytes) / 1e6;
    const double perMegabyte = megabytes > 0 ? 1.0 / megabytes : 0;
    printf("| %s | %s | %s | %.1f | %.2f | %.0f | %.0f | %.0f | %.0f | %d |\n", file.c_str(), side, step,
           megabytes / m.medianSeconds, m.medianSeconds * 1e3, m.reads * perMegabyte, m.seeks * perMegabyte,
           m.writes * perMegabyte, static_cast<double>(m.systemCalls) * perMegabyte, m.runs);
    fflush(stdout);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void benchFile(const FilterModule& module, const Options& options, const std::string& source) {
    const std::string stem = options.dir + "/module-bench-" + std::to_string(getpid());
    const std::string input = stem + ".xbm";
    const std::string output = stem + "-out.xbm";
    writeAll(input, readAll(source));

    Image image;
    {
        KernelFile file(input, KRN_OPEN_LOAD, KRN_S_IREAD);
        FileInfo info{};
        InfoRequest request{};
        request.file = file.handle();
        request.info = &info;
        check(module.info(&request), "fltInfo");
        image.width = info.width;
        image.height = info.height;
    }
    image.rowBytes = packedRowBytes(image.width);
    image.pixels.assign(static_cast<size_t>(image.rowBytes) * static_cast<size_t>(image.height), 0);

    const std::string name = baseName(source);
    const int64_t inBytes = sizeOf(input);
    const double s = options.seconds;
    printRow(name, "decode", "kernel", inBytes, measure(s, [&] { decodeKernelOnly(input); }));
    printRow(name, "decode", "lines", inBytes, measure(s, [&] { readLines(input); }));
    printRow(name, "decode", "rows", inBytes, measure(s, [&] { decodeRows(input, image); }));
    printRow(name, "decode", "fltLoad", inBytes, measure(s, [&] { loadThroughModule(module, input, image); }));

    saveThroughModule(module, output, image);
    const int64_t outBytes = sizeOf(output);
    printRow(name, "encode", "kernel", outBytes, measure(s, [&] { encodeKernelOnly(output, image); }));
    printRow(name, "encode", "rows", outBytes, measure(s, [&] { encodeRows(output, image); }));
    printRow(name, "encode", "fltSave", outBytes, measure(s, [&] { saveThroughModule(module, output, image); }));

    unlink(input.c_str());
    unlink(output.c_str());
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--dir" || arg == "--seconds") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--dir")
                options.dir = value;
            else
                options.seconds = std::atof(value.c_str());
        } else if (!arg.empty() && arg[0] == '-') {
            fail("usage: module_bench [--dir DIR] [--seconds S] FILE.xbm...");
        } else {
            options.files.push_back(arg);
        }
    }
    if (options.files.empty()) fail("usage: module_bench [--dir DIR] [--seconds S] FILE.xbm...");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parseOptions(argc, argv);
        const FilterModule module(moduleBesideExecutable());
        printf("| file | side | step | MB/s | ms | reads/MB | seeks/MB | writes/MB | system calls/MB | runs |\n");
        printf("|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
        for (const std::string& file : options.files) benchFile(module, options, file);
        return 0;
    } catch (const std::exception& e) {
        fprintf(stderr, "module_bench: %s\n", e.what());
        return 1;
    }
}
