// xbm convert: one file, XBM to PBM or PNG or PBM, PGM, PPM or PNG to XBM;
// with -o DIR, many (batch.cpp).

#include "tool/cli/convert.h"

#include <cstdio>

#include <xbmfilter/limits.h>
#include "tool/xbm/array_names.h"
#include "tool/xbm/xbm_limits.h"
#include "tool/cli/batch.h"
#include "tool/cli/command.h"
#include "tool/platform/files.h"
#include "tool/xbm/image.h"
#include "tool/output/leftovers.h"
#include "tool/output/output.h"
#include "tool/formats/pbm.h"
#include "tool/formats/png_image.h"
#include "tool/formats/png_library.h"
#include "tool/cli/report.h"
#include "tool/platform/standard_streams.h"
#include "tool/platform/system.h"

namespace {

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
    "An XBM file's array is named after the output, made a C identifier:\n"
    "logo.xbm declares logo_bits. The name is the output's base name without its\n"
    "extension, every character but ASCII letters, digits and _ made _, and _\n"
    "put before a leading digit (9lives.xbm declares _9lives_bits); on standard\n"
    "output it is the input's, or image.\n"
    "\n"
    "  --from FORMAT, -f FORMAT  read every input as xbm, pbm (or pgm, ppm, pnm)\n"
    "                            or png, whatever it holds\n"
    "  --to FORMAT, -t FORMAT    write xbm, pbm or png\n"
    "  --name NAME, -n NAME      name the XBM array NAME_bits (a C identifier of\n"
    "                            at most {MAX_ARRAY_NAME} characters)\n"
    "  --output DIR, -o DIR      write the results there, named after the inputs\n"
    "                            (the folder is made if it does not exist; the\n"
    "                            folder it goes in must exist)\n"
    "  --jobs N, -j N            convert on N threads, 1 to {MOST_NUMBER} (default: one\n"
    "                            for each processor xbm may run on, {SMALL_FILE_THREADS} at the most\n"
    "                            for files of less than {SMALL_FILE_KIB} KiB on average;\n"
    "                            {MAX_THREADS} at the most, more run as {MAX_THREADS})\n"
    "\n"
    "With several files, a file that fails is reported and the others go on;\n"
    "on a terminal a progress bar on stderr, as wide as the terminal, tells the\n"
    "files and bytes done, the rate and the time left, and a summary follows at\n"
    "the end.\n"
#if !defined(_WIN32)
    "\n"
    "PNG: up to {PNG_SIZE_LIMIT} pixels down, and across up to {LIBPNG_WIDTH_LIMIT} pixels\n"
    "(libpng's limit in this 32-bit program), reading fewer for kinds whose row\n"
    "libpng widens beyond a byte a pixel, down to {LIBPNG_NARROWEST_READ_LIMIT} for 16-bit RGBA (see\n"
    "the manual). Wider images are refused with the limit.\n"
#endif
#if defined(_WIN32)
    "\n"
    "PNG goes through the Windows Imaging Component (WIC), which this build\n"
    "cannot make do all that libpng does on Linux: it does not check a PNG file's\n"
    "checksums (CRC) or its closing chunk (IEND), so a file damaged only there is\n"
    "read; it cannot tell a damaged file from one that is cut short; it holds the\n"
    "whole image while it reads one, so images whose pixels would take more than\n"
    "{MOST_HELD_MIB} MiB are refused; and it reads and writes at most {WIC_SIDE_LIMIT} pixels across\n"
    "and down.\n"
#endif
    ;

Status createSink(Format format, FilePtr file, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink) {
    if (format == Format::Png) {
        Status loaded = loadPngLibrary();
        if (!loaded) return loaded;
        return createPngSink(std::move(file), width, height, sink);
    }
    return createPbmSink(std::move(file), width, height, sink);
}

// Puts the output in place now, or hands it to its batch's groups.
Status finishOutput(std::unique_ptr<AtomicOutput> out, const Conversion& conversion) {
    if (conversion.groups == nullptr) return out->commit();
    conversion.groups->add(std::move(out));
    return Status::success();
}

Status writeFromXbm(const FilterModule& module, ImageInput& image, const Conversion& conversion,
                    RowProgress* progress) {
    const XbmInfo& info = image.xbmInfo();
    auto out = std::make_unique<AtomicOutput>();
    Status begun = out->begin(conversion.output, "", false, image.identity(), conversion.outputFolder, conversion.outputName);
    if (!begun) return begun.on(Side::Output);
    FilePtr file;
    Status opened = out->open(file);
    if (!opened) return opened.on(Side::Output);
    std::unique_ptr<RowSink> sink;
    Status created = createSink(conversion.to, std::move(file), info.width, info.height, sink);
    if (!created) return created.on(Side::Output);
    Status loaded = loadXbm(module, image.xbm(), info, *sink, progress);
    if (!loaded) return loaded;
    return finishOutput(std::move(out), conversion).on(Side::Output);
}

// The array is named after the output; on standard output, after the input.
std::string arrayNameOf(const Conversion& conversion) {
    if (!conversion.arrayName.empty()) return conversion.arrayName;
    if (conversion.output != "-" && !sys::isStandardOutputName(conversion.output))
        return arrayNameFor(conversion.output);
    return arrayNameFor(conversion.input == "-" ? "" : conversion.input);
}

Status writeXbm(const FilterModule& module, ImageInput& image, const Conversion& conversion, RowProgress* progress,
                std::string* notice) {
    RowSource& source = image.source();
    const std::string arrayName = arrayNameOf(conversion);
    Status fits = checkXbmFits(source.width(), source.height(), arrayName);
    if (!fits) return fits.on(Side::Output);
    auto out = std::make_unique<AtomicOutput>();
    Status begun = out->begin(conversion.output, arrayName, true, image.identity(), conversion.outputFolder,
                               conversion.outputName);
    if (!begun) return begun.on(Side::Output);
    Status saved = saveXbm(module, out->path(), source, progress);
    if (!saved) return saved;
    if (notice != nullptr) *notice = source.notice();
    return finishOutput(std::move(out), conversion).on(Side::Output);
}

// Of an input of the given kind and the format to write, one must be XBM.
std::string sidesFailure(const std::string& kind, Format to) {
    if (to == Format::Xbm && kind == "XBM")
        return "both files are XBM: xbm converts XBM to PBM or PNG, and PBM, PGM, PPM, PNG, JPEG, GIF or BMP to XBM";
    return "cannot convert " + kind + " to " + kindOf(to) + ": one side must be XBM";
}

std::string checkOperands(const Arguments& args) {
    const size_t count = args.operands.size();
    const bool batch = args.flag("output");
    if (batch && !args.flag("to")) return "converting many files needs both --to FORMAT and -o DIR";
    if (!batch && args.flag("jobs")) return "-j goes with --to FORMAT and -o DIR";
    if (batch && count == 0) return "no files to convert";
    if (!batch && count != 2 && args.flag("to")) return "converting many files needs both --to FORMAT and -o DIR";
    if (!batch && count != 2) return "convert takes IN and OUT, or --to FORMAT -o DIR FILE...";
    return "";
}

int runConvert(const FilterModule& module, const Arguments& args) {
    if (args.flag("output")) return runBatch(module, args);
    Conversion conversion;
    std::string wrong = conversionOptions(args, conversion);
    conversion.input = args.operands[0];
    conversion.output = args.operands[1];
    if (wrong.empty() && !args.flag("to")) {
        if (conversion.output == "-") wrong = "writing to standard output (-) needs --to FORMAT";
        else if (!formatOfName(conversion.output, &conversion.to))
            wrong = "cannot tell the kind of " + conversion.output + " from its name (use .xbm, .pbm or .png)";
    }
    if (wrong.empty()) wrong = checkSides(conversion);
    if (!wrong.empty()) return usageFailure("convert", wrong);
    if (sys::lookAt(conversion.output).kind != sys::PathKind::Stream && conversion.output != "-")
        noteLeftovers(folderOf(conversion.output));
    std::string notice;
    Status result = convertFile(module, conversion, nullptr, &notice);
    const Sides sides(conversion.input, conversion.output);
    if (!notice.empty()) fprintf(stderr, "xbm: %s: %s\n", sides.input.c_str(), notice.c_str());
    if (result) return EXIT_OK;
    reportFailure(sides, result);
    return EXIT_FAILED;
}

}  // namespace

