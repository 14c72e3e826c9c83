#include "tool/cli/command_line.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <xbmfilter/limits.h>
#include "tool/cli/batch.h"
#include "tool/cli/command.h"
#include "tool/formats/png_limits.h"
#include "tool/xbm/loading.h"
#include "tool/platform/standard_streams.h"

namespace {

const char* const MAIN_HELP =
    "Usage: xbm [--module PATH] COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Looks at, converts and draws X BitMap (XBM) files through the XBM filter\n"
    "module, loaded as a host toolkit loads it.\n"
    "\n"
    "Commands:\n"
    "  info FILE...              width, height, bit depth and image size of XBM files\n"
    "                            (kind and size of the other images xbm reads)\n"
    "  convert IN OUT            XBM to PBM or PNG, or PBM, PGM, PPM or PNG to XBM\n"
    "  convert --to FORMAT -o DIR FILE...\n"
    "                            many files at once, on several threads\n"
    "  show FILE                 draws an image in the terminal\n"
    "\n"
    "A FILE or IN of - is standard input, an OUT of - standard output.\n"
    "\n"
    "Options:\n"
    "  --module PATH             the filter module to load (default: the one beside xbm)\n"
    "  --help                    this help; 'xbm COMMAND --help' tells about a command\n"
    "  --version                 the tool's version\n"
    "\n"
    "Exit status: 0 on success, 1 when a file could not be read, converted or\n"
    "written, 2 for wrong usage. "
#if defined(_WIN32)
    "Ctrl-C, Ctrl-Break and closing the console end\n"
    "a run once its temporary files are gone, with STATUS_CONTROL_C_EXIT (cmd\n"
    "shows -1073741510), as they end other programs.\n"
#else
    "SIGINT, SIGTERM, SIGHUP and a closed pipe end a\n"
    "run by that signal once its temporary files are gone (a shell shows 128 + the\n"
    "signal's number: 130 for SIGINT).\n"
#endif
    ;

// The help texts name the limits by these placeholders, which stand for the
// numbers the code holds.
struct Placeholder {
    const char* name;
    uint64_t value;
};
const Placeholder LIMITS[] = {
    {"{MAX_ARRAY_NAME}", MAX_ARRAY_NAME},
    {"{MOST_NUMBER}", MOST_NUMBER},
    {"{MAX_THREADS}", MAX_THREADS},
    {"{SMALL_FILE_THREADS}", SMALL_FILE_THREADS},
    {"{SMALL_FILE_KIB}", SMALL_FILE_KIB},
    {"{PNG_SIZE_LIMIT}", PNG_SIZE_LIMIT},
    {"{LIBPNG_WIDTH_LIMIT}", LIBPNG_WIDTH_LIMIT},
    {"{LIBPNG_NARROWEST_READ_LIMIT}", LIBPNG_NARROWEST_READ_LIMIT},
    {"{WIC_SIDE_LIMIT}", WIC_SIDE_LIMIT},
    {"{MOST_HELD_MIB}", MOST_HELD_BYTES >> 20},
};

// A help text with its placeholders made numbers.
std::string withLimits(const char* text) {
    std::string result = text;
    for (const Placeholder& limit : LIMITS) {
        const std::string name = limit.name;
        for (size_t at = result.find(name); at != std::string::npos; at = result.find(name, at))
            result.replace(at, name.size(), std::to_string(limit.value));
    }
    return result;
}

// "--name", or "-" and an ASCII letter.
bool startsOption(const std::string& arg) {
    const char c = arg[1];
    return c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const OptionRule* ruleNamed(const std::vector<OptionRule>& rules, const std::string& longName) {
    for (const OptionRule& rule : rules)
        if (longName == rule.longName) return &rule;
    return nullptr;
}

const OptionRule* ruleNamed(const std::vector<OptionRule>& rules, char shortName) {
    for (const OptionRule& rule : rules)
        if (shortName == rule.shortName) return &rule;
    return nullptr;
}

// An option's value: the one it came with, else the next argument.
bool takeValue(const OptionRule& rule, const std::vector<std::string>& args, size_t& i, bool hasValue,
               std::string& value, std::string& error) {
    if (hasValue || !rule.takesValue) {
        if (hasValue && !rule.takesValue) error = "option --" + std::string(rule.longName) + " takes no value";
        return error.empty();
    }
    if (i + 1 == args.size()) {
        error = "option --" + std::string(rule.longName) + " needs a value";
        return false;
    }
    value = args[++i];
    return true;
}

// "--name", "--name=value" or "--name value".
bool parseLong(const std::vector<std::string>& args, size_t& i, const std::vector<OptionRule>& rules,
               Arguments& parsed, std::string& error) {
    const std::string& arg = args[i];
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals - 2);
    const OptionRule* rule = ruleNamed(rules, name);
    if (rule == nullptr) {
        error = "unknown option --" + name;
        return false;
    }
    std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
    if (!takeValue(*rule, args, i, equals != std::string::npos, value, error)) return false;
    parsed.options.emplace_back(rule->longName, value);
    return true;
}

// "-x", "-xvalue" or "-x value", and flags together: "-iw 20" is "-i -w 20".
bool parseShort(const std::vector<std::string>& args, size_t& i, const std::vector<OptionRule>& rules,
                Arguments& parsed, std::string& error) {
    const std::string arg = args[i];
    for (size_t at = 1; at < arg.size(); ++at) {
        const OptionRule* rule = ruleNamed(rules, arg[at]);
        if (rule == nullptr) {
            error = "unknown option -" + arg.substr(at, 1);
            if (arg.size() > 2) error += " (a file whose name begins with - goes after --, or as ./" + arg + ")";
            return false;
        }
        std::string value;
        if (!rule->takesValue) {
            parsed.options.emplace_back(rule->longName, value);
            continue;
        }
        const bool hasValue = at + 1 < arg.size();
        if (hasValue) value = arg.substr(at + 1);
        if (!takeValue(*rule, args, i, hasValue, value, error)) return false;
        parsed.options.emplace_back(rule->longName, value);
        return true;
    }
    return true;
}

// Splits args into options and operands; "--" ends the options.
bool parseArguments(const std::vector<std::string>& args, const std::vector<OptionRule>& rules, Arguments& parsed,
                    std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-" is standard input or output, and "-.pbm" a file.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || !startsOption(arg)) {
            parsed.operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else if (!(arg[1] == '-' ? parseLong : parseShort)(args, i, rules, parsed, error)) {
            return false;
        }
    }
    return true;
}

