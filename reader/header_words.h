// The words the header scanner looks for in an XBM header's text.
#pragma once

// The bits declaration is the first line after the first definition that
// holds the array name followed by this suffix.
constexpr char BITS_SUFFIX[] = "_bits";

// The C type words in front of the array name that give the elements' size:
// the first found of these, or the header is refused as FLT_ERR_FORMAT.
constexpr char SHORT_ELEMENTS_WORD[] = "short";  // 16-bit elements
constexpr char CHAR_ELEMENTS_WORD[] = "char";    // 8-bit elements
