// The kinds of image the tool converts, and the words and extensions that
// name them.
#pragma once

#include <string>

// Jpeg, Gif and Bmp are read only.
enum class Format { Xbm, Pbm, Png, Jpeg, Gif, Bmp };

// The kind a --from word names (xbm; pbm, pgm, ppm, pnm or pam; png; jpeg or jpg;
// gif; bmp), in any case.
bool formatOfInputWord(const std::string& word, Format* format);
// The kind a --to word names (xbm, pbm, png), in any case.
bool formatOfWord(const std::string& word, Format* format);
// By the file name's extension (.xbm, .pbm, .png, in any case).
bool formatOfName(const std::string& path, Format* format);
const char* extensionOf(Format format);
// "XBM", "PBM", "PNG", "JPEG", "GIF" or "BMP".
const char* kindOf(Format format);
