// fltSave through the real module with a host whose answers come from the
// input: file name, bit depth, the source bitmap's orientation, the view's
// size and orientation, the colour byte, failing callbacks and the pixels.
// Input layout:
//
//   byte 0       bit depth: below 0xF0 means 1, else its low four bits
//   byte 1       source orientation (signed)
//   bytes 2-3    view width (signed; modulo 2401, or 181 for a view on its side)
//   bytes 4-5    view height (signed; modulo 301)
//   byte 6       view orientation (signed)
//   byte 7       colour byte (offset 10 of the colour record)
//   byte 8       prepareBitmap: 0 returns 0, 1 returns -77, else 1
//   bytes 9-10   position in the walk at which fetchRow fails (none if past the end)
//   byte 11      what that fetchRow returns (signed; 1 becomes 0)
//   byte 12      length of the file name
//   byte 13      bit 0: no file name at all
//   bytes 14-15  not used
//   then the file name (see nameInScratchFolder), then the pixels, used
//   over and over.
//
// Checked: the callbacks get their arguments as the host interface lays
// down, in the order prepare, fetch per row in the walk's order, release
// once after the file is closed; refusals happen before any callback and
// create nothing; a callback's failure is the result; and every save that
// succeeds wrote a file that fltInfo and fltLoad read back with the view's
// size and exactly the pixels fetched (complemented when the colour byte
// is below 127). Nothing is left allocated or open.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(_WIN32)
#include <windows.h>
#endif
#include <string>
#include <vector>

#include <xbmfilter/exports.h>
#include "fuzz/fuzz_support.h"
#include <xbmfilter/result.h>
#include "tests/support/scratch.h"
#include "interface/xbm_header.h"
#include "tests/support/xbm_text.h"

namespace {

constexpr size_t PREFIX = 16;
constexpr uint8_t MARK = 0xB7;

struct Host {
    SaveRequest request;
    BitmapRecord source;
    BitmapRecord view;
    std::vector<uint8_t> rowBuffer;
    std::vector<uint8_t> colorRecord;
    std::string path;
    const uint8_t* pixels = nullptr;
    size_t pixelCount = 0;
    int32_t prepareResult = 1;
    int32_t failAt = -1;  // position in the walk
    int32_t failWith = 1;
    int32_t rowBytes = 0;
    int32_t rows = 0;
    int32_t step = 1;
    int prepares = 0;
    int releases = 0;
    int32_t fetched = 0;
    uintptr_t context = 0x1000;
    KrnLedger ledgerAtStart{};
    std::vector<std::vector<uint8_t>> rowsFetched;

