// fltLoad on arbitrary file bytes, through the real module, with a host
// bitmap whose width and height come from the input, and a host that may
// change the bitmap's orientation, height or width, or stop the load, from
// inside a row's callback. Input layout:
//
//   bytes 0-3    host bitmap width (little-endian; larger than 2^16 in size
//                is taken modulo 65537, to keep each run fast)
//   bytes 4-7    host bitmap height
//   bytes 8-11   first host action:  row (1 byte), kind (1 byte), value (2 bytes)
//   bytes 12-15  second host action, the same
//   the rest     the file
//
// Kinds: 1 sets orientation, 2 sets height, 3 sets width, 4 returns the
// value (1 becomes 0) instead of 1; any other kind does nothing.
//
// Checked: fltLoad fails exactly as fltInfo does on a file whose header
// fltInfo refuses; otherwise the bitmap is set up (orientation 0, setup
// words 2, one palette call) before the first row; rows arrive in order with
// the right flags and are whole; a load ends with success only after every
// row of the bitmap's height, with a callback's value only when the callback
// gave it, and with -34 exactly when the widths do not match; no row is made
// from text that is not there; nothing is left allocated or open.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <xbmfilter/exports.h>
#include <xbmfilter/extensions.h>
#include "fuzz/fuzz_support.h"
#include <xbmfilter/result.h>
#include "interface/xbm_header.h"

