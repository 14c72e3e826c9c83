// The names of the arrays of the XBM files the tool makes.
#pragma once

#include <string>

// The array name for an output file name, as other converters choose it:
// the base name without its extension, every character other than an ASCII
// letter, digit or underscore made "_", and "_" put before a leading digit.
// logo.xbm gives logo, "my pic.xbm" my_pic, 9lives.xbm _9lives. A name that
// leaves nothing gives "image".
std::string arrayNameFor(const std::string& fileName);

// Whether name is a C identifier: a letter or underscore, then letters,
// digits and underscores.
bool isArrayName(const std::string& name);
