#include "tool/picture/steps.h"

#include <cctype>
#include <climits>

namespace {

// A decimal number of at least one digit at text[at], which moves past it;
// false when there is none or it is above INT32_MAX.
bool readNumber(const std::string& text, size_t& at, int32_t& value) {
    if (at >= text.size() || !isdigit(static_cast<unsigned char>(text[at]))) return false;
    int64_t number = 0;
    while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) {
        number = number * 10 + (text[at] - '0');
        if (number > INT32_MAX) return false;
        ++at;
    }
    value = static_cast<int32_t>(number);
    return true;
}

const char* formOf(GeometryUse use) {
    switch (use) {
    case GeometryUse::Resize: return "WxH, WxH!, W or xH";
    case GeometryUse::Extent: return "WxH";
    default: return "WxH+X+Y";
    }
}

}  // namespace

std::string parseGeometry(const std::string& text, GeometryUse use, Geometry& geometry) {
    Geometry parsed;
    const std::string expected = std::string("is not a geometry of the form ") + formOf(use);
    size_t at = 0;
    const bool hasWidth = readNumber(text, at, parsed.width);
    bool hasHeight = false;
    if (at < text.size() && (text[at] == 'x' || text[at] == 'X')) {
        ++at;
        // "Wx" is W, as ImageMagick reads it.
        hasHeight = readNumber(text, at, parsed.height);
    }
    if (!hasWidth && !hasHeight) return expected;
    if (at < text.size() && text[at] == '!') {
        if (use != GeometryUse::Resize) return expected;
        parsed.exact = true;
        ++at;
    }
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        if (use != GeometryUse::Crop) return expected;
        if (text[at] == '-') return "has a negative offset: a crop is a region of the picture, +X+Y from its top left";
        ++at;
        if (!readNumber(text, at, parsed.x) || at >= text.size() || text[at] != '+') {
            if (at < text.size() && text[at] == '-')
                return "has a negative offset: a crop is a region of the picture, +X+Y from its top left";
            return expected;
        }
        ++at;
        if (!readNumber(text, at, parsed.y)) return expected;
        parsed.hasOffset = true;
    }
    if (at != text.size()) return expected;
    switch (use) {
    case GeometryUse::Resize:
        if (parsed.exact && (!hasWidth || !hasHeight)) return "gives \"!\" without both a width and a height";
        break;
    case GeometryUse::Extent:
        if (!hasWidth || !hasHeight) return expected;
        break;
    case GeometryUse::Crop:
        if (!hasWidth || !hasHeight || !parsed.hasOffset) return expected;
        break;
    }
    if ((hasWidth && parsed.width == 0) || (hasHeight && parsed.height == 0)) return "has a zero size";
    geometry = parsed;
    return {};
}