    void* contextAddress() { return fieldAddress(&request, offsetof(SaveRequest, hostContext)); }
    void setContext(uintptr_t value) {
        context = value;
        memcpy(contextAddress(), &context, sizeof(void*));
    }
    int32_t rowIndexAt(int32_t position) const { return step > 0 ? position : rows - 1 - position; }
};

Host gHost;

int32_t FLT_CALL prepareBitmap(BitmapRecord* bitmap, BitmapRecord** view, int32_t bitsPerPixel,
                               void* hostContextAddress, uint8_t** rowBuffer, int32_t one, int32_t hostValueA,
                               int32_t hostValueB, uint8_t** colorRecord) {
    Host& host = gHost;
    FUZZ_REQUIRE(host.prepares++ == 0);
    FUZZ_REQUIRE(bitmap == &host.source && bitsPerPixel == 1 && one == 1);
    FUZZ_REQUIRE(hostContextAddress == host.contextAddress());
    FUZZ_REQUIRE(hostValueA == 0x0A0A0A0A && hostValueB == 0x0B0B0B0B);
    FUZZ_REQUIRE(view != nullptr && rowBuffer != nullptr && colorRecord != nullptr);
    FUZZ_REQUIRE(!fuzz::fileExists(host.path));  // nothing is created before the view is ready
    *view = &host.view;
    *rowBuffer = host.rowBuffer.data();
    *colorRecord = host.colorRecord.data();
    host.setContext(0x2000);
    return host.prepareResult;
}

int32_t FLT_CALL fetchRow(BitmapRecord* bitmap, BitmapRecord* view, uint8_t* rowBuffer, int32_t rowIndex, int32_t one,
                          void* hostContext, int32_t hostValueA, int32_t hostValueB, uint8_t* colorRecord) {
    Host& host = gHost;
    FUZZ_REQUIRE(host.prepares == 1 && host.releases == 0);
    FUZZ_REQUIRE(bitmap == &host.source && view == &host.view && rowBuffer == host.rowBuffer.data());
    FUZZ_REQUIRE(colorRecord == host.colorRecord.data() && one == 1);
    FUZZ_REQUIRE(hostValueA == 0x0A0A0A0A && hostValueB == 0x0B0B0B0B);
    FUZZ_REQUIRE(reinterpret_cast<uintptr_t>(hostContext) == host.context);  // read afresh for every row
    FUZZ_REQUIRE(host.fetched < host.rows && rowIndex == host.rowIndexAt(host.fetched));

    const int32_t position = host.fetched++;
    host.setContext(host.context + 1);
    if (position == host.failAt) return host.failWith;

    std::vector<uint8_t> row(rowBufferBytes(host.view.width));
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = host.pixelCount == 0 ? static_cast<uint8_t>(rowIndex * 31 + i * 7)
                                      : host.pixels[(static_cast<size_t>(rowIndex) * row.size() + i) % host.pixelCount];
    if (!row.empty()) memcpy(rowBuffer, row.data(), row.size());
    host.rowsFetched.push_back(row);
    return 1;
}

int32_t FLT_CALL releaseBitmap(BitmapRecord* bitmap, BitmapRecord** view, void* hostContextAddress,
                               uint8_t** rowBuffer, uint8_t** colorRecord) {
    Host& host = gHost;
    FUZZ_REQUIRE(host.prepares == 1 && host.releases++ == 0);
    FUZZ_REQUIRE(bitmap == &host.source && hostContextAddress == host.contextAddress());
    FUZZ_REQUIRE(view != nullptr && *view == &host.view);
    FUZZ_REQUIRE(rowBuffer != nullptr && *rowBuffer == host.rowBuffer.data());
    FUZZ_REQUIRE(colorRecord != nullptr && *colorRecord == host.colorRecord.data());
    // The file is closed before the host takes its view back.
    FUZZ_REQUIRE(krnCtlLedger().openHandles == host.ledgerAtStart.openHandles);
    *view = nullptr;
    *rowBuffer = nullptr;
    *colorRecord = nullptr;
    return 1;
}

// The array name the file must declare: the base name after the last slash
// or backslash, every blank, dot, '#', '{' and byte outside printable ASCII
// made an underscore.
std::string expectedArrayName(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    for (char& c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b == ' ' || b == '.' || b == '#' || b == '{' || b < 0x21 || b > 0x7E) c = '_';
    }
    return name;
}

#if defined(_WIN32)
// Makes the folders a Windows name names, inside the scratch folder. A
// folder named only with dots and blanks ("." and ".." among them) is named
// with underscores instead, so that every folder is a new one inside the
// scratch folder. (Windows takes two separators in a row for one.)
std::string makeFoldersFor(const std::string& name) {
    std::string result;
    size_t start = 0;
    for (size_t cut = name.find('\\'); cut != std::string::npos; cut = name.find('\\', start)) {
        std::string part = name.substr(start, cut - start);
        if (!part.empty() && fuzz::onlyDotsAndBlanks(part)) part.assign(part.size(), '_');
        result += part + '\\';
        start = cut + 1;
        // With the ANSI call, as the kernel opens the name (a std::filesystem
        // path would take the bytes in the C library's locale, where those
        // past ASCII need not convert). A folder Windows cannot make leaves a
        // save that cannot open.
        CreateDirectoryA((fuzz::scratchFolder() + "\\" + result).c_str(), nullptr);
    }
    return result + name.substr(start);
}
#endif

