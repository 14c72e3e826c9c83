// Failures as the tool tells them: "xbm: FILE: what went wrong", and with
// the line when the failure is at one, "xbm: FILE:LINE: what went wrong".
#pragma once

#include <string>

#include "tool/platform/status.h"

// The two files of a conversion as messages name them: a path, or
// "standard input" and "standard output" for -.
struct Sides {
    std::string input;
    std::string output;

    Sides(const std::string& inputPath, const std::string& outputPath);
    const std::string& of(Side side) const { return side == Side::Output ? output : input; }
};

// The message line for a failure about the file named so (without "\n").
std::string failureText(const std::string& name, const Status& status);

// Tells a failure about one of the sides on stderr. A write to a pipe whose
// reader went away ends the tool as SIGPIPE does.
void reportFailure(const Sides& sides, const Status& status);
