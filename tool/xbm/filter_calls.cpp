// Host callbacks run inside the module's call, and the module is built
// without exceptions: nothing may unwind through it. Each callback therefore
// runs its step guarded, keeps the failure in its context and answers 0,
// which ends the operation; the tool reports the kept failure rather than
// the 0.
//
// The sides: the module reads the input on a load and writes the output on a
// save; the callbacks' sink (load) writes the output, their source (save)
// reads the input.

#include "tool/xbm/filter_calls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <xbmfilter/extensions.h>
#include "tool/platform/files.h"
#include "tool/xbm/refused_xbm.h"
#include "host/requests.h"
#include <xbmfilter/result.h>
#include "tool/platform/system.h"

namespace {

// Pixels an element of an XBM file holds at the most (X10's 16-bit
// elements); each element takes at least a byte of the file.
constexpr int64_t MOST_PIXELS_AN_ELEMENT = 16;
constexpr int32_t CALLBACK_STOP = 0;

// Runs a callback's step; a step that throws (only allocations can) fails
// about the given side, as nothing may unwind through the module.
template <class Step>
Status guarded(Side side, Step step) {
    try {
        return step();
    } catch (...) {
        return Status::failure("not enough memory").on(side);
    }
}

// How a bit of the loaded rows reads, after the palette the module gave the bitmap.
enum class BitMeaning { SetIsBlack, SetIsWhite, AllBlack, AllWhite };

bool isDarkEntry(const uint8_t* entry) { return 2 * (entry[0] + entry[1] + entry[2]) < 3 * 255; }

BitMeaning meaningOf(const KrnPalette& palette) {
    const bool clearIsDark = isDarkEntry(palette.entries);
    const bool setIsDark = isDarkEntry(palette.entries + 4);
    if (clearIsDark == setIsDark) return setIsDark ? BitMeaning::AllBlack : BitMeaning::AllWhite;
    return setIsDark ? BitMeaning::SetIsBlack : BitMeaning::SetIsWhite;
}

// Decided once a row, not once a byte: the usual palette leaves the row as it is.
void applyMeaning(BitMeaning meaning, uint8_t* row, size_t bytes) {
    switch (meaning) {
    case BitMeaning::SetIsBlack: break;
    case BitMeaning::SetIsWhite:
        for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
        break;
    case BitMeaning::AllBlack: memset(row, 0xFF, bytes); break;
    case BitMeaning::AllWhite: memset(row, 0, bytes); break;
    }
}

std::string rowCountMismatch(int32_t done, int32_t height) {
    return "the filter module handled " + std::to_string(done) + " of the image's " + std::to_string(height) + " rows";
}

// The load side: rows arrive through rowCallback, in file order.
struct Delivery {
    BitmapRecord* bitmap = nullptr;
    RowSink* sink = nullptr;
    RowProgress* progress = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t nextRow = 0;
    BitMeaning meaning = BitMeaning::SetIsBlack;
    std::vector<uint8_t> row;
    Status failure;

    Status take(const BitmapRecord* from, const uint8_t* packed, int32_t index, int32_t count) {
        if (from != bitmap || count != 1 || index != nextRow)
            return Status::failure("the filter module delivered row " + std::to_string(index) + " where row " +
                                   std::to_string(nextRow) + " was due");
        if (index >= height) return Status::failure("the filter module delivered more rows than the image has");
        if (index == 0) {
            KrnPalette palette;
            if (!krnLastPalette(&palette) || palette.bitmap != bitmap || palette.count < 2)
                return Status::failure("the filter module gave the bitmap no palette");
            meaning = meaningOf(palette);
        }
        memcpy(row.data(), packed, row.size());
        applyMeaning(meaning, row.data(), row.size());
        clearPadding(row.data(), width);
        Status put = sink->put(row.data());
        if (!put) return put.on(Side::Output);
        ++nextRow;
        if (progress != nullptr) progress->rowsDone(nextRow, height);
        return Status::success();
    }
};

int32_t FLT_CALL takeRow(void* userData, BitmapRecord* bitmap, uint8_t* row, int32_t, int32_t index, int32_t count,
                         void*) {
    auto* delivery = static_cast<Delivery*>(userData);
    delivery->failure = guarded(Side::Input, [&] { return delivery->take(bitmap, row, index, count); });
    return delivery->failure ? CALLBACK_CONTINUE : CALLBACK_STOP;
}

// The save side: the module asks for a one-bit view, then for its rows.
struct Supply {
    RowSource* source = nullptr;
    RowProgress* progress = nullptr;
    BitmapRecord view{};
    std::vector<uint8_t> row;
    uint8_t colorRecord[16]{};
    int32_t nextRow = 0;
    int prepared = 0;
    int released = 0;
    Status failure;

