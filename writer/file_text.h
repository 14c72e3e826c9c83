// The text the writer makes. Its format and the size of the file it makes
// stand in <xbmfilter/limits.h>, one place for both, so that what predicts a
// file's size (a host's "too large for XBM") cannot drift from what
// writeHeader and encodeRow write.
#pragma once

#include <cstdint>

#include <xbmfilter/limits.h>

// The header writer and the row encoder gather their text in a buffer of
// this many bytes.
constexpr int32_t TEXT_BUFFER_SIZE = 1024;
