// What the tool says of a file the filter module refuses, where more than
// one test file expects it.
#pragma once

#include <string>

// A file that ends before its header is complete.
inline const std::string HEADER_CUT =
    "the file ends before its header is complete: xbm looks for the array NAME_bits and the brace that opens it, "
    "NAME being the first #define's macro name up to its last underscore [FLT_ERR_BAD_TEXT]";
