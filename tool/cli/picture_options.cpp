#include "tool/cli/picture_options.h"

#include <cstdlib>

namespace {

// Those of the options that change the picture, in the order of the steps.
const char* const STEP_OPTIONS[] = {"crop",      "resize", "extent", "background", "alpha",
                                    "threshold", "dither", "invert"};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// white, black or #rrggbb, as ImageMagick and netpbm write colours.
bool parseColour(const std::string& text, uint8_t colour[3]) {
    if (text == "white" || text == "black") {
        colour[0] = colour[1] = colour[2] = text == "white" ? 255 : 0;
        return true;
    }
    if (text.size() != 7 || text[0] != '#') return false;
    for (size_t i = 1; i < 7; ++i)
        if (!isHexDigit(text[i])) return false;
    for (int c = 0; c < 3; ++c)
        colour[c] = static_cast<uint8_t>(std::strtoul(text.substr(1 + 2 * c, 2).c_str(), nullptr, 16));
    return true;
}

// A whole percentage from 0 to 100, in decimal digits.
bool parsePercent(const std::string& text, int* value) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::atoi(text.c_str());
    return *value <= 100;
}

std::string geometryOption(const Arguments& args, const char* name, GeometryUse use, bool& given,
                           Geometry& geometry) {
    const std::string* text = args.value(name);
    if (text == nullptr) return "";
    given = true;
    const std::string wrong = parseGeometry(*text, use, geometry);
    if (wrong.empty()) return "";
    return "--" + std::string(name) + " " + *text + ": " + wrong;
}

}  // namespace

std::vector<OptionRule> pictureOptionRules(bool withMask) {
    std::vector<OptionRule> rules = {{"threshold", 0, true},  {"dither", 0, true}, {"background", 0, true},
                                     {"alpha", 0, true},      {"resize", 0, true}, {"extent", 0, true},
                                     {"crop", 0, true}};
    if (withMask) rules.push_back({"mask", 0, true});
    return rules;
}

std::string pictureOptions(const Arguments& args, PictureSteps& steps) {
    std::string wrong = geometryOption(args, "crop", GeometryUse::Crop, steps.crop, steps.cropArea);
    if (wrong.empty()) wrong = geometryOption(args, "resize", GeometryUse::Resize, steps.resize, steps.resizeTo);
    if (wrong.empty()) wrong = geometryOption(args, "extent", GeometryUse::Extent, steps.extent, steps.extentTo);
    if (!wrong.empty()) return wrong;
    if (const std::string* colour = args.value("background"); colour != nullptr && !parseColour(*colour, steps.background))
        return "--background takes white, black or #rrggbb, not " + *colour;
    if (const std::string* alpha = args.value("alpha"); alpha != nullptr) {
        if (*alpha != "shape") return "--alpha takes shape, not " + *alpha;
        steps.alphaShape = true;
    }
    if (const std::string* percent = args.value("threshold"); percent != nullptr && !parsePercent(*percent, &steps.threshold))
        return "--threshold takes a percentage from 0 to 100, not " + *percent;
    if (const std::string* dither = args.value("dither"); dither != nullptr) {
        if (*dither == "fs") steps.dither = Dither::FloydSteinberg;
        else if (*dither == "atkinson") steps.dither = Dither::Atkinson;
        else if (*dither == "ordered") steps.dither = Dither::Ordered;
        else return "--dither takes fs, atkinson or ordered, not " + *dither;
    }
    steps.invert = args.flag("invert");
    // The shape comes from the opacity alone: no level to threshold or dither at.
    if (steps.alphaShape)
        for (const char* name : {"threshold", "dither"})
            if (const std::string* value = args.value(name); value != nullptr)
                return "--" + std::string(name) + " " + *value +
                       " does not apply with --alpha shape, which takes the shape from the opacity alone";
    return "";
}

const char* firstPictureOption(const Arguments& args) {
    static const std::string names[] = {"--crop",      "--resize", "--extent", "--background", "--alpha",
                                        "--threshold", "--dither", "--invert"};
    for (size_t i = 0; i < sizeof STEP_OPTIONS / sizeof *STEP_OPTIONS; ++i)
        if (args.flag(STEP_OPTIONS[i])) return names[i].c_str();
    return nullptr;
}
