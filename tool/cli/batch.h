// Converting many files at once, each on one of a number of threads. Every
// conversion builds its own requests, bitmaps and files; the filter module
// keeps no state between calls, so calls on different threads do not meet.
#pragma once

#include <string>
#include <vector>

#include "tool/cli/command.h"
#include "tool/cli/convert.h"

// More threads than this gain nothing: the conversions share the disk and
// the imaging kernel.
constexpr int MAX_THREADS = 64;

// Small files (on average) are converted on this many threads at the most
// unless -j says otherwise: their time goes on system calls, which take
// turns at the process's one descriptor table, so that more threads only
// wait for one another. Measured on 15 processors: 300 icons of 2.5 KB took
// 8.2 ms on 4 threads, 9.7 ms on 15 (13.9 ms on one), 10,000 of them 165 ms
// on 4, 311 ms on 15 (380 ms on one). A larger file's time goes on decoding
// and encoding, which every processor helps with.
constexpr int SMALL_FILE_THREADS = 4;
constexpr int SMALL_FILE_KIB = 64;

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
