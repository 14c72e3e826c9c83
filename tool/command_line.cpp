#include "tool/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tool/arrays.h"
#include "tool/batch.h"
#include "tool/convert.h"
#include "tool/filter_calls.h"
#include "tool/files.h"
#include "tool/info.h"
#include "tool/interrupt.h"
#include "tool/output.h"
#include "tool/show.h"
#include "tool/system.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// As a host finds the exports: by ordinal on Windows (1, 100, 101, 102), by
// name on Linux, which has no ordinals.
#if defined(_WIN32)
constexpr FilterModule::Lookup MODULE_LOOKUP = FilterModule::Lookup::ByOrdinal;
#else
constexpr FilterModule::Lookup MODULE_LOOKUP = FilterModule::Lookup::ByName;
#endif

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

const char* const INFO_HELP =
    "Usage: xbm info [--json] FILE...\n"
    "\n"
    "Prints, one line a file, what the filter module reports about each XBM file:\n"
    "width and height in pixels, bits per pixel, and the image size in bytes (rows\n"
    "padded to 4 bytes). Of a PBM, PGM, PPM or PNG file it tells the kind and the\n"
    "size. What a file is comes from its content; FILE - reads standard input.\n"
    "\n"
    "  --json    one JSON object a line instead, with the fields file, width,\n"
    "            height, bitsPerPixel and imageSize for XBM; file, format, width\n"
    "            and height for the other kinds; or file, error and result (the\n"
    "            module's result code, when it gave one) for a file that could\n"
    "            not be read. A byte of a name that is not part of valid UTF-8\n"
    "            is written as \\u00XX, its value.\n";

const char* const CONVERT_HELP =
    "Usage: xbm convert IN OUT\n"
    "       xbm convert --to FORMAT IN -\n"
    "       xbm convert --to FORMAT -o DIR [-j N] FILE...\n"
    "  each with [--from FORMAT] [--name NAME]\n"
    "\n"
    "Converts XBM to PBM (raw P4) or PNG (1-bit grayscale), and PBM, PGM or PPM\n"
    "(P1 to P6) or PNG (any colour type, bit depth, palette or transparency) to\n"
    "XBM. What an input holds comes from its content (the PNG signature, the\n"
    "netpbm magic number, else XBM); the output's kind from --to, else from its\n"
    "extension: .xbm, .pbm, .png. IN - reads standard input; OUT - writes\n"
    "standard output, and needs --to.\n"
    "\n"
    "A pixel turns black when its luminance, composited on white, is below half.\n"
    "Rows stream: memory does not grow with the image's height. The output\n"
    "appears only once it is complete; a failed or interrupted conversion leaves\n"
    "an existing file of that name as it was. A replaced file keeps its\n"
    "permissions, and a symbolic link stays one: the file it leads to is\n"
    "replaced.\n"
    "\n"
    "An XBM file's array is named after the output, as other converters name it:\n"
    "logo.xbm declares logo_bits. The name is the output's base name without its\n"
    "extension, every character but ASCII letters, digits and _ made _, and _\n"
    "put before a leading digit; on standard output it is the input's, or image.\n"
    "\n"
    "  --from FORMAT, -f FORMAT  read every input as xbm, pbm (or pgm, ppm, pnm)\n"
    "                            or png, whatever it holds\n"
    "  --to FORMAT, -t FORMAT    write xbm, pbm or png\n"
    "  --name NAME, -n NAME      name the XBM array NAME_bits (a C identifier of\n"
    "                            at most {MAX_ARRAY_NAME} characters)\n"
    "  --output DIR, -o DIR      write the results there, named after the inputs\n"
    "                            (the folder is made if it does not exist)\n"
    "  --jobs N, -j N            convert on N threads (default: one for each\n"
    "                            processor xbm may run on; 64 at the most)\n"
    "\n"
    "With several files, a file that fails is reported and the others go on;\n"
    "on a terminal a progress bar on stderr tells the files and bytes done, the\n"
    "rate and the time left, and a summary follows at the end.\n"
