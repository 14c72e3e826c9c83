// A recording host for saves: a source bitmap and a SaveRequest laid out as
// the host toolkit lays them out, and the three save callbacks, which write
// down every call and serve the rows of an image held in memory. It can be
// told to return a chosen value from a chosen call, and to change the
// request's hostContext from inside a fetch, as a host may.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <xbmfilter/exports.h>
#include <xbmfilter/records.h>

enum class SaveCallback { PREPARE, FETCH, RELEASE };

// Calls of the kernel made so far (krnCtlCalls) and the handles open (the
// ledger) when a callback ran, to tell where it came among the module's
// kernel work.
struct KernelCounts {
    int32_t opens;
    int32_t closes;
    int32_t writes;
    int32_t openHandles;
};

struct PrepareCall {
    BitmapRecord* bitmap;
    BitmapRecord** view;
    int32_t bitsPerPixel;
    void* hostContextAddress;
    uint8_t** rowBuffer;
    int32_t one;
    int32_t hostValueA;
    int32_t hostValueB;
    uint8_t** colorRecord;
    KernelCounts kernel;
};

struct FetchCall {
    BitmapRecord* bitmap;
    BitmapRecord* view;
    uint8_t* rowBuffer;
    int32_t rowIndex;
    int32_t one;
    void* hostContext;
    int32_t hostValueA;
    int32_t hostValueB;
    uint8_t* colorRecord;
    KernelCounts kernel;
};

struct ReleaseCall {
    BitmapRecord* bitmap;
    BitmapRecord** view;
    void* hostContextAddress;
    uint8_t** rowBuffer;
    uint8_t** colorRecord;
    // What the three addresses held when the module handed them back.
    BitmapRecord* heldView;
    uint8_t* heldRowBuffer;
    uint8_t* heldColorRecord;
    KernelCounts kernel;
};

class SaveHost {
public:
    // Bytes the host fills its records with, so that a write the module must
    // not make shows.
    static constexpr uint8_t MARK = 0x5A;
    static constexpr int32_t HOST_VALUE_A = 0x0A0B0C0D;
    static constexpr int32_t HOST_VALUE_B = -424242;

    // A view of width x height pixels, orientation 0, and as many white rows
    // of packedRowBytes(width) bytes to serve; the source bitmap's
    // orientation is 0 and the colour record's byte 10 is 255.
    SaveHost(int32_t width, int32_t height);
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    SaveRequest& request() { return request_; }
    // The source bitmap; the module reads only its orientation.
    BitmapRecord& bitmap() { return source_; }
    // The view that prepareBitmap hands out.
    BitmapRecord& view() { return view_; }
    // Byte 10 of the colour record that prepareBitmap hands out.
    void setColorByte(uint8_t value);

    // The packed rows fetchRow serves, by row index, and the row buffer's size.
    // A fetch of an index without a row fills the buffer with MARK.
    void setRows(std::vector<std::vector<uint8_t>> rows, std::size_t rowBufferBytes);
    const std::vector<std::vector<uint8_t>>& rows() const { return rows_; }

    // Makes the nth call (0 = the first of the save) of that callback return value.
    void returnFrom(SaveCallback which, int32_t nth, int32_t value);
    // Makes the nth fetch store value in the request's hostContext before it returns.
    void setContextOnFetch(int32_t nth, void* value);
    // What the request's hostContext holds before the save, and what
    // prepareBitmap stores in it through the address it is given.
    void* initialContext() const;
    void* preparedContext() const;

    // Calls fltSave for the named file (a null name when fileName is null);
    // the calls of earlier saves are forgotten first and hostContext is set
    // back to initialContext().
    int32_t save(FltSaveFn fltSave, const char* fileName);
    int32_t save(FltSaveFn fltSave, const std::string& fileName) { return save(fltSave, fileName.c_str()); }

    const std::vector<SaveCallback>& order() const { return order_; }
    const std::vector<PrepareCall>& prepares() const { return prepares_; }
    const std::vector<FetchCall>& fetches() const { return fetches_; }
    const std::vector<ReleaseCall>& releases() const { return releases_; }
    // The row indexes fetched, in order.
    std::vector<int32_t> fetchedRows() const;

    // What prepareBitmap hands out when it succeeds.
    BitmapRecord* viewHandedOut() { return &view_; }
    uint8_t* rowBufferHandedOut() { return rowBuffer_.data(); }
    uint8_t* colorRecordHandedOut() { return color_; }

    // Whether the last save left every byte of the request (its hostContext
    // aside, which the host itself sets), the source bitmap, the view, the
    // colour record and the row buffer's spare bytes as the host made them.
    bool hostBytesUntouched() const;

private:
    static int32_t FLT_CALL prepareBitmap(BitmapRecord* bitmap, BitmapRecord** view, int32_t bitsPerPixel,
                                          void* hostContextAddress, uint8_t** rowBuffer, int32_t one,
                                          int32_t hostValueA, int32_t hostValueB, uint8_t** colorRecord);
    static int32_t FLT_CALL fetchRow(BitmapRecord* bitmap, BitmapRecord* view, uint8_t* rowBuffer, int32_t rowIndex,
                                     int32_t one, void* hostContext, int32_t hostValueA, int32_t hostValueB,
                                     uint8_t* colorRecord);
    static int32_t FLT_CALL releaseBitmap(BitmapRecord* bitmap, BitmapRecord** view, void* hostContextAddress,
                                          uint8_t** rowBuffer, uint8_t** colorRecord);

    // The result of the nth call of which: 1 unless told otherwise.
    int32_t resultOf(SaveCallback which, int32_t nth) const;
    void serveRow(int32_t index);

    struct Action {
        SaveCallback which;
        int32_t nth;
        enum { RETURN, CONTEXT } what;
        int32_t value;
        void* context;
    };

    SaveRequest request_;
    BitmapRecord source_;
    BitmapRecord view_;
    uint8_t color_[16];
    std::vector<uint8_t> rowBuffer_;
    std::size_t rowBufferBytes_ = 0;  // the part of rowBuffer_ fetchRow fills
    std::vector<std::vector<uint8_t>> rows_;

    std::vector<Action> actions_;
    std::vector<SaveCallback> order_;
    std::vector<PrepareCall> prepares_;
    std::vector<FetchCall> fetches_;
    std::vector<ReleaseCall> releases_;

    // Snapshots taken when the save starts, for hostBytesUntouched.
    SaveRequest requestBefore_;
    BitmapRecord sourceBefore_;
    BitmapRecord viewBefore_;
    uint8_t colorBefore_[16];

    int32_t initialTag_ = 0;
    int32_t preparedTag_ = 0;
};
