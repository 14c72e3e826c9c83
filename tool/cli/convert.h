// xbm convert (convertCommand, command.h) and converting one file: XBM to
// PBM or PNG, or PBM, PGM, PPM or PNG to XBM.
#pragma once

#include <string>

#include "host/loader.h"
#include "tool/cli/command.h"
#include "tool/formats/input.h"
#include "tool/formats/kinds.h"
#include "tool/formats/rows.h"
#include "tool/picture/steps.h"
#include "tool/platform/system.h"

class OutputGroups;

struct Conversion {
    std::string input;          // a path, or "-" for standard input
    bool fromGiven = false;     // whether from says what the input holds, whatever its content says
    Format from = Format::Xbm;
    std::string output;         // a path, or "-" for standard output
    Format to = Format::Xbm;
    std::string arrayName;      // an XBM output's, or empty for the one its name gives (array_names.h)
    bool namePrefix = false;    // arrayName is a batch's prefix: NAME_ before each file's own name
    PictureSteps steps;         // how a picture becomes the XBM output's bits
    std::string stepOption;     // the first option of the steps given, with its value, for messages
    std::string mask;           // where the picture's opacity goes as a second XBM file, or empty
    OutputGroups* groups = nullptr;  // a batch's: the output is put in place with its group, later
    // A batch's folder, held, and the output's name in it (output then names it in messages).
    const sys::Held* outputFolder = nullptr;
    std::string outputName;
};

// The options a single conversion and a batch share (--from, --to, --name,
// and those that prepare a picture) into conversion; what is wrong with
// them, or empty.
std::string conversionOptions(const Arguments& args, Conversion& conversion);
// What is wrong with the sides a conversion was given, or empty.
std::string checkSides(const Conversion& conversion);

// Tells about temporary folders that killed runs left where the output goes.
void noteLeftovers(const std::string& folder);

// Converts as asked; one side must be XBM. The output appears only when the
// conversion succeeded (output.h). A failure's side says which file it is
// about, and details tell more of it. notice gets what a person should know
// that is no failure.
struct FailureDetails {
    bool aboutMask = false;     // a failure on the output's side is about the mask
    bool stepsRefused = false;  // the picture's steps do not fit it (a crop outside it): wrong usage
};
Status convertFile(const FilterModule& module, const Conversion& conversion, RowProgress* progress,
                   std::string* notice, FailureDetails* details = nullptr);