#if defined(_WIN32)
    "\n"
    "PNG goes through the Windows Imaging Component (WIC), which this build\n"
    "cannot make do all that libpng does on Linux: it does not check a PNG file's\n"
    "checksums (CRC) or its closing chunk (IEND), so a file damaged only there is\n"
    "read; it cannot tell a damaged file from one that is cut short; it holds the\n"
    "whole image while it reads one, so images whose pixels would take more than\n"
    "512 MiB are refused; and it reads and writes at most 1000000 pixels across\n"
    "and down.\n"
#endif
    ;

const char* const SHOW_HELP =
    "Usage: xbm show [--width COLUMNS] [--invert] FILE\n"
    "\n"
    "Draws an XBM (or PBM, PGM, PPM or PNG) image in the terminal with Unicode\n"
    "half blocks, two pixel rows a character. An image wider than the terminal\n"
    "is scaled down to fit. FILE - reads standard input.\n"
    "\n"
    "  --width COLUMNS, -w COLUMNS   at most COLUMNS characters a line (default:\n"
    "                                the terminal's width, else $COLUMNS, else 80)\n"
    "  --invert, -i                  draw the white pixels instead of the black ones\n"
    "                                (for light text on a dark background)\n";

struct UsageError {
    std::string message;
    const char* command;
};

// The command line of one command: options and the operands around them.
struct Arguments {
    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> options;  // long name, value ("" for a flag)
    bool help = false;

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
    char shortName;
    bool takesValue;
};

// "--name", or "-" and an ASCII letter.
bool startsOption(const std::string& arg) {
    // Needs at least two characters, which parseArguments tests before it calls. A digit gives
    // false, so -5 is an operand and not an unknown option.
    const char c = arg[1];
    return c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits args into options and operands; "--" ends the options. Options
// take their value as "--name=value", "--name value", "-xvalue" or "-x value".
bool parseArguments(const std::vector<std::string>& args, const std::vector<OptionRule>& rules, Arguments& parsed,
                    std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-" is standard input or output, and "-.pbm" a file.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || !startsOption(arg)) {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        const bool isLong = arg[1] == '-';
        const std::string name = isLong ? arg.substr(2, arg.find('=') - 2) : arg.substr(1, 1);
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : rules)
            if (isLong ? name == candidate.longName : name[0] == candidate.shortName) rule = &candidate;
        if (rule == nullptr) {
            error = "unknown option " + (isLong ? "--" + name : arg.substr(0, 2));
            if (!isLong && arg.size() > 2)
                error += " (a file whose name begins with - goes after --, or as ./" + arg + ")";
            return false;
        }
        std::string value;
        bool hasValue = false;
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
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::atoi(text.c_str());
    return *value > 0;
}

