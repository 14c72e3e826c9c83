// The xbm tool's PNG reader (libpng, with the tool's transformations,
// thresholds and interlace assembly) through the tool's own Input and reader,
// row by row into a row buffer of the image's width, as a conversion reads;
// each PNG is read twice, as a file and as a pipe. Input layout:
//
//   byte 0       what the rest is:
//                0      a PNG file, repaired before it is read: the CRC of
//                       every whole chunk made right, and a width or height
//                       in the header above 2^16, up to 2^26, taken modulo
//                       65537 (below);
//                1      a PNG file, read as it is;
//                other  an image that the target writes as PNG with libpng,
//                       in this layout:
//   bytes 1-2    width - 1 (little-endian, modulo 128)
//   bytes 3-4    height - 1 (modulo 32)
//   byte 5       colour type (modulo 5: gray, RGB, palette, gray and alpha, RGBA)
//   byte 6       bit depth (modulo the depths the colour type has)
//   byte 7       bit 0: interlaced; bit 1: transparency, as the colour type
//                takes it (gray: the first sample's value; palette: an alpha
//                for each entry; RGB: a colour, each sample cut to the
//                depth), or for a type with alpha a tRNS chunk, which PNG
//                does not allow there
//   byte 8       palette entries - 1 (at most 2^depth)
//   the rest     bytes used over and over: the palette (3 an entry), its
//                alphas, the transparent colour, then the samples (two bytes
//                at depth 16, else one, cut to the depth; palette indexes
//                taken modulo the entries)
//
// The repair lets the fuzzer change what chunks hold, which their CRCs would
// otherwise turn away before libpng looks further; written images reach
// every colour type, depth and interlaced size with valid data. The bounds
// keep each run fast: rows of at most 65536 pixels, and no more rows than
// that. A width or height above 2^26 stays as it is: a row of 2^26 pixels,
// or 2^26 rows, take at least 2^23 bytes of pixel data, which no file under
// 8128 bytes holds at deflate's best, so any input libFuzzer makes (4 KiB,
// unless told otherwise) declares more than it can hold, and the tool's
// refusal of such headers, for files and for pipes, stays in reach.
//
// Checked, beyond what the sanitizers and libFuzzer see (no crash, hang or
// leak): a failure names the input; the file and the pipe come to the same;
// a written image is read, and interlaced gives the same rows as not; the
// rows of a read that succeeds, written by the tool's PNG writer and read
// back by its reader, are the same rows; and no read holds more memory at
// once than
//
//   MOST_FIXED + ROW_COPIES * MOST_DEFLATE_GAIN * the PNG file's size.
//
// A PNG file of n bytes holds at most 1032 n bytes of pixel data (deflate's
// best ratio), which the tool checks a header against before anything is
// allocated for it (for a pipe, the first row's share before rows of its
// width). What grows with that is rows: libpng's, a row at the widest pixel
// its transformations make (at most 32 times the bytes of a row of 1-bit
// palette indexes, which become RGBA) and the previous row as it came; the
// tool's row of 8-bit gray and alpha (16 times a 1-bit row); the row buffer;
// and an interlaced image's passes, one bit a pixel: ROW_COPIES = 64 covers
// them. Fixed: the stream's buffer (64 KiB), libpng's and zlib's state
// (under 64 KiB) and, for an interlaced image, the first block of each of
// its seven passes, made once its first row came (at most 1 MiB each):
// MOST_FIXED = 8 MiB.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/png_description.h"
#include "tool/formats/png_image.h"
#include "fuzz/tool_support.h"

namespace {

constexpr int64_t MOST_FIXED = 8 << 20;
constexpr int64_t ROW_COPIES = 64;
constexpr int64_t MOST_DEFLATE_GAIN = 1032;

void checkMemory(const fuzz::Read& read, size_t pngSize) {
    if (read.peakBytes < 0) return;  // not measured in this build
    FUZZ_REQUIRE(read.peakBytes <= MOST_FIXED + ROW_COPIES * MOST_DEFLATE_GAIN * static_cast<int64_t>(pngSize));
}

// Reads the PNG as a file (of that name in the scratch folder) and as a
// pipe, and checks what the reads came to; gives the file's read.
fuzz::Read readBothWays(const std::string& png, const char* name) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(png.data());
    const std::string path = fuzz::writeScratchFile(name, bytes, png.size());
    fuzz::Read file = fuzz::readThroughTool(path, openPngSource);
    checkMemory(file, png.size());
    if (!file.status) fuzz::checkFailureNames(file, path);

    const fuzz::PipedBytes piped(bytes, png.size());
    if (!piped.path().empty()) {
        const fuzz::Read stream = fuzz::readThroughTool(piped.path(), openPngSource);
        checkMemory(stream, png.size());
        if (!stream.status) fuzz::checkFailureNames(stream, piped.path());
        fuzz::checkReadsAgree(file, stream);
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];

    if (mode == fuzz::PNG_REPAIRED || mode == fuzz::PNG_AS_IT_IS) {
        std::string png(reinterpret_cast<const char*>(data + 1), size - 1);
        if (mode == fuzz::PNG_REPAIRED) fuzz::repairPng(png);
        const fuzz::Read read = readBothWays(png, "in.png");
        if (read.status) fuzz::checkRoundTrip(read, createPngSink, openPngSource);
        return 0;
    }

    if (size < 1 + fuzz::PNG_DESCRIPTION_BYTES) return 0;
    fuzz::DescribedPng described = fuzz::describedPng(data + 1, size - 1);
    const fuzz::Read read = readBothWays(fuzz::pngOf(described), "in.png");
    FUZZ_REQUIRE(read.status);
    FUZZ_REQUIRE(read.width == described.image.width && read.height == described.image.height);

    // The same image the other way, interlaced or not: the same rows.
    described.image.interlaced = !described.image.interlaced;
    const std::string other = fuzz::pngOf(described);
    const std::string otherPath =
        fuzz::writeScratchFile("other.png", reinterpret_cast<const uint8_t*>(other.data()), other.size());
    const fuzz::Read otherRead = fuzz::readThroughTool(otherPath, openPngSource);
    FUZZ_REQUIRE(otherRead.status);
    FUZZ_REQUIRE(otherRead.rows == read.rows);

    fuzz::checkRoundTrip(read, createPngSink, openPngSource);
    return 0;
}