namespace {

constexpr size_t PREFIX = 16;
constexpr uint8_t MARK = 0xC3;

enum ActionKind : uint8_t { SET_ORIENTATION = 1, SET_HEIGHT = 2, SET_WIDTH = 3, RETURN_VALUE = 4 };

struct Action {
    int32_t row;
    uint8_t kind;
    int32_t value;
};

struct Host {
    BitmapRecord bitmap;
    LoadRequest request;
    int32_t rowBytes = 0;      // what the module must hand over on every row
    int32_t delivered = 0;
    int32_t stoppedWith = 1;   // a value other than 1 that a callback returned
    bool orientationChanged = false;
    bool heightChanged = false;
    Action actions[2];
    int32_t userDataTag = 0;
    int32_t argTag = 0;
};

Host gHost;

bool isSetUpForOneBit(const BitmapRecord& bitmap) {
    return bitmap.setupWordA == BITMAP_SETUP_ONE_BIT && bitmap.setupWordB == BITMAP_SETUP_ONE_BIT;
}

int32_t FLT_CALL rowCallback(void* userData, BitmapRecord* bitmap, uint8_t* row, int32_t flags, int32_t rowIndex,
                             int32_t rowCount, void* rowCallbackArg) {
    Host& host = gHost;
    FUZZ_REQUIRE(userData == &host.userDataTag && rowCallbackArg == &host.argTag);
    FUZZ_REQUIRE(bitmap == &host.bitmap && rowCount == 1);
    FUZZ_REQUIRE(rowIndex == host.delivered && rowIndex < bitmap->height);
    FUZZ_REQUIRE(isSetUpForOneBit(*bitmap));
    if (!host.orientationChanged) FUZZ_REQUIRE(bitmap->orientation == 0);

    const int32_t rows = rowsCounted(*bitmap);
    const int32_t expectedFlags = ROW_FLAGS_ALWAYS | (rowIndex == 0 ? ROW_FIRST : 0) | (rowIndex == rows - 1 ? ROW_LAST : 0);
    FUZZ_REQUIRE(flags == expectedFlags);

    // The whole row is there to be read (the sanitizer watches the bytes).
    FUZZ_REQUIRE(row != nullptr);
    volatile uint8_t sum = 0;
    for (int32_t i = 0; i < host.rowBytes; ++i) sum = static_cast<uint8_t>(sum + row[i]);

    ++host.delivered;
    int32_t result = 1;
    for (const Action& action : host.actions) {
        if (action.row != rowIndex) continue;
        switch (action.kind) {
        case SET_ORIENTATION:
            bitmap->orientation = action.value;
            host.orientationChanged = true;
            break;
        case SET_HEIGHT:
            bitmap->height = action.value;
            host.heightChanged = true;
            break;
        case SET_WIDTH: bitmap->width = action.value; break;
        case RETURN_VALUE:
            if (result == 1) result = action.value == 1 ? 0 : action.value;
            break;
        }
    }
    if (result != 1) host.stoppedWith = result;
    return result;
}

int32_t boundedWidth(int32_t raw) { return (raw > 65536 || raw < -65536) ? raw % 65537 : raw; }

Action readAction(const uint8_t* p) { return Action{p[0], p[1], fuzz::readInt16(p + 2)}; }

struct FileAnswer {
    int32_t result;
    int32_t width;
};

FileAnswer askInfo(const std::string& path) {
    const int32_t file = krnOpen(path.c_str(), KRN_OPEN_LOAD, KRN_S_IREAD);
    FUZZ_REQUIRE(file != KRN_BAD_HANDLE);
    FileInfo info{};
    InfoRequest request{};
    request.file = file;
    request.info = &info;
    const FileAnswer answer{fltInfo(&request), info.width};
    krnClose(file);
    return answer;
}

bool hostBytesUntouched(const BitmapRecord& bitmap) {
    const auto* b = reinterpret_cast<const uint8_t*>(&bitmap);
    for (size_t i = 0; i < sizeof bitmap; ++i) {
        const bool field = (i >= 8 && i < 16) || (i >= 36 && i < 40) || i >= 44;
        if (!field && b[i] != MARK) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < PREFIX) return 0;
    const uint8_t* text = data + PREFIX;
    const size_t textSize = size - PREFIX;
    const std::string path = fuzz::writeScratchFile("load.xbm", text, textSize);

    Host& host = gHost;
    host = Host{};
    memset(&host.bitmap, MARK, sizeof host.bitmap);
    host.bitmap.width = boundedWidth(fuzz::readInt32(data));
    host.bitmap.height = fuzz::readInt32(data + 4);
    host.bitmap.orientation = 7;
    host.bitmap.setupWordA = host.bitmap.setupWordB = 0x11111111;
    host.actions[0] = readAction(data + 8);
    host.actions[1] = readAction(data + 12);
    host.rowBytes = packedRowBytes(host.bitmap.width);
    const int32_t startHeight = host.bitmap.height;

    memset(&host.request, MARK, sizeof host.request);
    host.request.fileName = path.c_str();
    host.request.bitmap = &host.bitmap;
    host.request.rowCallback = rowCallback;
    host.request.rowCallbackArg = &host.argTag;
    host.request.userData = &host.userDataTag;
    const LoadRequest requestBefore = host.request;

    const FileAnswer info = askInfo(path);
    const int32_t palettesBefore = krnCtlCalls(KRN_OP_SET_PALETTE);
    const fuzz::LedgerCheck ledger;
    const int32_t result = fltLoad(&host.request);
    FUZZ_REQUIRE(ledger.balanced());
    FUZZ_REQUIRE(memcmp(&requestBefore, &host.request, sizeof host.request) == 0);
    FUZZ_REQUIRE(hostBytesUntouched(host.bitmap));

    if (fuzz::beginsLikeDxf(text, textSize)) {
        // Only the query turns DXF text away; the load just scans it.
        FUZZ_REQUIRE(info.result == FLT_ERR_FORMAT);
        return 0;
    }
    if (info.result != FLT_SUCCESS) {
        // The load scans the same header first and fails the same way.
        FUZZ_REQUIRE(result == info.result && host.delivered == 0);
        FUZZ_REQUIRE(krnCtlCalls(KRN_OP_SET_PALETTE) == palettesBefore);
        return 0;
    }
    FUZZ_REQUIRE(krnCtlCalls(KRN_OP_SET_PALETTE) == palettesBefore + 1);
    KrnPalette palette;
    FUZZ_REQUIRE(krnLastPalette(&palette) && palette.bitmap == &host.bitmap && palette.count == 2);
    static const uint8_t whiteThenBlack[8] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    FUZZ_REQUIRE(memcmp(palette.entries, whiteThenBlack, sizeof whiteThenBlack) == 0);
    FUZZ_REQUIRE(isSetUpForOneBit(host.bitmap));
    if (!host.orientationChanged) FUZZ_REQUIRE(host.bitmap.orientation == 0);

    if (host.rowBytes != packedRowBytes(info.width)) {
        FUZZ_REQUIRE(host.delivered == 0);
        if (startHeight > 0) FUZZ_REQUIRE(result == FLT_ERR_BAD_BUFFER || result == FLT_ERR_NO_MEMORY);
        else FUZZ_REQUIRE(result == FLT_SUCCESS || result == FLT_ERR_NO_MEMORY);
        return 0;
    }

    // Every element comes from a number of at least one digit in the file,
    // and a row takes at least one element for every two of its bytes.
    const int64_t fewestElementsPerRow = (static_cast<int64_t>(host.rowBytes) + 1) / 2;
    FUZZ_REQUIRE(host.delivered * fewestElementsPerRow <= static_cast<int64_t>(textSize));

    if (host.stoppedWith != 1) {
        FUZZ_REQUIRE(result == host.stoppedWith);
    } else if (result == FLT_SUCCESS) {
        FUZZ_REQUIRE(host.delivered >= host.bitmap.height);
        if (!host.heightChanged) FUZZ_REQUIRE(host.delivered == std::max(0, host.bitmap.height));
    } else {
        FUZZ_REQUIRE(result == FLT_ERR_BAD_TEXT);
        FUZZ_REQUIRE(host.delivered < host.bitmap.height);
    }
    return 0;
}
