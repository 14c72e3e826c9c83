// The xbm tool's netpbm reader (PBM, PGM and PPM, plain and raw: P1 to P6;
// PAM, P7)
// on arbitrary bytes, as the tool reads an input it takes for netpbm (by its
// magic number, or --from pnm): the tool's own Input and reader, row by row
// into a row buffer of the image's width, as a conversion reads. The input
// is the file itself, read twice: as a file, which the reader can check
// against its size before it reads, and as a pipe, which it cannot (on
// Windows, standard input: see PipedBytes).
//
// Checked, beyond what the sanitizers and libFuzzer see (no crash, hang or
// leak): a failure names the input; the file and the pipe come to the same
// (see checkReadsAgree); the picture path of a conversion (PGM, PPM and PAM
// as pictures, through the default steps and the tables' own thresholding)
// fails where the rows do and gives the same rows; the rows of a read that succeeds, written by the
// tool's PBM writer and read back by its reader, are the same rows; and no
// read holds more memory at once than
//
//   MOST_FIXED + ROW_COPIES * the input's size.
//
// The reader's fixed buffers are the stream's (64 KiB), the raw sample
// block (64 KiB) and the tables of a maxval up to 65535 (3 bytes a value,
// 192 KiB), under 512 KiB with the small objects around them. What grows
// with the input is rows of its width: the row buffer and, for a stream,
// the first row decoded on opening (and its copy as it grows). A pixel takes
// at least one bit of a P4 input, a byte of the others, and a file is
// refused before any row is allocated unless its size holds every row, so a
// row has at most as many bytes as the input: ROW_COPIES of them cover the
// buffers and a vector's growth. A declared size that is not there costs
// nothing beyond that.
//
// A PAM image is read as a picture and made one-bit rows by the rule of
// picture.h: grey and opacity, two bytes each a pixel, in the rule's row
// and, for a stream, in the first row decoded on opening (which grows by
// 65536 pixels at a time, up to 256 KiB before its pixels are there, and
// by doubling). A PAM pixel takes at least a byte, so PICTURE_ROW_COPIES of
// the input's size, and that growth, cover it:
//
//   MOST_FIXED + PRIMING_STEP + PICTURE_ROW_COPIES * the input's size.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tool/formats/netpbm.h"
#include "fuzz/tool_support.h"
#include "tool/formats/pbm.h"
#include "tool/picture/steps.h"

namespace {

constexpr int64_t MOST_FIXED = 512 * 1024;
constexpr int64_t ROW_COPIES = 4;
constexpr int64_t PRIMING_STEP = 256 * 1024;
constexpr int64_t PICTURE_ROW_COPIES = 16;

void checkMemory(const fuzz::Read& read, size_t inputSize, bool pam) {
    if (read.peakBytes < 0) return;  // not measured in this build
    if (pam)
        FUZZ_REQUIRE(read.peakBytes <= MOST_FIXED + PRIMING_STEP + PICTURE_ROW_COPIES * static_cast<int64_t>(inputSize));
    else
        FUZZ_REQUIRE(read.peakBytes <= MOST_FIXED + ROW_COPIES * static_cast<int64_t>(inputSize));
}

// As a conversion opens the input: PGM, PPM and PAM as pictures, made rows
// by the default steps.
Status openPrepared(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source) {
    std::unique_ptr<PictureSource> picture;
    Status opened = openNetpbmImage(std::move(input), source, picture);
    if (!opened || !picture) return opened;
    return preparePicture(std::move(picture), PictureSteps{}, source);
}

void checkPreparedAgrees(const fuzz::Read& rows, const fuzz::Read& prepared) {
    FUZZ_REQUIRE(rows.status.ok == prepared.status.ok);
    if (!rows.status.ok) return;
    FUZZ_REQUIRE(rows.width == prepared.width && rows.height == prepared.height);
    FUZZ_REQUIRE(rows.rows == prepared.rows);
    FUZZ_REQUIRE(prepared.notice.compare(0, rows.notice.size(), rows.notice) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool pam = size >= 2 && data[0] == 'P' && data[1] == '7';
    const std::string path = fuzz::writeScratchFile("in.pnm", data, size);
    const fuzz::Read file = fuzz::readThroughTool(path, openNetpbmSource);
    checkMemory(file, size, pam);
    if (!file.status) fuzz::checkFailureNames(file, path);

    const fuzz::Read prepared = fuzz::readThroughTool(path, openPrepared);
    checkMemory(prepared, size, true);
    checkPreparedAgrees(file, prepared);

    {
        const fuzz::PipedBytes piped(data, size);
        if (!piped.path().empty()) {
            const fuzz::Read stream = fuzz::readThroughTool(piped.path(), openNetpbmSource);
            checkMemory(stream, size, pam);
            if (!stream.status) fuzz::checkFailureNames(stream, piped.name());
            fuzz::checkReadsAgree(file, stream);
        }
    }
    // A pipe is read once: the picture path gets one of its own.
    const fuzz::PipedBytes pipedAgain(data, size);
    if (!pipedAgain.path().empty()) {
        const fuzz::Read preparedStream = fuzz::readThroughTool(pipedAgain.path(), openPrepared);
        checkMemory(preparedStream, size, true);
        checkPreparedAgrees(file, preparedStream);
    }

    if (file.status) fuzz::checkRoundTrip(file, createPbmSink, openNetpbmSource);
    return 0;
}
