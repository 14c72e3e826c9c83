// fltInfo on arbitrary file bytes, through the real module, as a host calls
// it: on a file the host has opened, from two different starting positions.
// Checked every time: the result is a code fltInfo can give on a readable
// file; FileInfo is written only on success, and then with sane values; the
// file stands where the query rules put it (offset 0 after DXF text, else
// where the 1024-byte probe read ended); nothing is left allocated or open.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <xbmfilter/exports.h>
#include "fuzz/fuzz_support.h"
#include <xbmfilter/packed_row.h>
#include <xbmfilter/result.h>

namespace {

constexpr uint8_t MARK = 0xEE;

bool onlyMarks(const uint8_t* bytes, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (bytes[i] != MARK) return false;
    return true;
}

// Bytes of FileInfo the module never writes still hold MARK.
bool hostBytesUntouched(const FileInfo& info) {
    const auto* b = reinterpret_cast<const uint8_t*>(&info);
    return onlyMarks(b, 4, 20) && onlyMarks(b, 32, 36) && onlyMarks(b, 40, 60);
}

struct Answer {
    int32_t result;
    FileInfo info;
};

Answer query(int32_t file, int32_t startAt, bool dxf, size_t size) {
    Answer answer;
    memset(&answer.info, MARK, sizeof answer.info);
    FUZZ_REQUIRE(krnSeek(file, startAt, KRN_SEEK_SET) == startAt);

    InfoRequest request;
    memset(&request, MARK, sizeof request);
    request.file = file;
    request.info = &answer.info;
    const fuzz::LedgerCheck ledger;
    answer.result = fltInfo(&request);
    FUZZ_REQUIRE(ledger.balanced());

    const int32_t position = krnSeek(file, 0, KRN_SEEK_CUR);
    FUZZ_REQUIRE(position == (dxf ? 0 : static_cast<int32_t>(std::min(size, static_cast<size_t>(DXF_PROBE_SIZE)))));

    if (dxf) FUZZ_REQUIRE(answer.result == FLT_ERR_FORMAT);
    if (answer.result != FLT_SUCCESS) {
        FUZZ_REQUIRE(answer.result == FLT_ERR_FORMAT || answer.result == FLT_ERR_BAD_TEXT);
        FUZZ_REQUIRE(onlyMarks(reinterpret_cast<const uint8_t*>(&answer.info), 0, sizeof answer.info));
        return answer;
    }
    const FileInfo& info = answer.info;
    FUZZ_REQUIRE(info.format == FORMAT_XBM);
    FUZZ_REQUIRE(info.width > 0 && info.height > 0);
    FUZZ_REQUIRE(info.bitsPerPixel == 1);
    FUZZ_REQUIRE(info.hostWord60 == 0 && info.hostWord64 == 0);
    const int64_t imageSize = paddedImageBytes(info.width, info.height);
    FUZZ_REQUIRE(imageSize <= MAX_IMAGE_BYTES && info.imageSize == static_cast<uint32_t>(imageSize));
    FUZZ_REQUIRE(hostBytesUntouched(info));
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeScratchFile("info.xbm", data, size);
    const int32_t file = krnOpen(path.c_str(), KRN_OPEN_LOAD, KRN_S_IREAD);
    FUZZ_REQUIRE(file != KRN_BAD_HANDLE);

    const bool dxf = fuzz::beginsLikeDxf(data, size);
    const Answer fromStart = query(file, 0, dxf, size);
    const Answer fromMiddle = query(file, static_cast<int32_t>(size / 2), dxf, size);
    // Where the host left its file makes no difference to the answer.
    FUZZ_REQUIRE(fromStart.result == fromMiddle.result);
    FUZZ_REQUIRE(memcmp(&fromStart.info, &fromMiddle.info, sizeof(FileInfo)) == 0);

    krnClose(file);
    return 0;
}
