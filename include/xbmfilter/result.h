// Result codes of every operation of the module. 1 is success; each failure
// has its own negative value. A host callback's result other than 1 passes
// through unchanged, so a caller may see values outside this list.
#pragma once

#include <cstdint>

enum FltResult : int32_t {
    FLT_SUCCESS = 1,
    FLT_ERR_NO_MEMORY = -1,
    FLT_ERR_NO_BUFFER = -3,
    FLT_ERR_SEEK = -4,
    FLT_ERR_WRITE = -5,
    FLT_ERR_READ = -7,
    FLT_ERR_NO_FILE_NAME = -8,
    FLT_ERR_FORMAT = -9,
    FLT_ERR_OPEN = -10,
    FLT_ERR_NULL_REQUEST = -13,
    FLT_ERR_BITS_PER_PIXEL = -27,
    FLT_ERR_BAD_BUFFER = -34,
    FLT_ERR_BAD_TEXT = -37,
};

// The code's name, or null for a value that is not one of the codes above.
constexpr const char* fltResultName(int32_t code) {
    switch (code) {
    case FLT_SUCCESS: return "FLT_SUCCESS";
    case FLT_ERR_NO_MEMORY: return "FLT_ERR_NO_MEMORY";
    case FLT_ERR_NO_BUFFER: return "FLT_ERR_NO_BUFFER";
    case FLT_ERR_SEEK: return "FLT_ERR_SEEK";
    case FLT_ERR_WRITE: return "FLT_ERR_WRITE";
    case FLT_ERR_READ: return "FLT_ERR_READ";
    case FLT_ERR_NO_FILE_NAME: return "FLT_ERR_NO_FILE_NAME";
    case FLT_ERR_FORMAT: return "FLT_ERR_FORMAT";
    case FLT_ERR_OPEN: return "FLT_ERR_OPEN";
    case FLT_ERR_NULL_REQUEST: return "FLT_ERR_NULL_REQUEST";
    case FLT_ERR_BITS_PER_PIXEL: return "FLT_ERR_BITS_PER_PIXEL";
    case FLT_ERR_BAD_BUFFER: return "FLT_ERR_BAD_BUFFER";
    case FLT_ERR_BAD_TEXT: return "FLT_ERR_BAD_TEXT";
    }
    return nullptr;
}

// What the code means, in plain words, for people who read a host's messages.
constexpr const char* fltResultMessage(int32_t code) {
    switch (code) {
    case FLT_SUCCESS: return "success";
    case FLT_ERR_NO_MEMORY: return "out of memory";
    case FLT_ERR_NO_BUFFER: return "no memory for a text buffer, or the file name is too long for an array name";
    case FLT_ERR_SEEK: return "cannot move within the file";
    case FLT_ERR_WRITE: return "cannot write the file (disk full?)";
    case FLT_ERR_READ: return "cannot read the file";
    case FLT_ERR_NO_FILE_NAME: return "no file name given";
    case FLT_ERR_FORMAT: return "not an XBM file, or its header is incomplete";
    case FLT_ERR_OPEN: return "cannot open or create the file";
    case FLT_ERR_NULL_REQUEST: return "no request given";
    case FLT_ERR_BITS_PER_PIXEL: return "only 1-bit images can be saved as XBM";
    case FLT_ERR_BAD_BUFFER: return "the image width does not match the file";
    case FLT_ERR_BAD_TEXT: return "the file holds bytes that are not text, or ends before its header or image is complete";
    }
    return "stopped by the host";
}
