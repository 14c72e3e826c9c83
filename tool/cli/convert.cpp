// xbm convert: one file, XBM to PBM or PNG or PBM, PGM, PPM or PNG to XBM;
// with -o DIR, many (batch.cpp).

#include "tool/cli/convert.h"

#include <cstdio>

#include <xbmfilter/limits.h>
#include "tool/xbm/array_names.h"
#include "tool/xbm/xbm_limits.h"
#include "tool/cli/batch.h"
#include "tool/cli/command.h"
#include "tool/cli/picture_options.h"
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
    "  each with [--from FORMAT] [--name NAME] and the options that prepare a\n"
    "  picture; IN OUT also with [--mask FILE]\n"
    "\n"
    "Converts XBM to PBM (raw P4) or PNG (1-bit grayscale), and PBM, PGM or PPM\n"
    "(P1 to P6), PAM (P7), PNG (any colour type, bit depth, palette or\n"
    "transparency), JPEG, GIF or BMP to XBM. What an input holds comes from its\n"
    "content (its signature or netpbm magic number, else XBM); the output's kind\n"
    "from --to, else from its extension: .xbm, .pbm, .png. IN - reads standard\n"
    "input; OUT - writes standard output, and needs --to.\n"
    "\n"
    "By default a pixel turns black when its luminance, composited on white, is\n"
    "below half. Rows stream: memory does not grow with the image's height. The\n"
    "output appears only once it is complete; a failed or interrupted conversion\n"
    "leaves an existing file of that name as it was. A replaced file keeps its\n"
    "permissions, and a symbolic link stays one: the file it leads to is\n"
    "replaced.\n"
    "\n"
    "An XBM file's array is named after the output, made a C identifier:\n"
    "logo.xbm declares logo_bits. The name is the output's base name without its\n"
    "extension, every character but ASCII letters, digits and _ made _, and _\n"
    "put before a leading digit (9lives.xbm declares _9lives_bits); on standard\n"
    "output it is the input's, or image. In a batch (-o DIR), --name is a\n"
    "prefix: --name logo makes a.xbm declare logo_a_bits, b.xbm logo_b_bits.\n"
    "\n"
    "  --from FORMAT, -f FORMAT  read every input as xbm, pbm (or pgm, ppm, pnm,\n"
    "                            pam), png, jpeg (or jpg), gif or bmp, whatever it\n"
    "                            holds\n"
    "  --to FORMAT, -t FORMAT    write xbm, pbm or png\n"
    "  --name NAME, -n NAME      name the XBM array NAME_bits (a C identifier of\n"
    "                            at most {MAX_ARRAY_NAME} characters)\n"
    "                            (in a batch a prefix: a.xbm gets NAME_a_bits)\n"
    "  --output DIR, -o DIR      write the results there, named after the inputs\n"
    "                            (the folder is made if it does not exist; the\n"
    "                            folder it goes in must exist)\n"
    "  --jobs N, -j N            convert on N threads, 1 to {MOST_NUMBER} (default: one\n"
    "                            for each processor xbm may run on, {SMALL_FILE_THREADS} at the most\n"
    "                            for files of less than {SMALL_FILE_KIB} KiB on average;\n"
    "                            {MAX_THREADS} at the most, more run as {MAX_THREADS})\n"
    "\n"
    "Preparing a picture (any input but XBM, for an XBM output). The steps go in\n"
    "this order: --crop, compositing on --background, --resize, --extent, then\n"
    "--threshold or --dither (or --alpha shape), then --invert.\n"
    "  --crop WxH+X+Y            only that region of the input, X and Y from its\n"
    "                            top left\n"
    "  --resize GEOMETRY         WxH: fit within W x H, the aspect ratio kept;\n"
    "                            WxH!: exactly W x H; W or xH: that width or\n"
    "                            height, the ratio kept. Each pixel is the mean of\n"
    "                            the area of the input it covers\n"
    "  --extent WxH              pad or cut to exactly W x H around the centre,\n"
    "                            padding with the background colour\n"
    "  --background COLOUR       what transparent pixels are composited on: white\n"
    "                            (the default), black or #rrggbb\n"
    "  --alpha shape             the picture's shape: pixels at least half opaque\n"
    "                            black, the others white, whatever their colour\n"
    "  --threshold PERCENT       black where the luminance is below PERCENT of\n"
    "                            white, 0 to 100 (default 50)\n"
    "  --dither METHOD           fs (Floyd-Steinberg), atkinson, or ordered (an 8x8\n"
    "                            Bayer matrix), around the threshold's level\n"
    "  --invert, -i              every bit flipped, for a display on which a set\n"
    "                            bit is a lit pixel\n"
    "  --mask FILE               also write the opacity after --crop, --resize and\n"
    "                            --extent as an XBM file, opaque pixels black (its\n"
    "                            array after FILE, or NAME_mask with --name); the\n"
    "                            input is read twice, so it must be a file\n"
    "When every pixel comes out one colour although the picture's are not, a\n"
    "note on stderr names the option that would help. The manual gives the exact\n"
    "rules, so that a result can be reproduced.\n"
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
bool toStandardOutput(const std::string& output) { return output == "-" || sys::isStandardOutputName(output); }

