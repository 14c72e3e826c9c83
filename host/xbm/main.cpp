// xbm: the stand-in host toolkit as a command-line tool. It loads the XBM
// filter module as a host does and uses it to look at, convert and draw XBM
// files.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "convert.h"
#include "filter.h"
#include "files.h"
#include "output.h"
#include "show.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Printed with fputs, so it is no format string. Nothing ties this text to the table in commands()
// or to the exit codes above; a change to either has to be repeated here.
const char* const MAIN_HELP =
    "Usage: xbm [--module PATH] COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Looks at, converts and draws X BitMap (XBM) files through the XBM filter\n"
    "module, loaded as a host toolkit loads it.\n"
    "\n"
    "Commands:\n"
    "  info FILE...              width, height, bit depth and image size of XBM files\n"
    "  convert IN OUT            XBM to PBM or PNG, or PBM or PNG to XBM, by the extensions\n"
    "  convert --to FORMAT -o DIR FILE...\n"
    "                            many files at once, on several threads\n"
    "  show FILE                 draws an image in the terminal\n"
    "\n"
    "Options:\n"
    "  --module PATH             the filter module to load (default: the one beside xbm)\n"
    "  --help                    this help; 'xbm COMMAND --help' tells about a command\n"
    "  --version                 the tool's version\n"
    "\n"
    "Exit status: 0 on success, 1 when a file could not be read or converted, 2 for\n"
    "wrong usage.\n";

const char* const INFO_HELP =
    "Usage: xbm info [--json] FILE...\n"
    "\n"
    "Prints, one line a file, what the filter module reports about each XBM file:\n"
    "width and height in pixels, bits per pixel, and the image size in bytes (rows\n"
    "padded to 4 bytes).\n"
    "\n"
    "  --json    one JSON object a line instead, with the fields file, width,\n"
    "            height, bitsPerPixel and imageSize, or file, error and result\n"
    "            (the module's result code, when it gave one) for a file that\n"
    "            could not be read\n";

const char* const CONVERT_HELP =
    "Usage: xbm convert IN OUT\n"
    "       xbm convert --to FORMAT -o DIR [-j N] FILE...\n"
    "\n"
    "Converts XBM to PBM (raw P4) or PNG (1-bit grayscale), and PBM (P1 or P4) or\n"
    "PNG (any colour type, bit depth, palette or transparency) to XBM, by the\n"
    "files' extensions: .xbm, .pbm, .png. A pixel turns black when its luminance,\n"
    "composited on white, is below half. Rows stream: memory does not grow with\n"
    "the image's height. The output appears only once it is complete; a failed\n"
    "conversion leaves an existing file of that name as it was.\n"
    "\n"
    "  --to FORMAT, -t FORMAT   convert every FILE to xbm, pbm or png\n"
    "  --output DIR, -o DIR     write the results there, named after the inputs\n"
    "                           (the folder is made if it does not exist)\n"
    "  --jobs N, -j N           convert on N threads (default: one a core; 64 at\n"
    "                           the most)\n"
    "\n"
    "With several files, a file that fails is reported and the others go on;\n"
    "on a terminal a progress bar on stderr tells the files and bytes done, the\n"
    "rate and the time left, and a summary follows at the end.\n";

const char* const SHOW_HELP =
    "Usage: xbm show [--width COLUMNS] [--invert] FILE\n"
    "\n"
    "Draws an XBM (or PBM or PNG) image in the terminal with Unicode half blocks,\n"
    "two pixel rows a character. An image wider than the terminal is scaled down\n"
    "to fit.\n"
    "\n"
    "  --width COLUMNS, -w COLUMNS   at most COLUMNS characters a line (default:\n"
    "                                the terminal's width, else $COLUMNS, else 80)\n"
    "  --invert, -i                  draw the white pixels instead of the black ones\n"
    "                                (for light text on a dark background)\n";

