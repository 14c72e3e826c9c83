// Converting many files at once, each on one of a number of threads. Every
// conversion builds its own requests, bitmaps and files; the filter module
// keeps no state between calls, so calls on different threads do not meet.
#pragma once

#include <string>
#include <vector>

#include "tool/cli/command.h"
#include "tool/cli/convert.h"

struct BatchOptions {
    Conversion conversion;  // its from, to and array name hold for every file
    std::string folder;     // where the outputs go, named after their inputs
    int threads = 1;
    bool threadsGiven = true;  // else threads is the processors, and small files take fewer
};

// Converts every input; a file that fails is reported and does not stop the
// others. Draws a progress bar on stderr when that is a terminal, and ends
// with a summary. The exit status: 0 when every file was converted, else 1.
int convertBatch(const FilterModule& module, const std::vector<std::string>& inputs, const BatchOptions& options);

// xbm convert --to FORMAT -o DIR [-j N] FILE...: the batch's options, then
// convertBatch.
int runBatch(const FilterModule& module, const Arguments& args);
