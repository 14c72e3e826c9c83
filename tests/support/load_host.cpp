/*
 * Plays the host's side of a load and records what the module does with it. load() publishes the
 * object in a thread-local pointer and calls the module; the static callback picks the object up
 * there, copies the row, and record() carries out the actions planned for that call. The module
 * must therefore call back on the thread that called load(). Planned actions and changes to the
 * bitmap last into later loads, while recorded calls do not.
 */
#include "tests/support/load_host.h"

#include <cstddef>
#include <cstring>

#include "interface/xbm_header.h"

namespace {

// The host whose load runs on this thread; its callback finds it here, so the
// callback's own arguments are only recorded, never trusted.
thread_local LoadHost* tActiveHost = nullptr;

struct Field {
    std::size_t offset;
    std::size_t width;
};

constexpr Field kModuleFields[] = {
    {offsetof(BitmapRecord, width), 4},       {offsetof(BitmapRecord, height), 4},
    {offsetof(BitmapRecord, setupWordA), 4},  {offsetof(BitmapRecord, orientation), 4},
    {offsetof(BitmapRecord, setupWordB), 4},
};

// The end is exclusive: a field at offset 4 with width 4 covers bytes 4 to 7.
bool isModuleField(std::size_t offset) {
    for (const Field& f : kModuleFields)
        if (offset >= f.offset && offset < f.offset + f.width) return true;
    return false;
}

}  // namespace

LoadHost::LoadHost(int32_t width, int32_t height) {
    // Marking comes first, since it would overwrite the fields set below.
    memset(&room_, MARK, sizeof room_);
    memset(&request_, MARK, sizeof request_);
    room_.bitmap.width = width;
    room_.bitmap.height = height;
    request_.fileName = nullptr;
    request_.bitmap = &room_.bitmap;
    request_.rowCallback = &LoadHost::rowCallback;
    request_.rowCallbackArg = callbackArg();
    request_.userData = userData();
}

// The address of a member serves as a distinct non-null value to compare with what the callback
// received.
void* LoadHost::userData() const { return const_cast<int32_t*>(&userDataTag_); }
void* LoadHost::callbackArg() const { return const_cast<int32_t*>(&argTag_); }

void LoadHost::returnOnRow(int32_t nth, int32_t value) { actions_.push_back({nth, Action::RETURN, value}); }
void LoadHost::setOrientationOnRow(int32_t nth, int32_t orientation) {
    actions_.push_back({nth, Action::ORIENTATION, orientation});
}
void LoadHost::setHeightOnRow(int32_t nth, int32_t height) { actions_.push_back({nth, Action::HEIGHT, height}); }

int32_t LoadHost::load(FltLoadFn fltLoad, const char* fileName) {
    calls_.clear();
    request_.fileName = fileName;
    LoadRequest before;
    // Copied after fileName is set, so that the host's own change does not count. The copy is
    // bytewise because memcmp below compares padding too.
    memcpy(&before, &request_, sizeof before);
    // Restoring the previous pointer lets a load started inside another host's load return to that
    // host.
    LoadHost* outer = tActiveHost;
    tActiveHost = this;
    const int32_t result = fltLoad(&request_);
    tActiveHost = outer;
    requestUnchanged_ = memcmp(&before, &request_, sizeof before) == 0;
    return result;
}

int32_t FLT_CALL LoadHost::rowCallback(void* userData, BitmapRecord* bitmap, uint8_t* row, int32_t flags,
                                       int32_t rowIndex, int32_t rowCount, void* rowCallbackArg) {
    RowCall call{userData, bitmap, flags, rowIndex, rowCount, rowCallbackArg, {}};
    LoadHost* host = tActiveHost;
    // The row length follows the width in the host's own bitmap at the time of the call. A null
    // row is recorded as empty.
    const std::size_t rowBytes = rowBufferBytes(host->room_.bitmap.width);
    if (row != nullptr && rowBytes > 0) call.row.assign(row, row + rowBytes);
    return host->record(call);
}

int32_t LoadHost::record(const RowCall& call) {
    // Taken before the call is stored, so the first row is 0. After returnOnRow(2, 0) the
    // callbacks answer 1, 1, 0. Matching actions run in the order they were added, so the last
    // RETURN for a row wins.
    const int32_t nth = static_cast<int32_t>(calls_.size());
    calls_.push_back(call);
    int32_t result = 1;
    for (const Action& action : actions_) {
        if (action.nth != nth) continue;
        switch (action.what) {
        case Action::RETURN: result = action.value; break;
        case Action::ORIENTATION: room_.bitmap.orientation = action.value; break;
        case Action::HEIGHT: room_.bitmap.height = action.value; break;
        }
    }
    return result;
}

std::vector<int32_t> LoadHost::flags() const {
    std::vector<int32_t> flags;
    for (const RowCall& call : calls_) flags.push_back(call.flags);
    return flags;
}

std::vector<std::vector<uint8_t>> LoadHost::rows() const {
    std::vector<std::vector<uint8_t>> rows;
    for (const RowCall& call : calls_) rows.push_back(call.row);
    return rows;
}

bool LoadHost::black(int32_t x, int32_t y) const {
    if (x < 0 || y < 0) return false;
    const RowCall* call = nullptr;
    if (static_cast<std::size_t>(y) < calls_.size() && calls_[static_cast<std::size_t>(y)].index == y)
        call = &calls_[static_cast<std::size_t>(y)];  // rows arrive in order, so row y is normally call y
    // Searches by index when call y carries another index; the first match is used.
    for (std::size_t i = 0; call == nullptr && i < calls_.size(); ++i)
        if (calls_[i].index == y) call = &calls_[i];
    if (call == nullptr) return false;
    const std::size_t byte = static_cast<std::size_t>(x) / 8;
    if (byte >= call->row.size()) return false;
    // The leftmost pixel is the high bit: x = 10 reads byte 1 with mask 0x80 >> 2 = 0x20.
    return (call->row[byte] & (0x80 >> (x % 8))) != 0;
}

bool LoadHost::hostBytesUntouched() const {
    if (!requestUnchanged_) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&room_);
    const std::size_t bitmapStart = offsetof(Room, bitmap);
    for (std::size_t i = 0; i < sizeof room_; ++i) {
        const bool inBitmap = i >= bitmapStart && i < bitmapStart + sizeof(BitmapRecord);
        // Subtracting bitmapStart turns the position in the room into an offset within the record,
        // which is what the field table holds.
        if (inBitmap && isModuleField(i - bitmapStart)) continue;
        if (bytes[i] != MARK) return false;
    }
    return true;
}
