// The xbm tool's BMP reader on arbitrary bytes, through the tool's own Input
// and reader, row by row as a conversion reads, as a file and as a pipe.
//
// Checked, beyond what the sanitizers and libFuzzer see (no crash, hang or
// leak): a failure names the input; the file and the pipe come to the same;
// the rows of a read that succeeds, written by the tool's PBM writer and
// read back, are the same rows; and no read holds more memory at once than
//
//   MOST_FIXED + ROW_COPIES * the input's size,
//
// but for a run-length image, held decoded (bmp_image.h): up to
// MOST_RUN_LENGTH_PIXELS bytes, in blocks made as runs reach them, besides.
//
// What grows with the input: a file's pixels must all be there before a
// row is made, a pipe's first row (or, bottom up, every row) is read as it
// comes, so a stored row, a block of rows read from the end (1 MiB, or a
// row) and the picture's row of grey and opacity (4 bytes a pixel, at most
// 32 times a row of 1-bit pixels) grow with the bytes that are there: the
// held rows of a pipe, and ROW_COPIES = 64 covers them; fixed: the reader's
// scratch and buffers, a block of 1 MiB read from the end: MOST_FIXED = 2 MiB.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/tool_support.h"
#include "tool/formats/bmp_image.h"
#include "tool/formats/netpbm.h"
#include "tool/formats/pbm.h"
#include "tool/formats/picture.h"

namespace {

constexpr int64_t MOST_FIXED = 2 << 20;
constexpr int64_t ROW_COPIES = 64;

Status openBmp(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source) {
    std::unique_ptr<PictureSource> picture;
    Status opened = openBmpPicture(std::move(input), picture);
    if (opened) source = blackAndWhiteOf(std::move(picture));
    return opened;
}

void checkMemory(const fuzz::Read& read, const uint8_t* data, size_t size) {
    if (read.peakBytes < 0) return;  // not measured in this build
    const bool runLength = size >= 34 && (data[30] == 1 || data[30] == 2) && data[31] == 0 && data[32] == 0 &&
                           data[33] == 0;
    const int64_t held = runLength ? static_cast<int64_t>(MOST_RUN_LENGTH_PIXELS) : 0;
    FUZZ_REQUIRE(read.peakBytes <= MOST_FIXED + held + ROW_COPIES * static_cast<int64_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeScratchFile("in.bmp", data, size);
    const fuzz::Read file = fuzz::readThroughTool(path, openBmp);
    checkMemory(file, data, size);
    if (!file.status) fuzz::checkFailureNames(file, path);

    const fuzz::PipedBytes piped(data, size);
    if (!piped.path().empty()) {
        const fuzz::Read stream = fuzz::readThroughTool(piped.path(), openBmp);
        checkMemory(stream, data, size);
        if (!stream.status) fuzz::checkFailureNames(stream, piped.name());
        fuzz::checkReadsAgree(file, stream);
    }

    if (file.status) fuzz::checkRoundTrip(file, createPbmSink, openNetpbmSource);
    return 0;
}
