// What a command of the xbm tool is to the command line: its name, its help
// text, its options, the operands it takes, and its body. Each command is in
// a file of its own (info.cpp, convert.cpp with batch.cpp, show.cpp); the
// command line (command_line.cpp) parses the arguments by the command's
// options and runs it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/loader.h"
#include "tool/platform/status.h"

// The command line of one command: options and the operands around them.
struct Arguments {
    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> options;  // long name, value ("" for a flag)
    bool help = false;

    // The last value given for the option, or null when it was not given.
    const std::string* value(const char* name) const {
        const std::string* found = nullptr;
        for (const auto& option : options)
            if (option.first == name) found = &option.second;
        return found;
    }
    bool flag(const char* name) const { return value(name) != nullptr; }
};

struct OptionRule {
    const char* longName;
    char shortName;  // 0 for none
    bool takesValue;
};

struct Command {
    const char* name;
    const char* help;
    std::vector<OptionRule> options;
    // What is wrong with the operands (and options that go with them), to be
    // told before the module is loaded; empty when nothing is.
    std::string (*checkOperands)(const Arguments& args);
    int (*run)(const FilterModule& module, const Arguments& args);
};

const Command& infoCommand();
const Command& convertCommand();
const Command& showCommand();

// Tells of wrong usage of a command (null: of the tool) on stderr, and how
// to get help; returns EXIT_USAGE.
int usageFailure(const char* command, const std::string& message);

// The largest number an option takes.
constexpr int MOST_NUMBER = 999999999;

// A whole number from 1 up to MOST_NUMBER, written in decimal digits only.
bool parsePositive(const std::string& text, int* value);
