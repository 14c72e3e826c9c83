// Writes the seeds of fuzz_png into the folder it is given (make-corpus runs
// it): for every colour type and bit depth, plain and interlaced, with
// transparency and without, a description of a small image (mode 2) and the
// PNG file libpng writes of it (mode 0); headers that declare far more than
// their file holds; a file cut short; and files to read as they are (mode
// 1): a wrong CRC, and bytes that are no PNG.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>

#include "fuzz/png_description.h"

namespace {

struct Kind {
    const char* name;
    uint8_t type;    // index of the description's colour types
    uint8_t depths;  // how many depths it has
};

const Kind KINDS[] = {{"gray", 0, 5}, {"rgb", 1, 2}, {"palette", 2, 4}, {"gray-alpha", 3, 2}, {"rgba", 4, 2}};
const int DEPTHS[][5] = {{1, 2, 4, 8, 16}, {8, 16}, {1, 2, 4, 8}, {8, 16}, {8, 16}};

// An irregular run of bytes that the description uses over and over.
std::string fill(size_t count, unsigned seed) {
    std::string bytes;
    unsigned state = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 16);
    }
    return bytes;
}

std::string description(int width, int height, uint8_t type, uint8_t depth, bool interlaced, bool transparency,
                        uint8_t entries, unsigned seed) {
    std::string d;
    for (int value : {width - 1, height - 1}) {
        d += static_cast<char>(value & 0xFF);
        d += static_cast<char>(value >> 8);
    }
    d += static_cast<char>(type);
    d += static_cast<char>(depth);
    d += static_cast<char>((interlaced ? 1 : 0) | (transparency ? 2 : 0));
    d += static_cast<char>(entries);
    return d + fill(97, seed);
}

std::string png(const std::string& d) {
    return fuzz::pngOf(fuzz::describedPng(reinterpret_cast<const uint8_t*>(d.data()), d.size()));
}

void put(const std::string& folder, const std::string& name, uint8_t mode, const std::string& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out << static_cast<char>(mode) << bytes;
    if (!out) {
        std::fprintf(stderr, "make_png_seeds: cannot write %s/%s\n", folder.c_str(), name.c_str());
        std::exit(1);
    }
}

void putBigEndian(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// The file with the header's width and height replaced (CRCs made right).
std::string declaring(std::string file, uint32_t width, uint32_t height) {
    putBigEndian(file, 16, width);
    putBigEndian(file, 20, height);
    fuzz::repairPng(file);
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_png_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    unsigned seed = 0;
    for (const Kind& kind : KINDS) {
        for (uint8_t depth = 0; depth < kind.depths; ++depth) {
            for (int interlaced = 0; interlaced < 2; ++interlaced) {
                for (int transparency = 0; transparency < 2; ++transparency) {
                    ++seed;
                    // Sizes that leave some of the seven passes without columns or rows.
                    const int width = 1 + static_cast<int>(seed * 5 % 13);
                    const int height = 1 + static_cast<int>(seed * 3 % 9);
                    const std::string d =
                        description(width, height, kind.type, depth, interlaced != 0, transparency != 0, 255, seed);
                    const std::string name = std::string(kind.name) + "-" +
                                             std::to_string(DEPTHS[kind.type][depth]) +
                                             (interlaced ? "-interlaced" : "") + (transparency ? "-trns" : "");
                    put(folder, "described-" + name, fuzz::PNG_DESCRIBED, d);
                    put(folder, name + ".png", fuzz::PNG_REPAIRED, png(d));
                }
            }
        }
    }

    const std::string small = png(description(7, 3, 0, 0, false, false, 0, 99));
    const std::string interlaced = png(description(7, 3, 4, 1, true, false, 0, 98));
    put(folder, "declares-most.png", fuzz::PNG_REPAIRED, declaring(small, 0x7FFFFFFF, 0x7FFFFFFF));
    put(folder, "declares-wide-row.png", fuzz::PNG_REPAIRED, declaring(small, 0x7FFFFFFF, 1));
    put(folder, "declares-rgba16-wide-row.png", fuzz::PNG_REPAIRED, declaring(interlaced, 0x7FFFFFFF, 1));
    put(folder, "declares-tall-interlaced.png", fuzz::PNG_REPAIRED, declaring(interlaced, 1, 0x40000000));
    put(folder, "declares-past-png.png", fuzz::PNG_REPAIRED, declaring(small, 0x80000000, 1));
    put(folder, "declares-more-rows.png", fuzz::PNG_REPAIRED, declaring(small, 7, 300));
    put(folder, "cut-short.png", fuzz::PNG_REPAIRED, small.substr(0, small.size() - 20));
    std::string wrongCrc = small;
    wrongCrc[wrongCrc.size() - 13] ^= 0x40;  // the IDAT's CRC: IEND's 12 bytes follow it
    put(folder, "wrong-crc.png", fuzz::PNG_AS_IT_IS, wrongCrc);
    put(folder, "no-png.gif", fuzz::PNG_AS_IT_IS, "GIF89a\1\0\1\0");
    return 0;
}