// The file name the input gives, as it can stand in the scratch folder. It
// ends at a NUL, as the module sees it, and a slash becomes a backslash: on
// Linux a backslash is a name's own character, so that every name is a file
// in the scratch folder. On Windows, where it separates folders, those
// folders are made, and the characters Windows keeps out of names become
// underscores. The module sees every separator either way.
std::string nameInScratchFolder(const uint8_t* bytes, size_t length) {
    std::string name(reinterpret_cast<const char*>(bytes), length);
    name = name.c_str();
    for (char& c : name)
        if (c == '/') c = '\\';
#if defined(_WIN32)
    for (char& c : name)
        if (fuzz::keptOutOfWindowsNames(c)) c = '_';
    name = makeFoldersFor(name);
#endif
    return name;
}

struct Reloaded {
    std::vector<std::vector<uint8_t>> rows;
    int32_t rowBytes;
};
Reloaded gReloaded;

int32_t FLT_CALL keepRow(void*, BitmapRecord*, uint8_t* row, int32_t, int32_t, int32_t, void*) {
    gReloaded.rows.emplace_back(row, row + gReloaded.rowBytes);
    return 1;
}

// Reads the saved file back with fltInfo and fltLoad: the view's size and
// exactly the rows that were fetched, in the file's order.
void checkReadsBack(Host& host) {
    const int32_t file = krnOpen(host.path.c_str(), KRN_OPEN_LOAD, KRN_S_IREAD);
    FUZZ_REQUIRE(file != KRN_BAD_HANDLE);
    FileInfo info{};
    InfoRequest query{};
    query.file = file;
    query.info = &info;
    const int32_t infoResult = fltInfo(&query);
    krnClose(file);
    FUZZ_REQUIRE(infoResult == FLT_SUCCESS);
    FUZZ_REQUIRE(info.width == host.view.width && info.height == host.view.height);

    BitmapRecord bitmap{};
    bitmap.width = host.view.width;
    bitmap.height = host.rows;
    LoadRequest load{};
    load.fileName = host.path.c_str();
    load.bitmap = &bitmap;
    load.rowCallback = keepRow;
    gReloaded = Reloaded{{}, host.rowBytes};
    FUZZ_REQUIRE(fltLoad(&load) == FLT_SUCCESS);
    FUZZ_REQUIRE(gReloaded.rows.size() == host.rowsFetched.size());
    const uint8_t mask = host.colorRecord[COLOR_RECORD_INVERT_BYTE] < 127 ? 0xFF : 0x00;
    for (size_t r = 0; r < gReloaded.rows.size(); ++r)
        for (size_t i = 0; i < gReloaded.rows[r].size(); ++i)
            FUZZ_REQUIRE(gReloaded.rows[r][i] == (host.rowsFetched[r][i] ^ mask));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < PREFIX) return 0;
    Host& host = gHost;
    host = Host{};

    const int32_t bitsPerPixel = data[0] < 0xF0 ? 1 : data[0] & 0x0F;
    memset(&host.source, MARK, sizeof host.source);
    memset(&host.view, MARK, sizeof host.view);
    host.source.orientation = static_cast<int8_t>(data[1]);
    host.view.orientation = static_cast<int8_t>(data[6]);
    host.view.width = fuzz::readInt16(data + 2) % (standsOnItsSide(host.view.orientation) ? 181 : 2401);
    host.view.height = fuzz::readInt16(data + 4) % 301;
    host.colorRecord.assign(COLOR_RECORD_INVERT_BYTE + 1, MARK);
    host.colorRecord[COLOR_RECORD_INVERT_BYTE] = data[7];
    host.prepareResult = data[8] == 0 ? 0 : data[8] == 1 ? -77 : 1;
    host.failAt = data[9] | data[10] << 8;
    host.failWith = static_cast<int8_t>(data[11]) == 1 ? 0 : static_cast<int8_t>(data[11]);
    const bool noFileName = (data[13] & 1) != 0;

    const size_t nameLength = std::min<size_t>(data[12], size - PREFIX);
    const fuzz::ScratchFolderEmptied emptiedAfterwards;
    const std::string name = nameInScratchFolder(data + PREFIX, nameLength);
    host.path = fuzz::scratchFolder() + "/" + name;
    host.pixels = data + PREFIX + nameLength;
    host.pixelCount = size - PREFIX - nameLength;

    host.rowBytes = packedRowBytes(host.view.width);
    host.rowBuffer.assign(std::max<size_t>(rowBufferBytes(host.view.width), 1), MARK);
    host.rows = rowsCounted(host.view);
    if (host.rows < 0) host.rows = 0;
    host.step = host.source.orientation == 0 ? 1 : -1;

    memset(&host.request, MARK, sizeof host.request);
    host.request.fileName = noFileName ? nullptr : host.path.c_str();
    host.request.bitmap = &host.source;
    host.request.bitsPerPixel = bitsPerPixel;
    host.setContext(0x1000);
    host.request.hostValueA = 0x0A0A0A0A;
    host.request.hostValueB = 0x0B0B0B0B;
    host.request.prepareBitmap = prepareBitmap;
    host.request.fetchRow = fetchRow;
    host.request.releaseBitmap = releaseBitmap;
    const BitmapRecord sourceBefore = host.source;
    const BitmapRecord viewBefore = host.view;

    host.ledgerAtStart = krnCtlLedger();
    const fuzz::LedgerCheck ledger;
    const int32_t result = fltSave(&host.request);
    FUZZ_REQUIRE(ledger.balanced());
    FUZZ_REQUIRE(memcmp(&sourceBefore, &host.source, sizeof host.source) == 0);
    FUZZ_REQUIRE(memcmp(&viewBefore, &host.view, sizeof host.view) == 0);
    FUZZ_REQUIRE(host.releases == host.prepares);

    const std::string arrayName = expectedArrayName(host.path);
    const bool refused = noFileName || bitsPerPixel != 1 || arrayName.size() > MAX_ARRAY_NAME;
    if (refused) {
        // Refused before any callback, with one of the reasons there are.
        FUZZ_REQUIRE(host.prepares == 0 && !fuzz::fileExists(host.path));
        if (noFileName) FUZZ_REQUIRE(result == FLT_ERR_NO_FILE_NAME || result == FLT_ERR_BITS_PER_PIXEL);
        else if (bitsPerPixel != 1) FUZZ_REQUIRE(result == FLT_ERR_BITS_PER_PIXEL || result == FLT_ERR_NO_BUFFER);
        else FUZZ_REQUIRE(result == FLT_ERR_NO_BUFFER);
        return 0;
    }
    FUZZ_REQUIRE(host.prepares == 1);
    if (host.prepareResult != 1) {
        FUZZ_REQUIRE(result == host.prepareResult && host.fetched == 0 && !fuzz::fileExists(host.path));
        return 0;
    }
    if (result == FLT_ERR_OPEN && host.fetched == 0) {
        // The only names in the scratch folder that cannot be files. (A
        // fetchRow that returns -10 comes after the open.) Windows refuses
        // more (device names such as "nul", names made only of dots and
        // blanks, paths longer than 259 characters), and there nothing is
        // left under the name.
#if defined(_WIN32)
        FUZZ_REQUIRE(!fuzz::fileExists(host.path));
#else
        FUZZ_REQUIRE(name.empty() || name == "." || name == "..");
#endif
        return 0;
    }
    FUZZ_REQUIRE(!name.empty() && name != "." && name != "..");

    const std::string file = readWholeFile(host.path);
    const std::string header = expectedHeaderText(arrayName, host.view.width, host.view.height);
    FUZZ_REQUIRE(file.compare(0, header.size(), header) == 0);
    if (host.failAt < host.rows) {
        FUZZ_REQUIRE(result == host.failWith && host.fetched == host.failAt + 1);
    } else {
        FUZZ_REQUIRE(result == FLT_SUCCESS && host.fetched == host.rows);
        if (host.rows > 0) FUZZ_REQUIRE(file.size() >= 4 && file.compare(file.size() - 4, 4, "}; \n") == 0);
        else FUZZ_REQUIRE(file == header);
        if (host.view.width > 0 && host.view.height > 0) checkReadsBack(host);
    }
    return 0;
}
