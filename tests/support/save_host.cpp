/*
 * Plays the host's side of a save and keeps a record of it. save() clears the old records, takes
 * snapshots of the host's structures, makes this object the thread's active host and calls the
 * filter, whose callbacks come back to the static functions here. Each callback logs its arguments
 * and the kernel counts first, then looks up in actions_ whether this call has been told to behave
 * differently. hostBytesUntouched() later compares the structures with the snapshots, so it has a
 * meaning only after a save.
 */
#include "tests/support/save_host.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kernel/control.h"
#include "interface/xbm_header.h"

namespace {

// The host whose save runs on this thread; its callbacks find it here, so
// their own arguments are only recorded, never trusted.
thread_local SaveHost* tActiveHost = nullptr;

// Bytes after the part of the row buffer that fetchRow fills.
constexpr std::size_t ROW_BUFFER_SPARE = 16;

KernelCounts kernelCounts() {
    return {krnCtlCalls(KRN_OP_OPEN), krnCtlCalls(KRN_OP_CLOSE), krnCtlCalls(KRN_OP_WRITE), krnCtlLedger().openHandles};
}

bool allMark(const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] != SaveHost::MARK) return false;
    return true;
}

// The request's bytes other than hostContext, which the host itself may change.
bool sameBesideContext(const SaveRequest& a, const SaveRequest& b) {
    // Compares the bytes before hostContext and the bytes after it, padding included. That works
    // because the constructor fills the whole request with MARK and save() copies it with memcpy.
    const auto* x = reinterpret_cast<const uint8_t*>(&a);
    const auto* y = reinterpret_cast<const uint8_t*>(&b);
    const std::size_t context = offsetof(SaveRequest, hostContext);
    return memcmp(x, y, context) == 0 &&
           memcmp(x + context + sizeof(void*), y + context + sizeof(void*), sizeof a - context - sizeof(void*)) == 0;
}

}  // namespace

// Everything is filled with MARK first and the fields a save needs are set over it, so a field
// left alone holds a recognisable pattern instead of an indeterminate value.
SaveHost::SaveHost(int32_t width, int32_t height) {
    memset(&request_, MARK, sizeof request_);
    memset(&source_, MARK, sizeof source_);
    memset(&view_, MARK, sizeof view_);
    memset(color_, MARK, sizeof color_);
    source_.orientation = 0;
    view_.width = width;
    view_.height = height;
    view_.orientation = 0;
    color_[COLOR_RECORD_INVERT_BYTE] = 255;

    request_.fileName = nullptr;
    request_.bitmap = &source_;
    request_.bitsPerPixel = 1;
    request_.hostContext = initialContext();
    request_.hostValueA = HOST_VALUE_A;
    request_.hostValueB = HOST_VALUE_B;
    request_.prepareBitmap = &SaveHost::prepareBitmap;
    request_.releaseBitmap = &SaveHost::releaseBitmap;
    request_.fetchRow = &SaveHost::fetchRow;

    const std::size_t rowBytes = rowBufferBytes(width);
    // A negative height gives no rows, while the view still carries the height as it was passed.
    const int32_t count = height > 0 ? height : 0;
    setRows(std::vector<std::vector<uint8_t>>(static_cast<std::size_t>(count), std::vector<uint8_t>(rowBytes, 0)),
            rowBytes);
}

void SaveHost::setColorByte(uint8_t value) { color_[COLOR_RECORD_INVERT_BYTE] = value; }

// Refilling the buffer may move it, so an address taken from rowBufferHandedOut() before this call
// may no longer hold. The spare bytes get their MARK back here, not at the start of a save.
void SaveHost::setRows(std::vector<std::vector<uint8_t>> rows, std::size_t rowBufferBytes) {
    rows_ = std::move(rows);
    rowBufferBytes_ = rowBufferBytes;
    rowBuffer_.assign(rowBufferBytes + ROW_BUFFER_SPARE, MARK);
}

// Actions pile up and save() does not clear them, so they apply again in each later save of this
// host.
void SaveHost::returnFrom(SaveCallback which, int32_t nth, int32_t value) {
    actions_.push_back({which, nth, Action::RETURN, value, nullptr});
}

void SaveHost::setContextOnFetch(int32_t nth, void* value) {
    actions_.push_back({SaveCallback::FETCH, nth, Action::CONTEXT, 0, value});
}

void* SaveHost::initialContext() const { return const_cast<int32_t*>(&initialTag_); }
void* SaveHost::preparedContext() const { return const_cast<int32_t*>(&preparedTag_); }

int32_t SaveHost::save(FltSaveFn fltSave, const char* fileName) {
    order_.clear();
    prepares_.clear();
    fetches_.clear();
    releases_.clear();
    request_.fileName = fileName;
    // The context is reset before the snapshot, as an earlier save may have left another value in
    // the request.
    request_.hostContext = initialContext();
    memcpy(&requestBefore_, &request_, sizeof request_);
    sourceBefore_ = source_;
    viewBefore_ = view_;
    memcpy(colorBefore_, color_, sizeof color_);

    // The previous host is put back afterwards, so a save started from within another host's save
    // on the same thread does not cut the outer one off from its callbacks.
    SaveHost* outer = tActiveHost;
    tActiveHost = this;
    const int32_t result = fltSave(&request_);
    tActiveHost = outer;
    return result;
}

