// The xbm tool's JPEG reader on arbitrary bytes, through the tool's own Input
// and reader, row by row as a conversion reads, as a file and as a pipe.
//
// Checked, beyond what the sanitizers and libFuzzer see (no crash, hang or
// leak): a failure names the input; the file and the pipe come to the same;
// the rows of a read that succeeds, written by the tool's PBM writer and
// read back, are the same rows; and no read holds more memory at once than
//
//   MOST_FIXED + MOST_JPEG_MEMORY + ROW_COPIES * the input's size.
//
// A JPEG image is at most 65535 pixels across, so libjpeg's rows of
// samples (an MCU row: up to 16 lines of 3 components), the picture's row
// of grey and opacity and libjpeg's tables are fixed: MOST_FIXED = 8 MiB;
// a progressive image's coefficients are held whole, which the tool lets
// libjpeg do up to MOST_JPEG_MEMORY (jpeg_image.h) whatever the file's
// size; the input's buffer is fixed too: ROW_COPIES = 4.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/tool_support.h"
#include "tool/formats/jpeg_image.h"
#include "tool/formats/netpbm.h"
#include "tool/formats/pbm.h"
#include "tool/formats/picture.h"

namespace {

constexpr int64_t MOST_FIXED = 8 << 20;
constexpr int64_t ROW_COPIES = 4;

Status openJpeg(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source) {
    std::unique_ptr<PictureSource> picture;
    Status opened = openJpegPicture(std::move(input), picture);
    if (opened) source = blackAndWhiteOf(std::move(picture));
    return opened;
}

void checkMemory(const fuzz::Read& read, const uint8_t*, size_t size) {
    if (read.peakBytes < 0) return;  // not measured in this build
    FUZZ_REQUIRE(read.peakBytes <= MOST_FIXED + static_cast<int64_t>(MOST_JPEG_MEMORY) + ROW_COPIES * static_cast<int64_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeScratchFile("in.jpeg", data, size);
    const fuzz::Read file = fuzz::readThroughTool(path, openJpeg);
    checkMemory(file, data, size);
    if (!file.status) fuzz::checkFailureNames(file, path);

    const fuzz::PipedBytes piped(data, size);
    if (!piped.path().empty()) {
        const fuzz::Read stream = fuzz::readThroughTool(piped.path(), openJpeg);
        checkMemory(stream, data, size);
        if (!stream.status) fuzz::checkFailureNames(stream, piped.name());
        fuzz::checkReadsAgree(file, stream);
    }

    if (file.status) fuzz::checkRoundTrip(file, createPbmSink, openNetpbmSource);
    return 0;
}
