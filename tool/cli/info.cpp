// xbm info: what the filter module's fltInfo reports about each XBM file;
// of the other images the tool reads, their kind and size.

#include "tool/cli/info.h"

#include <cctype>
#include <cstdio>

#include <xbmfilter/result.h>
#include "tool/cli/command.h"
#include "tool/xbm/image.h"
#include "tool/cli/json.h"
#include "tool/cli/report.h"
#include "tool/platform/standard_streams.h"

namespace {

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
    "            not be read, and line when the failure is on a line of the\n"
    "            file. A byte of a name that is not part of valid UTF-8 is\n"
    "            written as \\u00XX, its value, and such a name gets the field\n"
    "            fileBytes too: its bytes in hexadecimal.\n";

struct Description {
    bool xbm = true;
    std::string kind;  // "XBM", "PBM", "PGM", "PPM" or "PNG"
    XbmInfo info;      // width and height for every kind; the rest for XBM
};

Status describeFile(const FilterModule& module, const std::string& path, Description& description) {
    ImageInput image;
    Status opened = image.open(path);
    if (!opened) return opened;
    description.kind = image.kind();
    description.xbm = image.isXbm();
    Status header = image.readHeader(module, XbmUse::Header);
    if (!header) return header;
    if (description.xbm) {
        description.info = image.xbmInfo();
    } else {
        description.info.width = image.width();
        description.info.height = image.height();
    }
    return Status::success();
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

void printJsonFailure(const std::string& file, const Status& failure) {
    const char* code = failure.result != 0 ? fltResultName(failure.result) : nullptr;
    printf("{%s,\"error\":%s%s%s}\n", jsonFileFields(file).c_str(), jsonString(failure.message).c_str(),
           code == nullptr ? "" : (",\"result\":" + jsonString(code)).c_str(),
           failure.line > 0 ? (",\"line\":" + std::to_string(failure.line)).c_str() : "");
}

void printDescription(const std::string& file, const Description& about, bool json) {
    const XbmInfo& info = about.info;
    if (!about.xbm && json) {
        printf("{%s,\"format\":%s,\"width\":%d,\"height\":%d}\n", jsonFileFields(file).c_str(),
               jsonString(lowered(about.kind)).c_str(), info.width, info.height);
    } else if (!about.xbm) {
        printf("%s: %s image, %d x %d pixels, not XBM ('xbm convert' makes XBM of it, 'xbm show' draws it)\n",
               file.c_str(), about.kind.c_str(), info.width, info.height);
    } else if (json) {
        printf("{%s,\"width\":%d,\"height\":%d,\"bitsPerPixel\":%d,\"imageSize\":%u}\n",
               jsonFileFields(file).c_str(), info.width, info.height, info.bitsPerPixel, info.imageSize);
    } else {
        printf("%s: %d x %d pixels, %d bit%s per pixel, image size %u bytes\n", file.c_str(), info.width,
               info.height, info.bitsPerPixel, info.bitsPerPixel == 1 ? "" : "s", info.imageSize);
    }
}

std::string checkOperands(const Arguments& args) {
    return args.operands.empty() ? "info: no file given" : "";
}

int runInfo(const FilterModule& module, const Arguments& args) {
    const bool json = args.flag("json");
    int status = EXIT_OK;
    for (const std::string& file : args.operands) {
        Description about;
        const Status result = describeFile(module, file, about);
        if (!result) {
            status = EXIT_FAILED;
            reportFailure(Sides(file, ""), result);
            if (json) printJsonFailure(file, result);
        } else {
            printDescription(file, about, json);
        }
        if (standardOutputFails()) break;  // the end says so
    }
    return status;
}

}  // namespace

const Command& infoCommand() {
    static const Command command = {"info", INFO_HELP, {{"json", 0, false}}, checkOperands, runInfo};
    return command;
}