// Thrown for a wrong command line and caught in main, which prints the message and exits with
// EXIT_USAGE. A null command points the user to the general help, otherwise to that command's. The
// pointer must outlive the unwinding, which holds for the string literals used here.
struct UsageError {
    std::string message;
    const char* command;
};

// The command line of one command: options and the operands around them.
struct Arguments {
    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> options;  // long name, value ("" for a flag)
    bool help = false;

    // When an option is repeated the last one wins, as the loop runs on after a match. Null means
    // the option was not given, whereas a given flag yields a pointer to an empty string; flag()
    // depends on that difference. The pointer leads into options and is good only while that
    // vector is unchanged.
    const std::string* value(const char* name) const {
        const std::string* found = nullptr;
        for (const auto& option : options)
            if (option.first == name) found = &option.second;
        return found;
    }
    bool flag(const char* name) const { return value(name) != nullptr; }
};

// Arguments stores an option under its longName whichever form was typed, so lookups use the long
// name. A shortName of 0 means there is no short form: it matches no typed character.
struct OptionRule {
    const char* longName;
    char shortName;
    bool takesValue;
};

// Splits args into options and operands; "--" ends the options. Options
// take their value as "--name=value", "--name value", "-xvalue" or "-x value".
bool parseArguments(const std::vector<std::string>& args, const std::vector<OptionRule>& rules, Arguments& parsed,
                    std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is an operand, not an option. Operands and options may be mixed freely until
        // "--", after which even "-x" is an operand.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Parsing goes on after a help request, so a bad option elsewhere on the line is still
        // reported as an error instead of the help being shown.
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        const bool isLong = arg[1] == '-';
        // For "--width=40" the '=' is at 7, so 5 characters from 2 give "width". Without '=' the
        // count becomes huge and substr stops at the end of the string. A short option is the one
        // letter after the dash.
        const std::string name = isLong ? arg.substr(2, arg.find('=') - 2) : arg.substr(1, 1);
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : rules)
            if (isLong ? name == candidate.longName : name[0] == candidate.shortName) rule = &candidate;
        if (rule == nullptr) {
            error = "unknown option " + (isLong ? "--" + name : arg.substr(0, 2));
            return false;
        }
        std::string value;
        bool hasValue = false;
        // Only the first '=' splits, so "--output=a=b" has the value "a=b". In the short form
        // everything after the letter is the value, an '=' included: "-w=5" yields "=5". Flags
        // cannot be bundled, since "-ix" reads as -i with the value "x" and is refused.
        if (isLong && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            hasValue = true;
        } else if (!isLong && arg.size() > 2) {
            value = arg.substr(2);
            hasValue = true;
        }
        if (rule->takesValue && !hasValue) {
            if (i + 1 == args.size()) {
                error = "option --" + std::string(rule->longName) + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, even if it begins with a dash, and the
            // increment keeps the loop from reading it again.
            value = args[++i];
        } else if (!rule->takesValue && hasValue) {
            error = "option --" + std::string(rule->longName) + " takes no value";
            return false;
        }
        parsed.options.emplace_back(rule->longName, value);
    }
    return true;
}