    Status give(const BitmapRecord* to, uint8_t* buffer, int32_t index) {
        if (to != &view || buffer != row.data() || index != nextRow)
            return Status::failure("the filter module asked for row " + std::to_string(index) + " where row " +
                                   std::to_string(nextRow) + " was due")
                .on(Side::Output);
        Status fetched = source->next(buffer);
        if (!fetched) return fetched.on(Side::Input);
        ++nextRow;
        if (progress != nullptr) progress->rowsDone(nextRow, view.height);
        return Status::success();
    }
};

// The request's hostContext field, read through its address: the record is
// packed, so the field is read bytewise.
Supply* supplyAt(void* hostContextAddress) {
    Supply* supply;
    memcpy(&supply, hostContextAddress, sizeof supply);
    return supply;
}

// The source already is one bit a pixel with set bits black, so the view is
// the source itself and the colour record says that a clear bit is white:
// nothing needs complementing.
int32_t FLT_CALL prepareView(BitmapRecord*, BitmapRecord** view, int32_t bitsPerPixel, void* hostContextAddress,
                             uint8_t** rowBuffer, int32_t, int32_t, int32_t, uint8_t** colorRecord) {
    Supply* supply = supplyAt(hostContextAddress);
    ++supply->prepared;
    if (bitsPerPixel != 1) {
        supply->failure = Status::failure("the filter module asked for " + std::to_string(bitsPerPixel) +
                                          " bits a pixel instead of 1")
                              .on(Side::Output);
        return CALLBACK_STOP;
    }
    *view = &supply->view;
    *rowBuffer = supply->row.data();
    *colorRecord = supply->colorRecord;
    return CALLBACK_CONTINUE;
}

int32_t FLT_CALL fetchSourceRow(BitmapRecord*, BitmapRecord* view, uint8_t* rowBuffer, int32_t index, int32_t,
                                void* hostContext, int32_t, int32_t, uint8_t*) {
    auto* supply = static_cast<Supply*>(hostContext);
    supply->failure = guarded(Side::Output, [&] { return supply->give(view, rowBuffer, index); });
    return supply->failure ? CALLBACK_CONTINUE : CALLBACK_STOP;
}

int32_t FLT_CALL releaseView(BitmapRecord*, BitmapRecord** view, void* hostContextAddress, uint8_t** rowBuffer,
                             uint8_t** colorRecord) {
    ++supplyAt(hostContextAddress)->released;
    *view = nullptr;
    *rowBuffer = nullptr;
    *colorRecord = nullptr;
    return CALLBACK_CONTINUE;
}

// krnOpen says only that it failed, and leaves errno as it was; the system
// tells why when a try of the tool's own fails too.
Status kernelOpenFailure(const std::string& path) {
    FilePtr probe;
    Status opened = openForReading(path, probe);
    if (!opened) return opened;
    return Status::failure("cannot open the file");
}

// What the module's fltSave came to for the file it wrote at path.
Status savedFile(const std::string& path, int32_t result, bool closeFailed, const Supply& supply) {
    if (result == FLT_ERR_OPEN) {
        const int why = sys::whyCreatingFails(path);
        if (why != 0) return systemFailure("cannot create the file", why);
    }
    // The kernel holds writes back; one that fails as the module closes the
    // file shows only in the close's result, which the module does not examine.
    const bool writeFailed = result == FLT_ERR_WRITE || (result == FLT_SUCCESS && closeFailed);
    if (writeFailed) {
        const int why = sys::whyWritingFailed(path);
        if (why != 0) return systemFailure("cannot write the whole file", why);
        if (result == FLT_SUCCESS) return Status::failure("cannot write the whole file (disk full or file too large?)");
    }
    if (result != FLT_SUCCESS) return moduleFailure(result);
    if (supply.prepared != 1 || supply.released != 1)
        return Status::failure("the filter module did not prepare and release the bitmap once");
    if (supply.nextRow != supply.view.height) return Status::failure(rowCountMismatch(supply.nextRow, supply.view.height));
    return Status::success();
}
// Opens the file through the imaging kernel and asks fltInfo about it.
Status queryXbm(const FilterModule& module, const std::string& path, XbmInfo& info) {
    const int32_t file = krnOpen(path.c_str(), KRN_OPEN_LOAD, KRN_S_IREAD);
    if (file == KRN_BAD_HANDLE) return kernelOpenFailure(path);
    FileInfo fileInfo{};
    InfoRequest request{};
    request.file = file;
    request.info = &fileInfo;
    const int32_t result = module.info(&request);
    krnClose(file);
    if (result != FLT_SUCCESS) return textFailure(result, path, XbmPart::Header, file);
    if (fileInfo.width <= 0 || fileInfo.height <= 0)
        return Status::failure("the XBM header gives a size of " + std::to_string(fileInfo.width) + " x " +
                               std::to_string(fileInfo.height) + " pixels");
    info.width = fileInfo.width;
    info.height = fileInfo.height;
    info.bitsPerPixel = fileInfo.bitsPerPixel;
    info.imageSize = fileInfo.imageSize;
    return Status::success();
}

// Whether the file is large enough for the image its header declares: its
// size as the input was opened (or the copy made of it), not asked again.
Status checkXbmHolds(const XbmFile& xbm, const XbmInfo& info) {
    const int64_t elements = (static_cast<int64_t>(info.width) + MOST_PIXELS_AN_ELEMENT - 1) / MOST_PIXELS_AN_ELEMENT;
    if (xbm.size() < elements * info.height)
        return Status::failure("the XBM file ends before the image is complete");
    return Status::success();
}

}  // namespace

