// PNG files of the tests' own, through libpng (Linux, and the build
// machine's writer of the files the Windows tests read).
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "tests/tool/images.h"

namespace {

int channelsOf(int colorType) {
    switch (colorType) {
    case PngType::GRAY: return 1;
    case PngType::GRAY_ALPHA: return 2;
    case PngType::RGB: return 3;
    case PngType::RGB_ALPHA: return 4;
    default: return 1;  // palette indexes
    }
}

// Packs one row of samples into PNG bytes: below 8 bits from the top bit
// down, 16 bits big-endian.
std::vector<uint8_t> packRow(const PngImage& image, int y) {
    // Counted in samples, not pixels: an RGB row of 11 pixels has 33. image.samples must hold this
    // many for every row.
    const int samplesPerRow = image.width * channelsOf(image.colorType);
    // Rounds up to whole bytes: 11 samples of 1 bit take 2. The zero fill matters, because the
    // packing below only sets bits, and it leaves the padding bits 0.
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
            // At 2 bits, sample 5 starts at bit 10, which is byte 1 with a shift of 8 - 2 - 2 = 4,
            // so a 3 becomes 0x30. A sample too large for the depth would spill into its
            // neighbour.
            row[bit / 8] |= static_cast<uint8_t>(sample << (8 - image.bitDepth - bit % 8));
        }
    }
    return row;
}

// libpng calls this for each piece of output; the pointer is the string that writeRows registered.
void append(png_structp png, png_bytep bytes, size_t count) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(bytes), count);
}

// Needed although it does nothing: given no flush function, libpng would use its own, which takes
// the pointer for a FILE.
void flushNothing(png_structp) {}

// Kept apart from pngBytes because a libpng error jumps back to the setjmp. No object with a
// destructor lives in this function, so the jump skips none, and the caller still frees the
// structs.
bool writeRows(png_structp png, png_infop info, std::string* file, const PngImage& image, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, file, append, flushNothing);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (image.colorType == PngType::PALETTE) {
        png_set_check_for_invalid_index(png, 0);  // a test may give indexes beyond the palette
        // A png_color is three bytes, red, green and blue, so the flat palette can be passed as it
        // is.
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(image.palette.data()),
                     static_cast<int>(image.palette.size() / 3));
        if (!image.paletteAlpha.empty())
            png_set_tRNS(png, info, image.paletteAlpha.data(), static_cast<int>(image.paletteAlpha.size()), nullptr);
    }
    if (image.colorType == PngType::GRAY && image.transparentGray >= 0) {
        // A gray image has one transparent sample value instead of a list of alphas, hence the
        // null list.
        png_color_16 transparent{};
        transparent.gray = static_cast<png_uint_16>(image.transparentGray);
        png_set_tRNS(png, info, nullptr, 0, &transparent);
    }
    if (image.gamma != 0) png_set_gAMA_fixed(png, info, image.gamma);
    if (image.srgbIntent >= 0) png_set_sRGB(png, info, image.srgbIntent);
    // Primaries with little green and much blue, so that luminance by them
    // is far from luminance by sRGB's.
    if (image.primaries) png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 15000, 60000, 30000, 10000);
    // Writes the chunks that come before the pixels, so everything must be set by now.
    // png_write_image then makes the interlace passes itself.
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// The CRC-32 that PNG prescribes, bit by bit, low bit first. For the four bytes "IEND" it gives
// 0xAE426082. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into the upper
// bits.
uint32_t crcOf(const std::string& bytes, size_t from, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < from + count; ++i) {
        crc ^= static_cast<uint8_t>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

uint32_t bigEndianAt(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// High byte first, as PNG stores its numbers: 13 becomes 00 00 00 0D.
std::string bigEndian(uint32_t value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
    return bytes;
}

// The chunk put in before the first IDAT, the patches made, every CRC made right.
void alter(std::string& file, const PngImage& image) {
    if (!image.chunkBeforeData.empty()) {
        // A chunk's length stands in the four bytes before its type, so the insertion point is 4
        // before the letters.
        const size_t data = file.find("IDAT") - 4;
        // The length counts the data alone, without the type, while the CRC covers both: "tRNS"
        // with two bytes of data has length 2.
        const std::string chunk = bigEndian(static_cast<uint32_t>(image.chunkBeforeData.size() - 4)) +
                                  image.chunkBeforeData +
                                  bigEndian(crcOf(image.chunkBeforeData, 0, image.chunkBeforeData.size()));
        file.insert(data, chunk);
    }
    // Made after the insertion, so offsets refer to the final file; those in the header are the
    // same either way.
    for (const auto& [offset, value] : image.patches) file[offset] = static_cast<char>(value);
    // Starts after the 8-byte signature. A chunk takes 12 bytes besides its data: IHDR at 8 with
    // length 13 has its CRC at 29, and the next chunk starts at 33. The walk trusts the length
    // fields, so a patch must not touch them.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = bigEndianAt(file, at);
        const std::string crc = bigEndian(crcOf(file, at + 4, length + 4));
        file.replace(at + 8 + length, 4, crc);
        at += 12 + length;
    }
}

}  // namespace

// Returns an empty string when libpng reports an error. rows points into packed, which therefore
// has to live until writeRows returns.
std::string pngBytes(const PngImage& image) {
    std::vector<std::vector<uint8_t>> packed;
    std::vector<png_bytep> rows;
    for (int y = 0; y < image.height; ++y) packed.push_back(packRow(image, y));
    for (auto& row : packed) rows.push_back(row.data());
    std::string file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool written = writeRows(png, info, &file, image, rows.data());
    png_destroy_write_struct(&png, &info);
    if (!written) return "";
    alter(file, image);
    return file;
}

ReadPng readPng(const std::string& path) {
    ReadPng result;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return result;
    // Just enough for the signature and IHDR up to the colour type at offset 25. They are read by
    // hand because the simplified libpng interface below converts the pixels and doesn't give the
    // stored depth.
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
    // The size depends on the format, so that is set first. At one byte per pixel without row
    // padding, gray has the same indexes as the bitmap.
    std::vector<uint8_t> gray(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr)) return result;
    result.bitmap = Bitmap(static_cast<int>(image.width), static_cast<int>(image.height));
    // 127 counts as black, 128 as white.
    for (size_t i = 0; i < gray.size(); ++i) result.bitmap.black[i] = gray[i] < 128 ? 1 : 0;
    result.ok = true;
    return result;
}