bool parsePositive(const std::string& text, int* value) {
    // Nine digits at the most keep the number within an int (999999999), so atoi cannot overflow.
    // Signs and spaces are refused as non-digits. "0" passes this line and fails at the end, by
    // then already stored in *value, so callers must not use the value after false.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::atoi(text.c_str());
    return *value > 0;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void reportFailure(const std::string& file, const Status& status) {
    fprintf(stderr, "xbm: %s: %s\n", file.c_str(), status.message.c_str());
}

// The module's result code name inside a message, if there is one.
std::string resultNameIn(const std::string& message) {
    // The code stands in brackets at the very end. In "bad header [FLT_E]" the match is at 10 and
    // the size is 18, so 18 - 10 - 3 = 5 characters from 12 give "FLT_E". The three left out are
    // the space and the two brackets.
    const size_t open = message.rfind(" [FLT_");
    if (open == std::string::npos || message.back() != ']') return "";
    return message.substr(open + 2, message.size() - open - 3);
}

int runInfo(const FilterModule& module, const Arguments& args) {
    const bool json = args.flag("json");
    // One failure makes the whole run return EXIT_FAILED, and later successes do not reset it; the
    // remaining files are still looked at.
    int status = EXIT_OK;
    for (const std::string& file : args.operands) {
        int64_t size;
        XbmInfo info;
        Status result = checkInputFile(file, &size);
        if (result) result = queryXbm(module, file, info);
        if (!result) {
            status = EXIT_FAILED;
            reportFailure(file, result);
            // A failed file is reported on stderr in both modes. With --json it also gets an
            // object on stdout, so a script reading that stream finds one line for each file.
            if (json) {
                const std::string code = resultNameIn(result.message);
                printf("{\"file\":%s,\"error\":%s%s}\n", jsonString(file).c_str(), jsonString(result.message).c_str(),
                       code.empty() ? "" : (",\"result\":" + jsonString(code)).c_str());
            }
            continue;
        }
        if (json)
            printf("{\"file\":%s,\"width\":%d,\"height\":%d,\"bitsPerPixel\":%d,\"imageSize\":%u}\n",
                   jsonString(file).c_str(), info.width, info.height, info.bitsPerPixel, info.imageSize);
        else
            printf("%s: %d x %d pixels, %d bit%s per pixel, image size %u bytes\n", file.c_str(), info.width,
                   info.height, info.bitsPerPixel, info.bitsPerPixel == 1 ? "" : "s", info.imageSize);
    }
    return status;
}

// Counts on checkOperands having run: in the batch form both --to and --output are present, so
// their values can be dereferenced, and otherwise there are exactly two operands.
int runConvert(const FilterModule& module, const Arguments& args) {
    if (args.flag("to") || args.flag("output")) {
        BatchOptions options;
        if (!formatOfWord(*args.value("to"), &options.to)) throw UsageError{"--to takes xbm, pbm or png", "convert"};
        // Trailing slashes go, so "out//" becomes "out", but a lone "/" stays the root folder. An
        // empty value, as from "--output=", is refused below.
        options.folder = *args.value("output");
        while (options.folder.size() > 1 && options.folder.back() == '/') options.folder.pop_back();
        if (options.folder.empty()) throw UsageError{"--output needs a folder", "convert"};
        // hardware_concurrency may return 0 when the number is unknown, hence the fallback to one
        // thread. A given --jobs then overwrites this default.
        const unsigned cores = std::thread::hardware_concurrency();
        options.threads = cores > 0 ? static_cast<int>(cores) : 1;
        if (args.flag("jobs") && !parsePositive(*args.value("jobs"), &options.threads))
            throw UsageError{"--jobs takes a number of threads, 1 or more", "convert"};
        return convertBatch(module, args.operands, options);
    }
    const std::string& in = args.operands[0];
    const std::string& out = args.operands[1];
    Format from, to;
    if (!formatOfName(in, &from))
        throw UsageError{"cannot tell the kind of " + in + " from its name (use .xbm, .pbm or .png)", "convert"};
    if (!formatOfName(out, &to))
        throw UsageError{"cannot tell the kind of " + out + " from its name (use .xbm, .pbm or .png)", "convert"};
    // convertFile makes the same check, but finding it here makes it wrong usage, with exit status
    // 2 and a hint at the help, rather than a failed conversion with status 1.
    if ((from == Format::Xbm) == (to == Format::Xbm))
        throw UsageError{"one of the two files must be XBM, the other PBM or PNG", "convert"};
    Status result = convertFile(module, in, from, out, to, nullptr);
    if (result) return EXIT_OK;
    reportFailure(in, result);
    return EXIT_FAILED;
}

// Draws through one kind of sink whatever the input. For XBM the module delivers the rows to it by
// way of loadXbm; for PBM and PNG the loop here fetches each row from a source and passes it on.
Status drawImage(const FilterModule& module, const std::string& file, const ShowOptions& options) {
    int64_t size;
    Status readable = checkInputFile(file, &size);
    if (!readable) return readable;
    Format format = Format::Xbm;
    // A name with an unknown extension or none is tried as XBM, unlike in convert, where it is a
    // usage error.
    if (!formatOfName(file, &format) || format == Format::Xbm) {
        XbmInfo info;
        Status queried = queryXbm(module, file, info);
        if (!queried) return queried;
        std::unique_ptr<RowSink> sink = makeShowSink(info.width, info.height, options, stdout);
        return loadXbm(module, file, info, *sink, nullptr);
    }
    std::unique_ptr<RowSource> source;
    Status opened = openSource(format, file, source);
    if (!opened) return opened;
    std::unique_ptr<RowSink> sink = makeShowSink(source->width(), source->height(), options, stdout);
    // One buffer serves all rows, each overwriting the one before, so memory does not grow with
    // the height.
    std::vector<uint8_t> row(rowBufferBytes(source->width()));
    for (int32_t y = 0; y < source->height(); ++y) {
        Status step = source->next(row.data());
        if (step) step = sink->put(row.data());
        if (!step) return step;
    }
    // The source is finished before the sink, so an error it reports at its end makes the command
    // fail even though all the rows were read.
    Status finished = source->finish();
    if (!finished) return finished;
    return sink->finish();
}

int runShow(const FilterModule& module, const Arguments& args) {
    ShowOptions options;
    // The terminal's width is set first as the default, and --width replaces it.
    options.columns = terminalColumns();
    options.invert = args.flag("invert");
    if (args.flag("width") && !parsePositive(*args.value("width"), &options.columns))
        throw UsageError{"--width takes a number of columns, 1 or more", "show"};
    Status result = drawImage(module, args.operands[0], options);
    if (result) return EXIT_OK;
    // The part of the picture already drawn may still sit in stdout's buffer; flushing it first
    // keeps the message on stderr from appearing above it.
    fflush(stdout);
    reportFailure(args.operands[0], result);
    return EXIT_FAILED;
}

// One row of the command table. run() parses with options, checks the operand counts through
// checkOperands and only then calls the handler, which may therefore rely on them.
struct Command {
    const char* name;
    const char* help;
    std::vector<OptionRule> options;
    size_t minOperands;
    size_t maxOperands;  // 0: any number
    int (*run)(const FilterModule&, const Arguments&);
};

const std::vector<Command>& commands() {
    // Built on the first call and kept until the process ends, so the pointers run() takes into it
    // stay valid. For convert the operand limits are not consulted, as checkOperands counts its
    // operands by form. A new command needs its row here and its line in MAIN_HELP.
    static const std::vector<Command> all = {
        {"info", INFO_HELP, {{"json", 0, false}}, 1, 0, runInfo},
        {"convert", CONVERT_HELP, {{"to", 't', true}, {"output", 'o', true}, {"jobs", 'j', true}}, 1, 0, runConvert},
        {"show", SHOW_HELP, {{"width", 'w', true}, {"invert", 'i', false}}, 1, 1, runShow},
    };
    return all;
}

void checkOperands(const Command& command, const Arguments& args) {
    const size_t count = args.operands.size();
    // Either of --to and --output selects the batch form, which then needs both and at least one
    // file. The plain form takes exactly two operands and no --jobs. The return keeps convert away
    // from the general limits below.
    if (std::strcmp(command.name, "convert") == 0) {
        const bool batch = args.flag("to") || args.flag("output");
        if (batch && !(args.flag("to") && args.flag("output")))
            throw UsageError{"converting many files needs both --to FORMAT and -o DIR", "convert"};
        if (!batch && args.flag("jobs")) throw UsageError{"-j goes with --to FORMAT and -o DIR", "convert"};
        if (batch && count == 0) throw UsageError{"no files to convert", "convert"};
        if (!batch && count != 2) throw UsageError{"convert takes IN and OUT, or --to FORMAT -o DIR FILE...", "convert"};
        return;
    }
    if (count < command.minOperands) throw UsageError{std::string(command.name) + ": no file given", command.name};
    if (command.maxOperands != 0 && count > command.maxOperands)
        throw UsageError{std::string(command.name) + " takes one file", command.name};
}

// Takes --module PATH out of args, wherever it stands before "--".
std::string takeModulePath(std::vector<std::string>& args) {
    std::string path;
    // The index moves on only past an argument that stays; after an erase the next one has slid
    // into the same place. A repeated --module is removed as well, and the last path wins.
    for (size_t i = 0; i < args.size() && args[i] != "--";) {
        if (args[i] == "--module") {
            if (i + 1 == args.size()) throw UsageError{"option --module needs a path", nullptr};
            path = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        } else if (args[i].rfind("--module=", 0) == 0) {
            // "--module=" is 9 characters long, so the path begins at 9.
            path = args[i].substr(9);
            args.erase(args.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    return path;
}

int run(std::vector<std::string> args) {
    // This goes first so that --module may stand before the command: what is left begins with the
    // command's name, and the command's own option rules need not know about --module.
    std::string modulePath = takeModulePath(args);
    if (args.empty()) throw UsageError{"no command given", nullptr};
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        // "xbm help convert" prints that command's help; with no second word or an unknown one the
        // general help is printed, still with status 0.
        const Command* about = nullptr;
        for (const Command& command : commands())
            if (args.size() > 1 && args[1] == command.name) about = &command;
        fputs(about != nullptr ? about->help : MAIN_HELP, stdout);
        return EXIT_OK;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        printf("xbm %s\n", XBM_VERSION);
        return EXIT_OK;
    }
    const Command* command = nullptr;
    for (const Command& candidate : commands())
        if (args[0] == candidate.name) command = &candidate;
    if (command == nullptr) throw UsageError{"unknown command " + args[0], nullptr};

    Arguments parsed;
    std::string error;
    if (!parseArguments(std::vector<std::string>(args.begin() + 1, args.end()), command->options, parsed, error))
        throw UsageError{error, command->name};
    // Help is answered before the operands are checked and the module is loaded, so "xbm show
    // --help" works without a file and without a usable module.
    if (parsed.help) {
        fputs(command->help, stdout);
        return EXIT_OK;
    }
    checkOperands(*command, parsed);

    // An empty path, from no --module or from "--module=", selects the default.
    if (modulePath.empty()) modulePath = defaultModulePath();
    // A name without a folder is a file here, not a library to search for.
    if (modulePath.find('/') == std::string::npos) modulePath = "./" + modulePath;
    std::unique_ptr<FilterModule> module;
    // Only loading is covered here. An exception thrown later by the command reaches main, which
    // prints it without the words about the module.
    try {
        module = std::make_unique<FilterModule>(modulePath);
    } catch (const std::runtime_error& failure) {
        fprintf(stderr, "xbm: cannot use the filter module: %s\n", failure.what());
        return EXIT_FAILED;
    }
    return command->run(*module, parsed);
}

}  // namespace

// Turns each outcome into an exit status: run()'s own result, EXIT_USAGE for a UsageError,
// EXIT_FAILED for any other standard exception. UsageError does not derive from std::exception, so
// it needs a handler of its own.
int main(int argc, char** argv) {
    // Over a file-size limit a write then fails with EFBIG, which the
    // conversion reports, instead of the signal ending the tool mid-file.
    std::signal(SIGXFSZ, SIG_IGN);
    // Installed before run() so that the handlers are in place by the time the first temporary
    // folder is made.
    removeOutputsOnSignals();
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& usage) {
        fprintf(stderr, "xbm: %s\n", usage.message.c_str());
        if (usage.command != nullptr)
            fprintf(stderr, "Try 'xbm %s --help'.\n", usage.command);
        else
            fputs("Try 'xbm --help'.\n", stderr);
        return EXIT_USAGE;
    } catch (const std::exception& failure) {
        fprintf(stderr, "xbm: %s\n", failure.what());
        return EXIT_FAILED;
    }
}
