// The module's record of one XBM file's header, shared by the reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include <xbmfilter/limits.h>
#include <xbmfilter/packed_row.h>

// The size of the pixel array's elements, as the bits declaration names it.
// A header holds one of these two; the decoder takes any other value for
// 8-bit elements.
enum XbmElementType : uint8_t {
    XBM_ELEMENTS_16_BIT = 0,  // "short" elements
    XBM_ELEMENTS_8_BIT = 1,   // "char" elements
};

// The header scanner fills width, height, elementType and dataOffset, which
// the decoder and the load driver read; the save driver fills name, width,
// height and invert, which the header writer and the row encoder read. The
// fields the other side does not use stay 0 (name null).
struct XbmHeader {
    const char* name;            // array name; null after a scan (its copy is released)
    int32_t width;               // pixels
    int32_t height;              // rows
    XbmElementType elementType;  // XBM_ELEMENTS_16_BIT, or any other value for 8-bit
    int32_t dataOffset;          // file offset of the byte just after the array's "{"
    uint32_t invert;             // nonzero: the writer complements every element
};
