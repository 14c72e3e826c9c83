// xbm show: draws an image in the terminal.

#include "tool/cli/show.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tool/cli/command.h"
#include "tool/cli/picture_options.h"
#include "tool/xbm/image.h"
#include "tool/cli/report.h"
#include "tool/platform/standard_streams.h"
#include "tool/platform/system.h"

namespace {

const char* const SHOW_HELP =
    "Usage: xbm show [--width COLUMNS] [--invert] FILE\n"
    "       xbm show [the options that prepare a picture] FILE\n"
    "\n"
    "Draws an XBM (or PBM, PGM, PPM, PAM or PNG) image in the terminal with\n"
    "Unicode half blocks, two pixel rows a character. An image wider than the\n"
    "terminal is scaled down to fit. FILE - reads standard input.\n"
    "\n"
    "  --width COLUMNS, -w COLUMNS   at most COLUMNS characters a line (default:\n"
    "                                the terminal's width, else $COLUMNS, else 80)\n"
    "  --invert, -i                  draw the white pixels instead of the black ones\n"
    "                                (for light text on a dark background)\n"
    "\n"
    "A picture (any file but XBM) is drawn as convert would make it with the\n"
    "same options, so that the result can be seen before it is written: --crop,\n"
    "--resize, --extent, --background, --alpha shape, --threshold and --dither\n"
    "(see 'xbm convert --help').\n";

// A scaled cell is drawn when at least a quarter of its pixels are: lines one
// pixel thin stay visible at up to four pixels a cell.
bool cellDrawn(uint64_t drawn, uint64_t pixels) { return pixels > 0 && 4 * drawn >= pixels; }

class ShowSink : public RowSink {
public:
    ShowSink(int32_t width, int32_t height, const ShowOptions& options, FILE* out)
        : width_(width), height_(height), invert_(options.invert), out_(out) {
        const int32_t columns = options.columns > 0 ? options.columns : 1;
        scale_ = (width + columns - 1) / columns;
        if (scale_ < 1) scale_ = 1;
        cells_ = (width + scale_ - 1) / scale_;
        upper_.assign(static_cast<size_t>(cells_), 0);
        lower_.assign(static_cast<size_t>(cells_), 0);
    }

    Status put(const uint8_t* row) override {
        const int32_t band = row_ % (2 * scale_);
        std::vector<uint64_t>& counts = band < scale_ ? upper_ : lower_;
        for (int32_t x = 0; x < width_; ++x) {
            const bool black = (row[x / 8] & (0x80 >> (x % 8))) != 0;
            if (black != invert_) ++counts[static_cast<size_t>(x / scale_)];
        }
        ++row_;
        if (band == 2 * scale_ - 1 || row_ == height_) return drawLine();
        return Status::success();
    }

    Status finish() override {
        if (fflush(out_) != 0) return systemFailure("cannot write the picture", sys::errorOfFailedWrite());
        return Status::success();
    }

private:
    // Draws the line of characters for the rows counted since the last one.
    Status drawLine() {
        const int32_t lineTop = (row_ - 1) / (2 * scale_) * (2 * scale_);
        const int32_t upperRows = std::min(scale_, row_ - lineTop);
        const int32_t lowerRows = std::max(0, row_ - lineTop - scale_);
        std::string line;
        size_t visible = 0;  // the line's length without trailing blanks
        for (int32_t cell = 0; cell < cells_; ++cell) {
            const int32_t columns = std::min(scale_, width_ - cell * scale_);
            const bool up = cellDrawn(upper_[cell], static_cast<uint64_t>(columns) * static_cast<uint64_t>(upperRows));
            const bool down = cellDrawn(lower_[cell], static_cast<uint64_t>(columns) * static_cast<uint64_t>(lowerRows));
            line += up ? (down ? "\u2588" : "\u2580") : (down ? "\u2584" : " ");
            if (up || down) visible = line.size();
        }
        line.resize(visible);
        line += '\n';
        upper_.assign(upper_.size(), 0);
        lower_.assign(lower_.size(), 0);
        if (fputs(line.c_str(), out_) < 0) return systemFailure("cannot write the picture", sys::errorOfFailedWrite());
        return Status::success();
    }

