// The requests a host of this project fills to ask the module for a load or
// a save: the fields it sets, the host's own bytes left zero.
#pragma once

#include <xbmfilter/records.h>

// A load of the named file into bitmap, each row handed to rowCallback
// with userData as its first argument.
inline LoadRequest loadRequest(const char* fileName, BitmapRecord* bitmap, RowCallback rowCallback, void* userData) {
    LoadRequest request{};
    request.fileName = fileName;
    request.bitmap = bitmap;
    request.rowCallback = rowCallback;
    request.userData = userData;
    return request;
}

// The three callbacks of a save.
struct SaveCallbacks {
    PrepareBitmap prepare;
    ReleaseBitmap release;
    FetchRow fetch;
};

// A one-bit save of bitmap to the named file; hostContext goes to the
// callbacks as the request's hostContext.
inline SaveRequest saveRequest(const char* fileName, BitmapRecord* bitmap, void* hostContext,
                               const SaveCallbacks& callbacks) {
    SaveRequest request{};
    request.fileName = fileName;
    request.bitmap = bitmap;
    request.bitsPerPixel = 1;
    request.hostContext = hostContext;
    request.prepareBitmap = callbacks.prepare;
    request.releaseBitmap = callbacks.release;
    request.fetchRow = callbacks.fetch;
    return request;
}