// How many bytes at text form one valid UTF-8 character; 0 when they do not.
size_t utf8Length(const unsigned char* text, size_t left) {
    const unsigned char c = text[0];
    if (c < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    if (left < length || text[1] < low || text[1] > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (text[i] < 0x80 || text[i] > 0xBF) return 0;
    return length;
}

// A JSON string: valid UTF-8 as it is, control characters and every byte
// outside valid UTF-8 escaped, so that the text is always valid JSON.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        const size_t length = utf8Length(bytes + i, text.size() - i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || length == 0) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

// Of the command line being run; runCommandLine starts them afresh.
bool gStandardOutputFailed = false;  // and was reported
int gStandardOutputError = 0;        // why a write to it failed, taken as it failed

// Whether writing to standard output has failed; keeps the reason, which a
// later flush no longer gives (the stream drops what it could not write).
bool standardOutputFails() {
    if (!ferror(stdout)) return false;
    if (gStandardOutputError == 0) gStandardOutputError = sys::errorOfFailedWrite();
    return true;
}

// Reports a failure on stderr, naming the file it is about (or file, when
// the step that failed did not say); a write to a pipe whose reader went
// away ends the tool as SIGPIPE does.
void reportFailure(const std::string& file, const Status& status) {
    if (readerWentAway(status.error)) endForClosedPipe();
    const std::string& about = status.subject.empty() ? file : status.subject;
    if (about == STANDARD_OUTPUT) gStandardOutputFailed = true;
    fprintf(stderr, "xbm: %s: %s\n", about.c_str(), status.message.c_str());
}

// The module's result code name inside a message, if there is one.
std::string resultNameIn(const std::string& message) {
    const size_t open = message.rfind(" [FLT_");
    if (open == std::string::npos || message.back() != ']') return "";
    return message.substr(open + 2, message.size() - open - 3);
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

int runInfo(const FilterModule& module, const Arguments& args) {
    const bool json = args.flag("json");
    int status = EXIT_OK;
    for (const std::string& file : args.operands) {
        Description about;
        const Status result = describeFile(module, file, about);
        const XbmInfo& info = about.info;
        if (!result) {
            status = EXIT_FAILED;
            reportFailure(file, result);
            if (json) {
                const std::string code = resultNameIn(result.message);
                printf("{\"file\":%s,\"error\":%s%s}\n", jsonString(file).c_str(), jsonString(result.message).c_str(),
                       code.empty() ? "" : (",\"result\":" + jsonString(code)).c_str());
            }
        } else if (!about.xbm && json) {
            printf("{\"file\":%s,\"format\":%s,\"width\":%d,\"height\":%d}\n", jsonString(file).c_str(),
                   jsonString(lowered(about.kind)).c_str(), info.width, info.height);
        } else if (!about.xbm) {
            printf("%s: %s image, %d x %d pixels, not XBM ('xbm convert' makes XBM of it, 'xbm show' draws it)\n",
                   file.c_str(), about.kind.c_str(), info.width, info.height);
        } else if (json) {
            printf("{\"file\":%s,\"width\":%d,\"height\":%d,\"bitsPerPixel\":%d,\"imageSize\":%u}\n",
                   jsonString(file).c_str(), info.width, info.height, info.bitsPerPixel, info.imageSize);
        } else {
            printf("%s: %d x %d pixels, %d bit%s per pixel, image size %u bytes\n", file.c_str(), info.width,
                   info.height, info.bitsPerPixel, info.bitsPerPixel == 1 ? "" : "s", info.imageSize);
        }
        if (standardOutputFails()) break;  // the end says so
    }
    return status;
}

// Tells about temporary folders that killed runs left where the output goes.
void noteLeftovers(const std::string& folder) {
    for (const std::string& left : leftoversIn(folder))
        fprintf(stderr, "xbm: note: %s is left from an xbm run that was killed; it holds only unfinished output and "
                        "can be deleted\n", left.c_str());
}

// The options that a single conversion and a batch share.
Conversion conversionOptions(const Arguments& args) {
    Conversion conversion;
    if (args.flag("from")) {
        conversion.fromGiven = true;
        if (!formatOfInputWord(*args.value("from"), &conversion.from))
            throw UsageError{"--from takes xbm, pbm, pgm, ppm, pnm or png", "convert"};
    }
    if (args.flag("to") && !formatOfWord(*args.value("to"), &conversion.to))
        throw UsageError{"--to takes xbm, pbm or png", "convert"};
    if (args.flag("name")) {
        conversion.arrayName = *args.value("name");
        if (!isArrayName(conversion.arrayName))
            throw UsageError{"--name takes a C identifier: letters, digits and _, not a digit first", "convert"};
        if (conversion.arrayName.size() > MAX_ARRAY_NAME)
            throw UsageError{"--name takes at most " + std::to_string(MAX_ARRAY_NAME) + " characters", "convert"};
    }
    return conversion;
}

void checkSides(const Conversion& conversion) {
    if (conversion.fromGiven && (conversion.from == Format::Xbm) == (conversion.to == Format::Xbm))
        throw UsageError{"one of the two files must be XBM, the other PBM or PNG", "convert"};
    if (!conversion.arrayName.empty() && conversion.to != Format::Xbm)
        throw UsageError{"--name goes with an XBM output", "convert"};
}

int runBatch(const FilterModule& module, const Arguments& args) {
    BatchOptions options;
    options.conversion = conversionOptions(args);
    checkSides(options.conversion);
    options.folder = *args.value("output");
    // "out/" is "out", but the root ("/", "C:\") stays as it is.
    while (!options.folder.empty() && sys::folderPartLength(options.folder) == options.folder.size() &&
           folderOf(options.folder + "x") != options.folder)
        options.folder.pop_back();
    if (options.folder.empty()) throw UsageError{"--output needs a folder", "convert"};
    options.threads = sys::usableProcessors();
    if (args.flag("jobs") && !parsePositive(*args.value("jobs"), &options.threads))
        throw UsageError{"--jobs takes a number of threads, 1 or more", "convert"};
    for (const std::string& input : args.operands)
        if (input == "-") throw UsageError{"standard input (-) goes with convert IN OUT, not with -o DIR", "convert"};
    noteLeftovers(options.folder);
    return convertBatch(module, args.operands, options);
}

int runConvert(const FilterModule& module, const Arguments& args) {
    if (args.flag("output")) return runBatch(module, args);
    Conversion conversion = conversionOptions(args);
    conversion.input = args.operands[0];
    conversion.output = args.operands[1];
    if (!args.flag("to")) {
        if (conversion.output == "-") throw UsageError{"writing to standard output (-) needs --to FORMAT", "convert"};
        if (!formatOfName(conversion.output, &conversion.to))
            throw UsageError{"cannot tell the kind of " + conversion.output +
                                 " from its name (use .xbm, .pbm or .png)",
                             "convert"};
    }
    checkSides(conversion);
    if (sys::lookAt(conversion.output).kind != sys::PathKind::Stream && conversion.output != "-")
        noteLeftovers(folderOf(conversion.output));
    std::string notice;
    Status result = convertFile(module, conversion, nullptr, &notice);
    if (!notice.empty())
        fprintf(stderr, "xbm: %s: %s\n", conversion.input == "-" ? STANDARD_INPUT : conversion.input.c_str(),
                notice.c_str());
    if (result) return EXIT_OK;
    reportFailure(conversion.input, result);
    return EXIT_FAILED;
}

Status drawImage(const FilterModule& module, const std::string& file, const ShowOptions& options) {
    auto input = std::make_unique<Input>();
    Status opened = input->open(file);
    if (!opened) return opened;
    Format format;
    std::string kind;
    Status known = formatOf(*input, false, Format::Xbm, &format, &kind);
    if (!known) return known;
    const std::string shown = STANDARD_OUTPUT;
    if (format == Format::Xbm) {
        XbmFile xbm;
        Status prepared = xbm.prepare(*input);
        if (!prepared) return prepared;
        XbmInfo info;
        Status queried = queryXbm(module, xbm.path(), info);
        if (queried) queried = checkXbmHolds(xbm.path(), info);
        if (!queried) return queried.about(input->name());
        std::unique_ptr<RowSink> sink = makeShowSink(info.width, info.height, options, stdout);
        NamedSink named(*sink, shown);
        return loadXbm(module, xbm.path(), info, named, nullptr).about(input->name());
    }
    std::unique_ptr<RowSource> source;
    Status header = openSource(format, std::move(input), source);
    if (!header) return header;
    std::unique_ptr<RowSink> sink = makeShowSink(source->width(), source->height(), options, stdout);
    std::vector<uint8_t> row(rowBufferBytes(source->width()));
    for (int32_t y = 0; y < source->height(); ++y) {
        Status step = source->next(row.data());
        if (!step) return step;
        step = sink->put(row.data());
        if (!step) return step.about(shown);
    }
    Status finished = source->finish();
    if (!finished) return finished;
    return sink->finish().about(shown);
}

int runShow(const FilterModule& module, const Arguments& args) {
    sys::showUtf8On(stdout);
    ShowOptions options;
    options.columns = terminalColumns();
    options.invert = args.flag("invert");
    if (args.flag("width") && !parsePositive(*args.value("width"), &options.columns))
        throw UsageError{"--width takes a number of columns, 1 or more", "show"};
    Status result = drawImage(module, args.operands[0], options);
    if (result) return EXIT_OK;
    fflush(stdout);
    reportFailure(args.operands[0], result);
    return EXIT_FAILED;
}

struct Command {
    const char* name;
    const char* help;
    std::vector<OptionRule> options;
    size_t minOperands;
    size_t maxOperands;  // 0: any number
    int (*run)(const FilterModule&, const Arguments&);
};

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"info", INFO_HELP, {{"json", 0, false}}, 1, 0, runInfo},
        {"convert",
         CONVERT_HELP,
         {{"to", 't', true}, {"from", 'f', true}, {"name", 'n', true}, {"output", 'o', true}, {"jobs", 'j', true}},
         1,
         0,
         runConvert},
        {"show", SHOW_HELP, {{"width", 'w', true}, {"invert", 'i', false}}, 1, 1, runShow},
    };
    return all;
}