Status openXbm(const FilterModule& module, Input& input, XbmUse use, XbmFile& xbm, XbmInfo& info) {
    Status prepared = xbm.prepare(input);
    if (!prepared) return prepared;
    Status queried = queryXbm(module, xbm.path(), info);
    if (!queried || use == XbmUse::Header) return queried;
    return checkXbmHolds(xbm, info);
}

Status loadXbm(const FilterModule& module, const XbmFile& xbm, const XbmInfo& info, RowSink& sink,
               RowProgress* progress) {
    BitmapRecord bitmap{};
    bitmap.width = info.width;
    bitmap.height = info.height;
    Delivery delivery;
    delivery.bitmap = &bitmap;
    delivery.sink = &sink;
    delivery.progress = progress;
    delivery.width = info.width;
    delivery.height = info.height;
    delivery.row.resize(rowBufferBytes(info.width));

    LoadRequest request = loadRequest(xbm.path().c_str(), &bitmap, takeRow, &delivery);
    const int32_t handleBefore = lastReadHandle();
    const int32_t result = module.load(&request);
    if (!delivery.failure) return delivery.failure;
    if (result != FLT_SUCCESS) {
        const int32_t handle = lastReadHandle();
        Status failed = handle != handleBefore ? textFailure(result, xbm.path(), XbmPart::Image, handle)
                                               : moduleFailure(result);
        return failed.on(Side::Input);
    }
    if (delivery.nextRow != info.height)
        return Status::failure(rowCountMismatch(delivery.nextRow, info.height)).on(Side::Input);
    return sink.finish().on(Side::Output);
}

Status saveXbm(const FilterModule& module, const std::string& path, RowSource& source, RowProgress* progress) {
    BitmapRecord bitmap{};
    bitmap.width = source.width();
    bitmap.height = source.height();
    Supply supply;
    supply.source = &source;
    supply.progress = progress;
    supply.view.width = source.width();
    supply.view.height = source.height();
    supply.row.resize(rowBufferBytes(source.width()));
    supply.colorRecord[COLOR_RECORD_INVERT_BYTE] = 255;

    SaveRequest request = saveRequest(path.c_str(), &bitmap, &supply, {prepareView, releaseView, fetchSourceRow});
    const int32_t failedCloses = krnFailedCloses();
    const int32_t result = module.save(&request);
    if (!supply.failure) return supply.failure;
    Status saved = savedFile(path, result, failedCloses != krnFailedCloses(), supply);
    if (!saved) return saved.on(Side::Output);
    return source.finish().on(Side::Input);
}
