// The xbm command line: its commands, options and messages, and the exit
// status they come to.
#pragma once

#include <string>
#include <vector>

// Runs one command line (the arguments after the program's name) and returns
// its exit status: 0 on success, 1 when a file could not be read, converted
// or written (standard output included, which is flushed and checked here),
// 2 for wrong usage. Messages go to stderr.
//
// What a process does once is left to main: taking the signals
// (catchInterruptions) before it, and ending the run (endRun) after it. So
// a program of its own can run command lines one after another, in process,
// as the tool's fault sweep does.
int runCommandLine(const std::vector<std::string>& args);
