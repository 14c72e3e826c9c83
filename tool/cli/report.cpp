#include "tool/cli/report.h"

#include <cstdio>

#include "tool/platform/files.h"
#include "tool/platform/interrupt.h"
#include "tool/platform/standard_streams.h"

Sides::Sides(const std::string& inputPath, const std::string& outputPath)
    : input(inputPath == "-" ? STANDARD_INPUT : inputPath), output(outputPath == "-" ? STANDARD_OUTPUT : outputPath) {}

std::string failureText(const std::string& name, const Status& status) {
    const std::string at = status.line > 0 ? ":" + std::to_string(status.line) : "";
    return "xbm: " + shownText(name) + at + ": " + shownText(status.message);
}

void reportFailure(const Sides& sides, const Status& status) {
    if (interruptionBegun()) return;
    if (readerWentAway(status.error)) endForClosedPipe();
    const std::string& about = sides.of(status.side);
    if (about == STANDARD_OUTPUT) standardOutputReported();
    fprintf(stderr, "%s\n", failureText(about, status).c_str());
}