const std::vector<const Command*>& commands() {
    static const std::vector<const Command*> all = {&infoCommand(), &convertCommand(), &showCommand()};
    return all;
}

const Command* commandNamed(const std::string& name) {
    for (const Command* command : commands())
        if (name == command->name) return command;
    return nullptr;
}

// Takes --module PATH out of args, wherever it stands before "--"; false
// when it has no path.
bool takeModulePath(std::vector<std::string>& args, std::string& path) {
    for (size_t i = 0; i < args.size() && args[i] != "--";) {
        if (args[i] == "--module") {
            if (i + 1 == args.size()) return false;
            path = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        } else if (args[i].rfind("--module=", 0) == 0) {
            path = args[i].substr(9);
            args.erase(args.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    return true;
}

// A help text longer than the stream's buffer is partly written before the
// end: a failure then keeps its reason for the end to tell.
void printHelp(const char* help) {
    fputs(withLimits(help).c_str(), stdout);
    standardOutputFails();
}

int run(std::vector<std::string> args) {
    std::string modulePath;
    if (!takeModulePath(args, modulePath)) return usageFailure(nullptr, "option --module needs a path");
    if (args.empty()) return usageFailure(nullptr, "no command given");
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        const Command* about = args.size() > 1 ? commandNamed(args[1]) : nullptr;
        if (args.size() > 1 && about == nullptr) return usageFailure(nullptr, "unknown command " + args[1]);
        printHelp(about != nullptr ? about->help : MAIN_HELP);
        return EXIT_OK;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        printf("xbm %s\n", XBM_VERSION);
        return EXIT_OK;
    }
    const Command* command = commandNamed(args[0]);
    if (command == nullptr) return usageFailure(nullptr, "unknown command " + args[0]);

    Arguments parsed;
    std::string error;
    if (!parseArguments(std::vector<std::string>(args.begin() + 1, args.end()), command->options, parsed, error))
        return usageFailure(command->name, error);
    if (parsed.help) {
        printHelp(command->help);
        return EXIT_OK;
    }
    error = command->checkOperands(parsed);
    if (!error.empty()) return usageFailure(command->name, error);

    const std::unique_ptr<FilterModule> module = loadFilterModule(modulePath);
    if (module == nullptr) return EXIT_FAILED;
    return command->run(*module, parsed);
}

// What nothing else caught (memory running out, say) ends the run here.
int runGuarded(std::vector<std::string> args) {
    try {
        return run(std::move(args));
    } catch (const std::exception& failure) {
        fprintf(stderr, "xbm: %s\n", failure.what());
        return EXIT_FAILED;
    }
}

}  // namespace

int usageFailure(const char* command, const std::string& message) {
    fprintf(stderr, "xbm: %s\n", message.c_str());
    if (command != nullptr)
        fprintf(stderr, "Try 'xbm %s --help'.\n", command);
    else
        fputs("Try 'xbm --help'.\n", stderr);
    return EXIT_USAGE;
}

bool parsePositive(const std::string& text, int* value) {
    if (text.empty() || text.size() > std::to_string(MOST_NUMBER).size() ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::atoi(text.c_str());
    return *value > 0;
}

int runCommandLine(const std::vector<std::string>& args) {
    startStandardOutput();
    return checkStandardOutput(runGuarded(args));
}