const Command& convertCommand() {
    static const Command command = {
        "convert",
        CONVERT_HELP,
        {{"to", 't', true}, {"from", 'f', true}, {"name", 'n', true}, {"output", 'o', true}, {"jobs", 'j', true}},
        checkOperands,
        runConvert};
    return command;
}

std::string conversionOptions(const Arguments& args, Conversion& conversion) {
    if (args.flag("from")) {
        conversion.fromGiven = true;
        if (!formatOfInputWord(*args.value("from"), &conversion.from))
            return "--from takes xbm, pbm, pgm, ppm, pnm, png, jpeg, jpg, gif or bmp";
    }
    if (args.flag("to") && !formatOfWord(*args.value("to"), &conversion.to)) return "--to takes xbm, pbm or png";
    if (args.flag("name")) {
        conversion.arrayName = *args.value("name");
        if (!isArrayName(conversion.arrayName))
            return "--name takes a C identifier: letters, digits and _, not a digit first";
        if (conversion.arrayName.size() > MAX_ARRAY_NAME)
            return "--name takes at most " + std::to_string(MAX_ARRAY_NAME) + " characters";
    }
    return "";
}

std::string checkSides(const Conversion& conversion) {
    if (conversion.fromGiven && (conversion.from == Format::Xbm) == (conversion.to == Format::Xbm))
        return "one of the two files must be XBM, the other PBM or PNG";
    if (!conversion.arrayName.empty() && conversion.to != Format::Xbm) return "--name goes with an XBM output";
    return "";
}

void noteLeftovers(const std::string& folder) {
    for (const std::string& left : leftoversIn(folder))
        fprintf(stderr, "xbm: note: %s is left from an xbm run that was killed; it holds only unfinished output and "
                        "can be deleted\n", shownText(left).c_str());
}

Status convertFile(const FilterModule& module, const Conversion& conversion, RowProgress* progress,
                   std::string* notice) {
    const bool toStandardOutput = conversion.output == "-" || sys::isStandardOutputName(conversion.output);
    if (toStandardOutput && standardOutputClosed()) return Status::failure("is closed").on(Side::Output);
    ImageInput image;
    Status opened = image.open(conversion.input, conversion.fromGiven, conversion.from);
    if (!opened) return opened;
    if (image.isXbm() == (conversion.to == Format::Xbm))
        return Status::failure(sidesFailure(image.kind(), conversion.to)).on(Side::Input);
    Status header = image.readHeader(module, XbmUse::Image);
    if (!header) return header;
    if (image.isXbm()) return writeFromXbm(module, image, conversion, progress);
    return writeXbm(module, image, conversion, progress, notice);
}
