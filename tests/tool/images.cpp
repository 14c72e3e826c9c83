#include "images.h"

#include <png.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pbm.h"

Picture rowsOf(const Bitmap& bitmap) {
    Picture rows;
    for (int y = 0; y < bitmap.height; ++y) {
        std::string row;
        for (int x = 0; x < bitmap.width; ++x) row += bitmap.at(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

Bitmap bitmapOf(const Picture& rows) {
    Bitmap bitmap(widthOf(rows), heightOf(rows));
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) bitmap.set(x, y, rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#');
    return bitmap;
}

std::string picture(const Bitmap& bitmap) {
    std::string text = "\n";
    for (const std::string& row : rowsOf(bitmap)) text += row + '\n';
    return text;
}

Bitmap pattern(int width, int height, unsigned seed) {
    Bitmap bitmap(width, height);
    unsigned state = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            bitmap.set(x, y, (state >> 16) & 1);
        }
    }
    bitmap.set(0, 0, true);
    bitmap.set(width - 1, height - 1, true);
    if (width > 1) bitmap.set(1, 0, false);
    return bitmap;
}

std::string xbmText(const Bitmap& bitmap, const std::string& name, XbmStyle style) {
    const bool x11 = style == XbmStyle::X11;
    const int bits = x11 ? 8 : 16;
    // One row to a line.
    return xbmHeader(bitmap.width, bitmap.height, x11 ? "unsigned char" : "short", name) +
           xbmElements(elementsOfPicture(rowsOf(bitmap), bits), (bitmap.width + bits - 1) / bits, bits / 4);
}

namespace {

// The value of "#define <something>suffix N".
bool definition(const std::string& text, const std::string& suffix, std::string* macro, int* value) {
    size_t at = 0;
    while ((at = text.find("#define ", at)) != std::string::npos) {
        at += 8;
        const size_t end = text.find_first_of(" \t", at);
        if (end == std::string::npos) return false;
        const std::string name = text.substr(at, end - at);
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            *macro = name;
            *value = atoi(text.c_str() + end);
            return true;
        }
    }
    return false;
}

}  // namespace

ParsedXbm parseXbm(const std::string& text) {
    ParsedXbm parsed;
    std::string heightMacro;
    int width = 0, height = 0;
    if (!definition(text, "_width", &parsed.widthMacro, &width) || !definition(text, "_height", &heightMacro, &height))
        return parsed;
    const size_t open = text.find('{');
    if (open == std::string::npos || width <= 0 || height <= 0) return parsed;
    const int bits = text.rfind("short", open) != std::string::npos ? 16 : 8;
    const int perRow = (width + bits - 1) / bits;
    parsed.bitmap = Bitmap(width, height);
    const char* p = text.c_str() + open + 1;
    for (int y = 0; y < height; ++y) {
        for (int e = 0; e < perRow; ++e) {
            while (*p != '\0' && !isdigit(static_cast<unsigned char>(*p))) {
                if (*p == '}') return parsed;
                ++p;
            }
            char* end;
            const unsigned long value = strtoul(p, &end, 0);
            if (end == p) return parsed;
            p = end;
            for (int bit = 0; bit < bits && e * bits + bit < width; ++bit)
                parsed.bitmap.set(e * bits + bit, y, (value >> bit) & 1);
        }
    }
    parsed.ok = text.find('}', static_cast<size_t>(p - text.c_str())) != std::string::npos;
    return parsed;
}

std::string pbmRaw(const Bitmap& bitmap) {
    std::string bytes = "P4\n# made by a test\n" + std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; x += 8) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8 && x + bit < bitmap.width; ++bit)
                if (bitmap.at(x + bit, y)) byte |= static_cast<uint8_t>(0x80 >> bit);
            bytes += static_cast<char>(byte);
        }
    }
    return bytes;
}

std::string pbmPlain(const Bitmap& bitmap) {
    std::string text = "P1\n" + std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            text += bitmap.at(x, y) ? '1' : '0';
            // Some digits apart, some run together: both are plain PBM.
            if (x % 3 != 1) text += ' ';
        }
        text += '\n';
    }
    return text;
}

bool parseRawPbm(const std::string& bytes, Bitmap* bitmap) {
    Pbm pbm;
    if (!parsePbm(bytes, &pbm) || !pbm.raw) return false;
    *bitmap = bitmapOf(pictureOf(pbm.rows, pbm.width));
    return true;
}

namespace {

int channelsOf(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette indexes
    }
}

// Packs one row of samples into PNG bytes: below 8 bits from the top bit
// down, 16 bits big-endian.
std::vector<uint8_t> packRow(const PngImage& image, int y) {
    const int samplesPerRow = image.width * channelsOf(image.colorType);
    std::vector<uint8_t> row((static_cast<size_t>(samplesPerRow) * image.bitDepth + 7) / 8, 0);
    for (int i = 0; i < samplesPerRow; ++i) {
        const uint16_t sample = image.samples[static_cast<size_t>(y) * samplesPerRow + i];
        if (image.bitDepth == 16) {
            row[2 * i] = static_cast<uint8_t>(sample >> 8);
            row[2 * i + 1] = static_cast<uint8_t>(sample);
        } else if (image.bitDepth == 8) {
            row[i] = static_cast<uint8_t>(sample);
        } else {
            const int bit = i * image.bitDepth;
            row[bit / 8] |= static_cast<uint8_t>(sample << (8 - image.bitDepth - bit % 8));
        }
    }
    return row;
}

bool writeRows(png_structp png, png_infop info, FILE* file, const PngImage& image, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (image.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(image.palette.data()),
                     static_cast<int>(image.palette.size() / 3));
        if (!image.paletteAlpha.empty())
            png_set_tRNS(png, info, image.paletteAlpha.data(), static_cast<int>(image.paletteAlpha.size()), nullptr);
    }
    if (image.colorType == PNG_COLOR_TYPE_GRAY && image.transparentGray >= 0) {
        png_color_16 transparent{};
        transparent.gray = static_cast<png_uint_16>(image.transparentGray);
        png_set_tRNS(png, info, nullptr, 0, &transparent);
    }
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool writePng(const std::string& path, const PngImage& image) {
    std::vector<std::vector<uint8_t>> packed;
    std::vector<png_bytep> rows;
    for (int y = 0; y < image.height; ++y) packed.push_back(packRow(image, y));
    for (auto& row : packed) rows.push_back(row.data());
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool written = writeRows(png, info, file, image, rows.data());
    png_destroy_write_struct(&png, &info);
    return fclose(file) == 0 && written;
}

ReadPng readPng(const std::string& path) {
    ReadPng result;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return result;
    unsigned char header[26];
    const bool haveHeader = fread(header, 1, sizeof header, file) == sizeof header;
    fclose(file);
    if (!haveHeader || memcmp(header + 12, "IHDR", 4) != 0) return result;
    result.bitDepth = header[24];
    result.colorType = header[25];

    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> gray(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr)) return result;
    result.bitmap = Bitmap(static_cast<int>(image.width), static_cast<int>(image.height));
    for (size_t i = 0; i < gray.size(); ++i) result.bitmap.black[i] = gray[i] < 128 ? 1 : 0;
    result.ok = true;
    return result;
}
