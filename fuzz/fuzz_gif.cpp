// The xbm tool's GIF reader on arbitrary bytes, through the tool's own Input
// and reader, row by row as a conversion reads, as a file and as a pipe.
//
// Checked, beyond what the sanitizers and libFuzzer see (no crash, hang or
// leak): a failure names the input; the file and the pipe come to the same;
// the rows of a read that succeeds, written by the tool's PBM writer and
// read back, are the same rows; and no read holds more memory at once than
//
//   MOST_FIXED + ROW_COPIES * the input's size.
//
// A GIF image is at most 65535 pixels across, so its rows (giflib's line,
// the picture's row of grey and opacity, 4 bytes a pixel) and giflib's
// state and palettes are fixed: MOST_FIXED = 1 MiB. An interlaced image's
// rows are held as they are decoded, and LZW makes at most 4096 pixels of a
// code of at least 9 bits: ROW_COPIES = 4096 covers them.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/tool_support.h"
#include "tool/formats/gif_image.h"
#include "tool/formats/netpbm.h"
#include "tool/formats/pbm.h"
#include "tool/formats/picture.h"

namespace {

constexpr int64_t MOST_FIXED = 1 << 20;
constexpr int64_t ROW_COPIES = 4096;

Status openGif(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source) {
    std::unique_ptr<PictureSource> picture;
    Status opened = openGifPicture(std::move(input), picture);
    if (opened) source = blackAndWhiteOf(std::move(picture));
    return opened;
}

void checkMemory(const fuzz::Read& read, const uint8_t*, size_t size) {
    if (read.peakBytes < 0) return;  // not measured in this build
    FUZZ_REQUIRE(read.peakBytes <= MOST_FIXED + ROW_COPIES * static_cast<int64_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeScratchFile("in.gif", data, size);
    const fuzz::Read file = fuzz::readThroughTool(path, openGif);
    checkMemory(file, data, size);
    if (!file.status) fuzz::checkFailureNames(file, path);

    const fuzz::PipedBytes piped(data, size);
    if (!piped.path().empty()) {
        const fuzz::Read stream = fuzz::readThroughTool(piped.path(), openGif);
        checkMemory(stream, data, size);
        if (!stream.status) fuzz::checkFailureNames(stream, piped.name());
        fuzz::checkReadsAgree(file, stream);
    }

    if (file.status) fuzz::checkRoundTrip(file, createPbmSink, openNetpbmSource);
    return 0;
}
