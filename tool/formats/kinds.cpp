#include "tool/formats/kinds.h"

#include "tool/platform/files.h"

namespace {

bool sameIgnoringCase(const std::string& a, const char* b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return i == a.size() && b[i] == '\0';
}

}  // namespace

bool formatOfWord(const std::string& word, Format* format) {
    static const struct {
        const char* word;
        Format format;
    } formats[] = {{"xbm", Format::Xbm}, {"pbm", Format::Pbm}, {"png", Format::Png}};
    for (const auto& known : formats) {
        if (sameIgnoringCase(word, known.word)) {
            *format = known.format;
            return true;
        }
    }
    return false;
}

bool formatOfInputWord(const std::string& word, Format* format) {
    static const struct {
        const char* word;
        Format format;
    } readOnly[] = {{"pgm", Format::Pbm}, {"ppm", Format::Pbm}, {"pnm", Format::Pbm}, {"pam", Format::Pbm}, {"jpeg", Format::Jpeg},
                    {"jpg", Format::Jpeg}, {"gif", Format::Gif},  {"bmp", Format::Bmp}};
    for (const auto& known : readOnly) {
        if (sameIgnoringCase(word, known.word)) {
            *format = known.format;
            return true;
        }
    }
    return formatOfWord(word, format);
}

bool formatOfName(const std::string& path, Format* format) {
    const std::string base = baseNameOf(path);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos) return false;
    return formatOfWord(base.substr(dot + 1), format);
}

const char* extensionOf(Format format) {
    switch (format) {
    case Format::Xbm: return "xbm";
    case Format::Pbm: return "pbm";
    case Format::Png: return "png";
    case Format::Jpeg: return "jpg";
    case Format::Gif: return "gif";
    case Format::Bmp: return "bmp";
    }
    return "";
}

const char* kindOf(Format format) {
    switch (format) {
    case Format::Xbm: return "XBM";
    case Format::Pbm: return "PBM";
    case Format::Png: return "PNG";
    case Format::Jpeg: return "JPEG";
    case Format::Gif: return "GIF";
    case Format::Bmp: return "BMP";
    }
    return "";
}