// A batch's --name is a prefix: NAME_ before the name the output gives
// (without the _ put before a leading digit: logo_9lives).
std::string arrayNameOf(const Conversion& conversion) {
    if (!conversion.arrayName.empty() && !conversion.namePrefix) return conversion.arrayName;
    std::string own;
    if (!toStandardOutput(conversion.output)) own = arrayNameFor(conversion.output);
    else own = arrayNameFor(conversion.input == "-" ? "" : conversion.input);
    if (!conversion.namePrefix) return own;
    if (own.size() > 1 && own[0] == '_' && own[1] >= '0' && own[1] <= '9') own.erase(0, 1);
    return conversion.arrayName + "_" + own;
}

// The mask's array: NAME_mask with --name, else after the mask's file (or,
// on standard output, after the image's array).
std::string maskArrayNameOf(const Conversion& conversion) {
    if (!conversion.arrayName.empty() || toStandardOutput(conversion.mask)) return arrayNameOf(conversion) + "_mask";
    return arrayNameFor(conversion.mask);
}

// Whether two outputs that have begun go to the same place: the same name in
// the same folder, however their paths spell it ("o.xbm", "./o.xbm").
bool samePlace(const AtomicOutput& one, const std::string& oneTarget, const AtomicOutput& other,
               const std::string& otherTarget) {
    if (!one.waitsForGroup() || !other.waitsForGroup()) return false;  // streams
    const sys::EntryFacts a = sys::factsOf(one.targetFolder()), b = sys::factsOf(other.targetFolder());
    return a.error == 0 && b.error == 0 && a.identity == b.identity && baseNameOf(oneTarget) == baseNameOf(otherTarget);
}

// Writes the rows of source as an XBM file to target, not yet in place;
// refused when it would go where first (begun for firstTarget) goes.
// A batch's output is made in its held folder, under its name there.
Status saveXbmOutput(const FilterModule& module, RowSource& source, const std::string& target,
                     const std::string& arrayName, const sys::FileIdentity* input, RowProgress* progress,
                     std::unique_ptr<AtomicOutput>& out, const sys::Held* folder = nullptr,
                     const std::string& name = "", const AtomicOutput* first = nullptr,
                     const std::string& firstTarget = "") {
    Status fits = checkXbmFits(source.width(), source.height(), arrayName);
    if (!fits) return fits.on(Side::Output);
    out = std::make_unique<AtomicOutput>();
    Status begun = out->begin(target, arrayName, true, input, folder, name);
    if (!begun) return begun.on(Side::Output);
    if (first != nullptr && samePlace(*first, firstTarget, *out, target))
        return Status::failure("is the output itself (" + firstTarget + ")").on(Side::Output);
    return saveXbm(module, out->path(), source, progress);
}

// The mask: the input opened a second time, and read only when it is still
// the file read the first time. Its failures are about the mask, but for
// the input's own.
Status writeMask(const FilterModule& module, const ImageInput& image, const Conversion& conversion,
                 const AtomicOutput& output, std::unique_ptr<AtomicOutput>& out) {
    ImageInput again;
    Status opened = again.open(conversion.input, true, image.format());
    if (!opened) return opened;
    if (image.identity() == nullptr || again.identity() == nullptr || !(*image.identity() == *again.identity()))
        return Status::failure("changed while it was read; the mask reads it twice").on(Side::Input);
    again.prepare(conversion.steps, PictureUse::Mask);
    Status header = again.readHeader(module, XbmUse::Image);
    if (!header) return header;
    return saveXbmOutput(module, again.source(), conversion.mask, maskArrayNameOf(conversion), image.identity(),
                         nullptr, out, nullptr, "", &output, conversion.output);
}

Status writeXbm(const FilterModule& module, ImageInput& image, const Conversion& conversion, RowProgress* progress,
                std::string* notice, FailureDetails* details) {
    RowSource& source = image.source();
    std::unique_ptr<AtomicOutput> out;
    Status saved = saveXbmOutput(module, source, conversion.output, arrayNameOf(conversion), image.identity(), progress,
                                 out, conversion.outputFolder, conversion.outputName);
    if (!saved) return saved;
    if (notice != nullptr) *notice = source.notice();
    if (conversion.mask.empty()) return finishOutput(std::move(out), conversion).on(Side::Output);
    std::unique_ptr<AtomicOutput> mask;
    Status masked = writeMask(module, image, conversion, *out, mask);
    if (masked) {
        masked = out->commit().on(Side::Output);
        if (!masked) return masked;
        masked = mask->commit().on(Side::Output);
    }
    if (!masked && masked.side == Side::Output && details != nullptr) details->aboutMask = true;
    return masked;
}

