// xbm: the stand-in host toolkit as a command-line tool. It loads the XBM
// filter module as a host does and uses it to look at, convert and draw XBM
// files. The command line itself is in command_line.cpp.

#include <string>
#include <vector>

#include "tool/cli/command_line.h"
#include "tool/platform/interrupt.h"
#include "tool/platform/standard_streams.h"
#include "tool/platform/system.h"

int main(int argc, char** argv) {
    occupyStandardDescriptors();
    catchInterruptions();
    sys::useBinaryMode(stdin);
    sys::useBinaryMode(stdout);
    sys::useBinaryMode(stderr);  // messages end lines as the output does
    endRun(runCommandLine(std::vector<std::string>(argv + 1, argv + argc)));
}
