// One-bit images as the tool moves them: packed rows, first to last, a row at
// a time. Byte 0 holds the leftmost 8 pixels, the leftmost in its most
// significant bit; a set bit is black; the bits past the width are clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tool/formats/input.h"
#include <xbmfilter/packed_row.h>
#include "tool/platform/status.h"

// A packed row's bytes, as a size for buffers, are rowBufferBytes(width).

// a * b, or UINT64_MAX when that does not fit: sizes a header claims, which
// only need to compare with a limit.
constexpr uint64_t timesAtMost(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// Clears the bits past the last pixel of a packed row.
void clearPadding(uint8_t* row, int32_t width);

// Hands out the rows of an image, first to last.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    // Fills row (rowBufferBytes(width()) bytes) with the next row.
    virtual Status next(uint8_t* row) = 0;
    // After the last row: checks whatever the file holds after the pixels.
    virtual Status finish() = 0;
    // What a person should know that is no failure, once finished (a file
    // that holds more images than the one read); empty when there is nothing.
    virtual std::string notice() const { return {}; }
};

// Opens a reader of the kind Source (made from the input, then open()) and
// hands it out once it opened.
template <class Source>
Status openRowSource(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source) {
    auto opening = std::make_unique<Source>(std::move(input));
    Status opened = opening->open();
    if (!opened) return opened;
    source = std::move(opening);
    return Status::success();
}

// Takes the rows of an image of a size it was made for, first to last.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual Status put(const uint8_t* row) = 0;
    // After the last row: completes and closes the output.
    virtual Status finish() = 0;
};

// Told how far a conversion has come; called on the converting thread.
class RowProgress {
public:
    virtual ~RowProgress() = default;
    virtual void rowsDone(int64_t done, int64_t total) = 0;
};
