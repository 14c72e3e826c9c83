// Converting one file: XBM to PBM or PNG, or PBM, PGM, PPM or PNG to XBM.
#pragma once

#include <memory>
#include <string>

#include "tool/input.h"
#include "host/loader.h"
#include "tool/rows.h"

class OutputGroups;

struct Conversion {
    std::string input;          // a path, or "-" for standard input
    bool fromGiven = false;     // whether from says what the input holds, whatever its content says
    Format from = Format::Xbm;
    std::string output;         // a path, or "-" for standard output
    Format to = Format::Xbm;
    std::string arrayName;      // an XBM output's, or empty for the one its name gives (arrays.h)
    OutputGroups* groups = nullptr;  // a batch's: the output is put in place with its group, later
};

// A sink whose failures are about the output it writes.
class NamedSink : public RowSink {
public:
    NamedSink(RowSink& sink, std::string name) : sink_(sink), name_(std::move(name)) {}
    Status put(const uint8_t* row) override { return sink_.put(row).about(name_); }
    Status finish() override { return sink_.finish().about(name_); }

private:
    RowSink& sink_;
    std::string name_;
};

// The input's format: from, when given, else what its content says; a
// foreign format is a failure about the input.
Status formatOf(Input& input, bool fromGiven, Format from, Format* format, std::string* kind);

// A PBM, PGM, PPM or PNG input's rows.
Status openSource(Format format, std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source);

// Converts as asked; one side must be XBM. The output appears only when the
// conversion succeeded (output.h). A failure's subject says which file it is
// about. notice gets what a person should know that is no failure.
Status convertFile(const FilterModule& module, const Conversion& conversion, RowProgress* progress,
                   std::string* notice);
