// A recording host for loads: a bitmap and a LoadRequest laid out as the host
// toolkit lays them out, and a rowCallback that writes down every call. It can
// be told to stop the load on a chosen row, or to change the bitmap's
// orientation or height from inside a row's callback, as a host may.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <xbmfilter/exports.h>
#include <xbmfilter/records.h>

// One call of rowCallback, as the module made it.
struct RowCall {
    void* userData;
    BitmapRecord* bitmap;
    int32_t flags;
    int32_t index;
    int32_t count;
    void* arg;
    std::vector<uint8_t> row;  // packedRowBytes(bitmap width) bytes, copied during the call
};

class LoadHost {
public:
    // Bytes the host fills around and inside its records, so that a write the
    // module must not make shows.
    static constexpr uint8_t MARK = 0xC3;

    LoadHost(int32_t width, int32_t height);
    LoadHost(const LoadHost&) = delete;
    LoadHost& operator=(const LoadHost&) = delete;

    BitmapRecord& bitmap() { return room_.bitmap; }
    const BitmapRecord& bitmap() const { return room_.bitmap; }
    LoadRequest& request() { return request_; }

    // The values the request passes for the callback's first and last arguments.
    void* userData() const;
    void* callbackArg() const;

    // Makes the callback of the nth row delivered (0 = the first) return value.
    void returnOnRow(int32_t nth, int32_t value);
    // Makes the callback of the nth row delivered set the bitmap's orientation
    // or height before it returns.
    void setOrientationOnRow(int32_t nth, int32_t orientation);
    void setHeightOnRow(int32_t nth, int32_t height);

    // Calls fltLoad on the named file (a null name when fileName is null);
    // the calls of earlier loads are forgotten first.
    int32_t load(FltLoadFn fltLoad, const char* fileName);
    int32_t load(FltLoadFn fltLoad, const std::string& fileName) { return load(fltLoad, fileName.c_str()); }

    const std::vector<RowCall>& calls() const { return calls_; }
    // The flags and the bytes of every row delivered, in order.
    std::vector<int32_t> flags() const;
    std::vector<std::vector<uint8_t>> rows() const;

    // Whether the pixel at column x of the row delivered as index y is black
    // (a set bit); false where no such row or column was delivered.
    bool black(int32_t x, int32_t y) const;

    // Whether the last load left the request as it was and every byte of the
    // bitmap and the room around it still holds MARK, but for the fields the
    // module may write or the host set: width, height, setupWordA,
    // orientation and setupWordB.
    bool hostBytesUntouched() const;

private:
    static int32_t FLT_CALL rowCallback(void* userData, BitmapRecord* bitmap, uint8_t* row, int32_t flags,
                                        int32_t rowIndex, int32_t rowCount, void* rowCallbackArg);
    int32_t record(const RowCall& call);

    struct Action {
        int32_t nth;
        enum { RETURN, ORIENTATION, HEIGHT } what;
        int32_t value;
    };

    // The bitmap with host-owned room on both sides of it.
    struct Room {
        uint8_t before[64];
        BitmapRecord bitmap;
        uint8_t after[64];
    } room_;
    LoadRequest request_;
    std::vector<Action> actions_;
    std::vector<RowCall> calls_;
    bool requestUnchanged_ = true;
    int32_t userDataTag_ = 0;
    int32_t argTag_ = 0;
};