    int32_t width_;
    int32_t height_;
    bool invert_;
    FILE* out_;
    int32_t scale_;
    int32_t cells_;
    int32_t row_ = 0;
    std::vector<uint64_t> upper_;
    std::vector<uint64_t> lower_;
};

// The rows of an image's file, prepared by steps, drawn on standard output.
// An XBM file is one bit already: stepOption, the first option of the steps
// given, does not apply to it, and is put in wrongUsage. stepsRefused tells
// a failure of steps that do not fit the picture (a crop outside it).
Status drawImage(const FilterModule& module, const std::string& file, const ShowOptions& options,
                 const PictureSteps& steps, const std::string& stepOption, std::string& wrongUsage, bool& stepsRefused) {
    ImageInput image;
    Status opened = image.open(file);
    if (opened && image.isXbm() && !stepOption.empty()) {
        wrongUsage = stepOption + " does not apply to an XBM file, which is one bit already";
        return Status::failure(wrongUsage);
    }
    image.prepare(steps);
    if (opened) opened = image.readHeader(module, XbmUse::Image);
    stepsRefused = image.stepsRefused();
    if (!opened) return opened;
    std::unique_ptr<RowSink> sink = makeShowSink(image.width(), image.height(), options, stdout);
    if (image.isXbm()) return loadXbm(module, image.xbm(), image.xbmInfo(), *sink, nullptr);
    RowSource& source = image.source();
    std::vector<uint8_t> row(rowBufferBytes(source.width()));
    for (int32_t y = 0; y < source.height(); ++y) {
        Status step = source.next(row.data());
        if (!step) return step.on(Side::Input);
        step = sink->put(row.data());
        if (!step) return step.on(Side::Output);
    }
    Status finished = source.finish();
    if (!finished) return finished.on(Side::Input);
    finished = sink->finish().on(Side::Output);
    if (finished && !source.notice().empty())
        fprintf(stderr, "xbm: %s: %s\n", Sides(file, "-").input.c_str(), source.notice().c_str());
    return finished;
}

std::string checkOperands(const Arguments& args) {
    if (args.operands.empty()) return "show: no file given";
    if (args.operands.size() > 1) return "show takes one file";
    return "";
}

int runShow(const FilterModule& module, const Arguments& args) {
    if (standardOutputClosed()) {
        fputs("xbm: standard output is closed\n", stderr);
        return EXIT_FAILED;
    }
    sys::showUtf8On(stdout);
    ShowOptions options;
    options.columns = sys::lineColumns(stdout);
    options.invert = args.flag("invert");
    if (args.flag("width") && !parsePositive(*args.value("width"), &options.columns))
        return usageFailure("show", "--width takes a number of columns, 1 or more");
    // --invert is the drawing's, for an XBM file too.
    PictureSteps steps;
    std::string wrong = pictureOptions(args, steps);
    steps.invert = false;
    if (!wrong.empty()) return usageFailure("show", wrong);
    std::string stepOption;
    if (const char* option = firstPictureOption(args); option != nullptr && std::string(option) != "--invert") {
        stepOption = option;
        stepOption += " " + *args.value(option + 2);
    }
    bool stepsRefused = false;
    Status result = drawImage(module, args.operands[0], options, steps, stepOption, wrong, stepsRefused);
    if (!wrong.empty()) return usageFailure("show", wrong);
    if (result) return EXIT_OK;
    fflush(stdout);
    reportFailure(Sides(args.operands[0], "-"), result);
    return stepsRefused ? EXIT_USAGE : EXIT_FAILED;
}

std::vector<OptionRule> showOptionRules() {
    std::vector<OptionRule> rules = {{"width", 'w', true}, {"invert", 'i', false}};
    for (const OptionRule& rule : pictureOptionRules(false)) rules.push_back(rule);
    return rules;
}

}  // namespace

const Command& showCommand() {
    static const Command command = {"show", SHOW_HELP, showOptionRules(), checkOperands, runShow};
    return command;
}

std::unique_ptr<RowSink> makeShowSink(int32_t width, int32_t height, const ShowOptions& options, FILE* out) {
    return std::make_unique<ShowSink>(width, height, options, out);
}
