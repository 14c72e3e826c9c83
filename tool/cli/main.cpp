// xbm: the stand-in host toolkit as a command-line tool. It loads the XBM
// filter module as a host does and uses it to look at, convert and draw XBM
// files. The command line itself is in command_line.cpp.

#include <string>
#include <vector>

#include "tool/cli/command_line.h"
#include "tool/platform/interrupt.h"
#include "tool/platform/standard_streams.h"
#include "tool/platform/system.h"

#if defined(_WIN32)
// Windows leaves wildcards to the program: mingw-w64's C run-time expands
// them in argv when asked by this (cmd and PowerShell pass *.xbm as it is).
// A pattern that matches nothing stays as it was given.
int _dowildcard = -1;
#endif

int main(int argc, char** argv) {
    occupyStandardDescriptors();
    catchInterruptions();
    sys::useBinaryMode(stdin);
    sys::useBinaryMode(stdout);
    sys::useBinaryMode(stderr);  // messages end lines as the output does
    // Names are UTF-8 (on Windows by xbm.exe's manifest): a console shows
    // them so, instead of taking the bytes in its OEM code page.
    sys::showUtf8On(stderr);
    sys::showUtf8On(stdout);
    endRun(runCommandLine(std::vector<std::string>(argv + 1, argv + argc)));
}
