// Converting one file between XBM and PBM or PNG.
#pragma once

#include <memory>
#include <string>

#include "module.h"
#include "rows.h"

enum class Format { Xbm, Pbm, Png };

// By the file name's extension (.xbm, .pbm, .png, in any case).
bool formatOfName(const std::string& path, Format* format);
// By a word such as "png", in any case.
bool formatOfWord(const std::string& word, Format* format);
const char* extensionOf(Format format);

// Whether one of the two is XBM and the other PBM or PNG.
Status checkConvertible(Format from, Format to);

// A PBM or PNG input's rows.
Status openSource(Format format, const std::string& path, std::unique_ptr<RowSource>& source);

// Converts input to output, one of them XBM, the other PBM or PNG. The output
// appears only when the conversion succeeded; an existing file of that name
// is replaced then and stays as it was otherwise.
Status convertFile(const FilterModule& module, const std::string& input, Format from, const std::string& output,
                   Format to, RowProgress* progress);
