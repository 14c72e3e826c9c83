// xbm show (showCommand, command.h), and drawing a one-bit image in a
// terminal with Unicode half blocks: each character stands for two pixel
// rows, upper half "▀", lower half "▄", both "█", neither a blank. An image
// wider than the columns at hand is scaled down by a whole factor, the same
// across and down.
#pragma once

#include <cstdio>
#include <memory>

#include "tool/cli/command.h"
#include "tool/formats/rows.h"

struct ShowOptions {
    int32_t columns = 80;  // at most this many characters a line
    bool invert = false;   // draw the white pixels instead of the black ones
};

// A sink that draws the rows it is given on out as they come, holding only
// the counts of the current line of characters.
std::unique_ptr<RowSink> makeShowSink(int32_t width, int32_t height, const ShowOptions& options, FILE* out);