// What is wrong with a conversion's --mask, or empty. The mask is the
// input read a second time: a file, not a stream.
std::string checkMask(const Conversion& conversion) {
    if (conversion.input == "-" || sys::lookAt(conversion.input).kind == sys::PathKind::Stream)
        return "--mask reads the input a second time: it takes an input file, not a stream (save " +
               std::string(conversion.input == "-" ? "standard input" : conversion.input) + " to a file first)";
    if (conversion.mask == conversion.output) return "--mask " + conversion.mask + " is the output itself";
    if (toStandardOutput(conversion.mask) && toStandardOutput(conversion.output))
        return "--mask and the output cannot both go to standard output";
    sys::FileIdentity output, mask;
    if (sys::identityOf(conversion.output, output) && sys::identityOf(conversion.mask, mask) && output == mask)
        return "--mask " + conversion.mask + " is the output itself";
    return "";
}

// Of an input of the given kind and the format to write, one must be XBM.
std::string sidesFailure(const std::string& kind, Format to) {
    if (to == Format::Xbm && kind == "XBM")
        return "both files are XBM: xbm converts XBM to PBM or PNG, and PBM, PGM, PPM, PAM, PNG, JPEG, GIF or BMP to XBM";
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
    if (batch && args.flag("mask"))
        return "--mask names one file: it goes with convert IN OUT, not with -o DIR";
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
    if (wrong.empty() && !conversion.mask.empty()) wrong = checkMask(conversion);
    if (!wrong.empty()) return usageFailure("convert", wrong);
    for (const std::string* output : {&conversion.output, &conversion.mask})
        if (!output->empty() && sys::lookAt(*output).kind != sys::PathKind::Stream && *output != "-")
            noteLeftovers(folderOf(*output));
    std::string notice;
    FailureDetails details;
    Status result = convertFile(module, conversion, nullptr, &notice, &details);
    const Sides sides(conversion.input, details.aboutMask ? conversion.mask : conversion.output);
    if (!notice.empty()) fprintf(stderr, "xbm: %s: %s\n", sides.input.c_str(), notice.c_str());
    if (result) return EXIT_OK;
    reportFailure(sides, result);
    return details.stepsRefused ? EXIT_USAGE : EXIT_FAILED;
}

std::vector<OptionRule> convertOptionRules() {
    std::vector<OptionRule> rules = {{"to", 't', true},     {"from", 'f', true}, {"name", 'n', true},
                                     {"output", 'o', true}, {"jobs", 'j', true}, {"invert", 'i', false}};
    for (const OptionRule& rule : pictureOptionRules(true)) rules.push_back(rule);
    return rules;
}

}  // namespace

const Command& convertCommand() {
    static const Command command = {"convert", CONVERT_HELP, convertOptionRules(), checkOperands, runConvert};
    return command;
}

std::string conversionOptions(const Arguments& args, Conversion& conversion) {
    if (args.flag("from")) {
        conversion.fromGiven = true;
        if (!formatOfInputWord(*args.value("from"), &conversion.from))
            return "--from takes xbm, pbm, pgm, ppm, pnm, pam, png, jpeg, jpg, gif or bmp";
    }
    if (args.flag("to") && !formatOfWord(*args.value("to"), &conversion.to)) return "--to takes xbm, pbm or png";
    if (const char* option = firstPictureOption(args); option != nullptr) {
        conversion.stepOption = option;
        const std::string* value = args.value(option + 2);
        if (value != nullptr && !value->empty()) conversion.stepOption += " " + *value;
    }
    std::string wrong = pictureOptions(args, conversion.steps);
    if (!wrong.empty()) return wrong;
    if (args.flag("mask")) {
        conversion.mask = *args.value("mask");
        if (conversion.mask.empty()) return "--mask needs a file";
    }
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
    if (conversion.to != Format::Xbm && !conversion.stepOption.empty())
        return conversion.stepOption + " does not apply to writing " + kindOf(conversion.to) +
               " from XBM, which is one bit already";
    if (conversion.to != Format::Xbm && !conversion.mask.empty()) return "--mask goes with an XBM output";
    return "";
}

void noteLeftovers(const std::string& folder) {
    for (const std::string& left : leftoversIn(folder))
        fprintf(stderr, "xbm: note: %s is left from an xbm run that was killed; it holds only unfinished output and "
                        "can be deleted\n", shownText(left).c_str());
}

Status convertFile(const FilterModule& module, const Conversion& conversion, RowProgress* progress,
                   std::string* notice, FailureDetails* details) {
    if (toStandardOutput(conversion.output) && standardOutputClosed()) return Status::failure("is closed").on(Side::Output);
    ImageInput image;
    Status opened = image.open(conversion.input, conversion.fromGiven, conversion.from);
    if (!opened) return opened;
    if (image.isXbm() == (conversion.to == Format::Xbm))
        return Status::failure(sidesFailure(image.kind(), conversion.to)).on(Side::Input);
    image.prepare(conversion.steps);
    Status header = image.readHeader(module, XbmUse::Image);
    if (!header && details != nullptr) details->stepsRefused = image.stepsRefused();
    if (!header) return header;
    if (image.isXbm()) return writeFromXbm(module, image, conversion, progress);
    return writeXbm(module, image, conversion, progress, notice, details);
}