void checkOperands(const Command& command, const Arguments& args) {
    const size_t count = args.operands.size();
    if (std::strcmp(command.name, "convert") == 0) {
        const bool batch = args.flag("output");
        if (batch && !args.flag("to"))
            throw UsageError{"converting many files needs both --to FORMAT and -o DIR", "convert"};
        if (!batch && args.flag("jobs")) throw UsageError{"-j goes with --to FORMAT and -o DIR", "convert"};
        if (batch && count == 0) throw UsageError{"no files to convert", "convert"};
        if (!batch && count != 2 && args.flag("to"))
            throw UsageError{"converting many files needs both --to FORMAT and -o DIR", "convert"};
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
    for (size_t i = 0; i < args.size() && args[i] != "--";) {
        if (args[i] == "--module") {
            if (i + 1 == args.size()) throw UsageError{"option --module needs a path", nullptr};
            path = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        } else if (args[i].rfind("--module=", 0) == 0) {
            path = args[i].substr(9);
            args.erase(args.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    return path;
}

int run(std::vector<std::string> args) {
    std::string modulePath = takeModulePath(args);
    if (args.empty()) throw UsageError{"no command given", nullptr};
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        const Command* about = nullptr;
        for (const Command& command : commands())
            if (args.size() > 1 && args[1] == command.name) about = &command;
        fputs(withNameLimit(about != nullptr ? about->help : MAIN_HELP).c_str(), stdout);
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
    if (parsed.help) {
        fputs(withNameLimit(command->help).c_str(), stdout);
        return EXIT_OK;
    }
    checkOperands(*command, parsed);

    if (modulePath.empty()) {
        modulePath = defaultModulePath();
        if (modulePath.empty()) {
            // An install on Windows puts the module beside the program too.
            if (installedModulePath() == moduleBesideExecutable())
                fprintf(stderr, "xbm: cannot find the filter module: %s is not there (or give --module PATH)\n",
                        moduleBesideExecutable().c_str());
            else
                fprintf(stderr,
                        "xbm: cannot find the filter module: neither %s nor %s is there (or give --module PATH)\n",
                        moduleBesideExecutable().c_str(), installedModulePath().c_str());
            return EXIT_FAILED;
        }
    }
    modulePath = sys::modulePathFor(modulePath);
    std::unique_ptr<FilterModule> module;
    try {
        module = std::make_unique<FilterModule>(modulePath, MODULE_LOOKUP);
    } catch (const std::runtime_error& failure) {
        fprintf(stderr, "xbm: cannot use the filter module: %s\n", failure.what());
        return EXIT_FAILED;
    }
    return command->run(*module, parsed);
}

// What was written to standard output must have got there.
int checkStandardOutput(int status) {
    const bool flushed = fflush(stdout) == 0;
    if (flushed && ferror(stdout) == 0) return status;
    const int error = !flushed ? sys::errorOfFailedWrite() : gStandardOutputError;
    if (readerWentAway(error)) endForClosedPipe();
    if (gStandardOutputFailed) return EXIT_FAILED;
    if (error == 0) fputs("xbm: cannot write to standard output\n", stderr);
    else fprintf(stderr, "xbm: cannot write to standard output: %s\n", std::strerror(error));
    return EXIT_FAILED;
}

int runChecked(std::vector<std::string> args) {
    try {
        return run(std::move(args));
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

}  // namespace

int runCommandLine(const std::vector<std::string>& args) {
    gStandardOutputFailed = false;
    gStandardOutputError = 0;
    return checkStandardOutput(runChecked(args));
}