std::vector<int32_t> SaveHost::fetchedRows() const {
    std::vector<int32_t> indexes;
    for (const FetchCall& call : fetches_) indexes.push_back(call.rowIndex);
    return indexes;
}

int32_t SaveHost::resultOf(SaveCallback which, int32_t nth) const {
    int32_t result = 1;
    // The loop runs to the end, so the action added last wins when several name the same call.
    for (const Action& action : actions_)
        if (action.which == which && action.nth == nth && action.what == Action::RETURN) result = action.value;
    return result;
}

void SaveHost::serveRow(int32_t index) {
    if (index >= 0 && static_cast<std::size_t>(index) < rows_.size()) {
        const std::vector<uint8_t>& row = rows_[static_cast<std::size_t>(index)];
        // Zeroing first pads a row shorter than the buffer with zero bytes; a longer row is cut at
        // rowBufferBytes_. Neither case reaches the spare bytes.
        memset(rowBuffer_.data(), 0, rowBufferBytes_);
        std::copy_n(row.begin(), std::min(row.size(), rowBufferBytes_), rowBuffer_.begin());
    } else {
        memset(rowBuffer_.data(), MARK, rowBufferBytes_);
    }
}

int32_t FLT_CALL SaveHost::prepareBitmap(BitmapRecord* bitmap, BitmapRecord** view, int32_t bitsPerPixel,
                                         void* hostContextAddress, uint8_t** rowBuffer, int32_t one,
                                         int32_t hostValueA, int32_t hostValueB, uint8_t** colorRecord) {
    SaveHost* host = tActiveHost;
    host->order_.push_back(SaveCallback::PREPARE);
    host->prepares_.push_back({bitmap, view, bitsPerPixel, hostContextAddress, rowBuffer, one, hostValueA,
                               hostValueB, colorRecord, kernelCounts()});
    // The call is already in the list, so the first prepare has size 1 and number 0.
    const int32_t result = host->resultOf(SaveCallback::PREPARE, static_cast<int32_t>(host->prepares_.size() - 1));
    // Any result but 1 leaves all the output addresses as the module set them.
    if (result != 1) return result;
    // A host hands its work out through the addresses it is given.
    *view = &host->view_;
    *rowBuffer = host->rowBuffer_.data();
    *colorRecord = host->color_;
    void* context = host->preparedContext();
    // The address comes as a plain void*, so the pointer is stored bytewise.
    memcpy(hostContextAddress, &context, sizeof context);
    return 1;
}

int32_t FLT_CALL SaveHost::fetchRow(BitmapRecord* bitmap, BitmapRecord* view, uint8_t* rowBuffer, int32_t rowIndex,
                                    int32_t one, void* hostContext, int32_t hostValueA, int32_t hostValueB,
                                    uint8_t* colorRecord) {
    SaveHost* host = tActiveHost;
    // Taken before the push below, so the first fetch is number 0.
    const int32_t nth = static_cast<int32_t>(host->fetches_.size());
    host->order_.push_back(SaveCallback::FETCH);
    host->fetches_.push_back({bitmap, view, rowBuffer, rowIndex, one, hostContext, hostValueA, hostValueB,
                              colorRecord, kernelCounts()});
    // This runs whatever the fetch is going to return. The record above keeps the context the
    // module passed, and the new value is seen by whoever reads the request afterwards.
    for (const Action& action : host->actions_)
        if (action.which == SaveCallback::FETCH && action.nth == nth && action.what == Action::CONTEXT)
            host->request_.hostContext = action.context;
    const int32_t result = host->resultOf(SaveCallback::FETCH, nth);
    // A fetch that returns another value leaves the row buffer with its earlier contents.
    if (result == 1) host->serveRow(rowIndex);
    return result;
}

int32_t FLT_CALL SaveHost::releaseBitmap(BitmapRecord* bitmap, BitmapRecord** view, void* hostContextAddress,
                                         uint8_t** rowBuffer, uint8_t** colorRecord) {
    SaveHost* host = tActiveHost;
    const int32_t nth = static_cast<int32_t>(host->releases_.size());
    host->order_.push_back(SaveCallback::RELEASE);
    // The three held values must be read here, before the addresses are cleared below.
    host->releases_.push_back({bitmap, view, hostContextAddress, rowBuffer, colorRecord, *view, *rowBuffer,
                               *colorRecord, kernelCounts()});
    // A host may clear what it takes back.
    *view = nullptr;
    *rowBuffer = nullptr;
    *colorRecord = nullptr;
    return host->resultOf(SaveCallback::RELEASE, nth);
}

// The part of the row buffer that serveRow fills is left out, since fetches change it; the bytes
// just past it show a write beyond the row.
bool SaveHost::hostBytesUntouched() const {
    return sameBesideContext(requestBefore_, request_) && memcmp(&sourceBefore_, &source_, sizeof source_) == 0 &&
           memcmp(&viewBefore_, &view_, sizeof view_) == 0 && memcmp(colorBefore_, color_, sizeof color_) == 0 &&
           allMark(rowBuffer_.data() + rowBufferBytes_, ROW_BUFFER_SPARE);
}
