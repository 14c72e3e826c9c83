#include "tests/tool/png_inputs.h"

#include <algorithm>

#include "tests/support/xbm_text.h"

// Pixel (x, y) takes entry (x + 2 * y) % pixels.size(), so each row starts two entries further on:
// with three pixels, rows 0, 1 and 2 start at entries 0, 2 and 1. A list of one or two gives equal
// rows. The list must not be empty, and each entry needs as many samples as the colour type has
// channels, since packRow counts on that.
PngImage pngOf(int colorType, int bitDepth, const Samples& pixels, int width, int height) {
    PngImage image;
    image.width = width;
    image.height = height;
    image.colorType = colorType;
    image.bitDepth = bitDepth;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto& pixel = pixels[(x + 2 * y) % pixels.size()];
            image.samples.insert(image.samples.end(), pixel.begin(), pixel.end());
        }
    return image;
}

// A factor of 257 turns 8-bit samples into 16-bit ones exactly: 255 becomes 65535 and 128 becomes
// 0x8080. The list comes by value, so the shared constants stay as they are. Products above 65535
// would lose their high bits.
Samples scaled(Samples pixels, uint16_t factor) {
    for (auto& pixel : pixels)
        for (auto& sample : pixel) sample = static_cast<uint16_t>(sample * factor);
    return pixels;
}

// Ten entries, one fewer than the default width of 11, so that each row of a default image shows
// all of them.
const Samples RGB_PIXELS = {{255, 0, 0},     {0, 255, 0},     {0, 0, 255}, {255, 255, 0},   {255, 0, 255},
                            {0, 255, 255},   {127, 127, 127}, {128, 128, 128}, {0, 0, 0}, {255, 255, 255}};
const Samples RGBA_PIXELS = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 0, 200},       {0, 0, 0, 60},
                             {255, 255, 255, 0}, {255, 0, 0, 128}, {0, 0, 255, 230},    {0, 0, 0, 0},
                             {127, 127, 127, 255}, {128, 128, 128, 255}};
// If laid over white, black at alpha 200 gives 55 and at alpha 60 gives 195, one on either side of
// half.
const Samples GRAY_ALPHA_PIXELS = {{0, 255}, {255, 255}, {100, 255}, {100, 100}, {0, 200},
                                   {0, 60},  {200, 0},   {127, 255}, {128, 255}};

// The palette is a flat list of red, green and blue bytes, three per colour. The alpha list may be
// shorter than the palette: PNG takes the colours beyond its end as opaque.
PngImage withPalette(PngImage image, std::vector<uint8_t> palette, std::vector<uint8_t> alpha) {
    image.palette = std::move(palette);
    image.paletteAlpha = std::move(alpha);
    return image;
}

// Sets the flag only. The samples stay in plain row order, and libpng splits them into passes when
// the file is written.
PngImage interlaced(PngImage image) {
    image.interlaced = true;
    return image;
}

// The key is in the image's own sample range. 0 is a real key, black, so writeRows takes a
// negative value as none, and it writes the key for GRAY images only.
PngImage transparentGray(PngImage image, int gray) {
    image.transparentGray = gray;
    return image;
}

// The default width of 11 leaves unused bits at the end of each row for the depths below 8. The
// interlaced sizes, 19 by 13 and 23 by 11, are no multiples of 8, so the passes end in incomplete
// blocks. Palette8Transparent has six colours but four alphas, which leaves the last two opaque.
std::vector<PngCase> pngCases() {
    return {
        {"Gray1", pngOf(PngType::GRAY, 1, {{0}, {1}, {1}})},
        {"Gray2", pngOf(PngType::GRAY, 2, {{0}, {1}, {2}, {3}})},
        {"Gray4", pngOf(PngType::GRAY, 4, {{0}, {7}, {8}, {15}, {3}})},
        {"Gray8", pngOf(PngType::GRAY, 8, {{0}, {60}, {127}, {128}, {200}, {255}})},
        {"Gray16", pngOf(PngType::GRAY, 16, {{0}, {0x7FFF}, {0x8000}, {0xFFFF}, {0x3000}, {0xC000}})},
        {"Gray8Transparent", transparentGray(pngOf(PngType::GRAY, 8, {{0}, {10}, {250}, {120}}), 0)},
        {"GrayAlpha8", pngOf(PngType::GRAY_ALPHA, 8, GRAY_ALPHA_PIXELS)},
        {"GrayAlpha16", pngOf(PngType::GRAY_ALPHA, 16, scaled(GRAY_ALPHA_PIXELS, 257))},
        {"Rgb8", pngOf(PngType::RGB, 8, RGB_PIXELS)},
        {"Rgb16", pngOf(PngType::RGB, 16, scaled(RGB_PIXELS, 257))},
        {"Rgba8", pngOf(PngType::RGB_ALPHA, 8, RGBA_PIXELS)},
        {"Rgba16", pngOf(PngType::RGB_ALPHA, 16, scaled(RGBA_PIXELS, 257))},
        {"Palette2", withPalette(pngOf(PngType::PALETTE, 2, {{0}, {1}, {2}, {3}}),
                                 {255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0})},
        {"Palette8Transparent",
         withPalette(pngOf(PngType::PALETTE, 8, {{0}, {1}, {2}, {3}, {4}, {5}}),
                     {255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128}, {255, 60, 200, 255})},
        {"Gray8Interlaced", interlaced(pngOf(PngType::GRAY, 8, {{0}, {60}, {127}, {128}, {200}, {255}}, 19, 13))},
        {"RgbaInterlaced", interlaced(pngOf(PngType::RGB_ALPHA, 8, RGBA_PIXELS, 23, 11))},
    };
}

namespace {

// In units of 1/100000, as the gAMA chunk stores it: 45455 stands for 0.45455, about 1/2.2.
// writeRows takes 0 as no gamma.
PngImage withGamma(PngImage image, int gamma) {
    image.gamma = gamma;
    return image;
}

// Intent 0 is a valid value, so writeRows takes a negative one, not 0, as no sRGB chunk.
PngImage withSrgb(PngImage image) {
    image.srgbIntent = 0;  // perceptual
    return image;
}

// Only asks for the chunk; writeRows holds the primaries themselves.
PngImage withPrimaries(PngImage image) {
    image.primaries = true;
    return image;
}

// Saturated colours, whose luminance moves most when samples are taken as
// gamma-encoded, or weighed by other primaries.
const Samples SATURATED = {{255, 0, 255}, {0, 0, 255},   {255, 0, 0}, {0, 255, 0}, {160, 0, 160},
                           {0, 160, 160}, {200, 60, 0},  {0, 0, 0},   {255, 255, 255}};

}  // namespace

// {0, 160, 160} shows why these colours tell. Weighed as stored, it has a luminance of about 126,
// just below half; decoded with gamma 2.2, weighed and encoded again, it comes to about 143, above
// half. Applying the chunk would thus turn the pixel from dark to light.
std::vector<PngCase> colourSpaceCases() {
    return {
        {"Gamma", withGamma(pngOf(PngType::RGB, 8, SATURATED), 45455)},
        {"GammaOnAPalette", withGamma(withPalette(pngOf(PngType::PALETTE, 8, {{0}, {1}, {2}, {3}, {4}}),
                                                  {255, 0, 255, 0, 0, 255, 160, 0, 160, 0, 0, 0, 255, 255, 255}),
                                      45455)},
        {"GammaOn16Bits", withGamma(pngOf(PngType::RGB, 16, scaled(SATURATED, 257)), 45455)},
        {"GammaWithAlpha",
         withGamma(pngOf(PngType::RGB_ALPHA, 8,
                         {{255, 0, 255, 255}, {0, 160, 160, 255}, {160, 0, 160, 200}, {0, 0, 255, 255}, {0, 0, 0, 0},
                          {0, 160, 160, 240}, {255, 255, 255, 255}}),
                   45455)},
        {"Srgb", withSrgb(pngOf(PngType::RGB, 8, SATURATED))},
        {"Primaries", withPrimaries(pngOf(PngType::RGB, 8, SATURATED))},
        {"AllThree", withPrimaries(withSrgb(withGamma(pngOf(PngType::RGB, 8, SATURATED), 45455)))},
    };
}

// Set pixels become sample 0, because gray 0 is black in PNG while a bitmap marks black as true.
PngImage bitonePng(const Bitmap& bitmap) {
    PngImage png;
    png.width = bitmap.width;
    png.height = bitmap.height;
    png.colorType = PngType::GRAY;
    png.bitDepth = 1;
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) png.samples.push_back(bitmap.at(x, y) ? 0 : 1);
    return png;
}

PngImage grayPngOf(const Bitmap& bitmap, uint16_t dark, uint16_t light) {
    // The single sample 0 only gives the image its size; the loop then overwrites each one. With
    // one sample per pixel, y * width + x is the sample's index.
    PngImage png = pngOf(PngType::GRAY, 8, {{0}}, bitmap.width, bitmap.height);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            png.samples[static_cast<size_t>(y) * bitmap.width + x] = bitmap.at(x, y) ? dark : light;
    return png;
}

// With a single entry in the list, every index modulo 1 is 0, so all pixels get this gray. It must
// be at most 255 to fit the 8-bit depth.
PngImage flatGrayPng(int width, int height, uint16_t gray) { return pngOf(PngType::GRAY, 8, {{gray}}, width, height); }

// The first pixel decides between RGB and gray for the whole image, so the list must not be empty
// and all its pixels need the same number of samples.
PngImage pngOfPixels(const std::vector<Pixel>& pixels, int bitDepth, const std::function<unsigned(unsigned)>& scale) {
    PngImage image;
    image.width = NETPBM_WIDTH;
    // Rounds up to whole rows: 256 pixels make 4 rows, 101 make 2.
    image.height = static_cast<int>((pixels.size() + NETPBM_WIDTH - 1) / NETPBM_WIDTH);
    image.colorType = pixels[0].size() == 3 ? PngType::RGB : PngType::GRAY;
    image.bitDepth = bitDepth;
    // Places past the end of the list repeat its last pixel: 101 pixels in 2 rows of 64 leave 27
    // such places.
    for (int i = 0; i < image.width * image.height; ++i)
        for (unsigned sample : pixels[std::min<size_t>(static_cast<size_t>(i), pixels.size() - 1)])
            image.samples.push_back(static_cast<uint16_t>(scale(sample)));
    return image;
}

namespace {

unsigned same(unsigned sample) { return sample; }

// Rounded to the nearest, as the tool documents: sample * top / maxval.
std::function<unsigned(unsigned)> widenedTo(unsigned top, unsigned maxval) {
    // Adding maxval / 2 before the division rounds to nearest, halves up for an even maxval: 50 of
    // 100 gives (12750 + 50) / 100 = 128. The largest product here, 4095 * 65535, still fits 32
    // bits. The captures are copies because the function outlives this call.
    return [=](unsigned sample) { return (sample * top + maxval / 2) / maxval; };
}

// Both ends are included when step divides maxval. A step of 0 would never end.
std::vector<Pixel> everyGray(unsigned maxval, unsigned step = 1) {
    std::vector<Pixel> pixels;
    for (unsigned v = 0; v <= maxval; v += step) pixels.push_back({v});
    return pixels;
}

// Grays near half of maxval, one apart, and a spread over the whole range.
std::vector<Pixel> graysAroundHalf(unsigned maxval) {
    std::vector<Pixel> pixels;
    // For 65535 this runs from 32467 to 33067, 601 grays. The subtraction is unsigned, so maxval
    // must be at least 600, or the start would wrap to a huge number.
    for (unsigned v = maxval / 2 - 300; v <= maxval / 2 + 300; ++v) pixels.push_back({v});
    // For 65535 the step is 675, which gives 98 grays from 0 to 65475. A maxval below 97 would
    // make the step 0.
    for (unsigned v = 0; v <= maxval; v += maxval / 97) pixels.push_back({v});
    return pixels;
}

// Colours whose luminance lies near half, and the corners of the cube. In
// integers, so that every compiler makes the same ones.
std::vector<Pixel> coloursAroundHalf(unsigned maxval, int count) {
    std::vector<Pixel> pixels;
    unsigned state = 12345;
    // A linear congruential generator that relies on unsigned wrap-around, which C++ defines. The
    // shift drops the low bits, the least random ones. Adding or reordering calls changes every
    // later colour, and with it the fixture's content.
    auto next = [&](unsigned range) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % range;
    };
    // Bits 0, 1 and 2 of corner switch red, green and blue to full: corner 5 is magenta.
    for (unsigned corner = 0; corner < 8; ++corner)
        pixels.push_back({corner & 1 ? maxval : 0, corner & 2 ? maxval : 0, corner & 4 ? maxval : 0});
    for (int i = 0; i < count; ++i) {
        // Pick red and blue, then the green that puts the luminance (0.2126,
        // 0.7152, 0.0722) at half, up to two steps of 8-bit gray off either way.
        const int64_t r = next(maxval + 1), b = next(maxval + 1);
        // next gives 0 to 2000, hence -1000 to 1000. The cast comes before the subtraction, which
        // would otherwise wrap in unsigned arithmetic.
        const int64_t nudge = static_cast<int64_t>(next(2001)) - 1000;  // in 1/500 of a step
        // Green is kept as a fraction over this denominator until the end, so only one division
        // rounds. With maxval 255, red 100, blue 50 and no nudge, green is (1275000 - 212600 -
        // 36100) / 7152, which truncates to 143 and gives a luminance of about 127.1. At maxval
        // 65535 the terms pass 10^13, hence the 64-bit integers.
        const int64_t denominator = int64_t{7152} * 500 * 255;
        const int64_t numerator =
            (int64_t{5000} * maxval - 2126 * r - 722 * b) * 500 * 255 + nudge * maxval * 7152;
        if (numerator < 0 || numerator > int64_t{maxval} * denominator) continue;
        pixels.push_back({static_cast<unsigned>(r), static_cast<unsigned>(numerator / denominator),
                          static_cast<unsigned>(b)});
    }
    return pixels;
}

}  // namespace

// same fits only where maxval is the top sample of the PNG depth, such as 15 for 4 bits. The other
// maxvals go to the next depth that holds them, 8 or 16 bits, through widenedTo with that depth's
// top.
std::vector<SameAsPngCase> sameAsPngCases() {
    return {
        {"Gray255", everyGray(255), 255, 8, same},
        {"Gray65535", graysAroundHalf(65535), 65535, 16, same},
        {"Gray1AsOneBitPng", everyGray(1), 1, 1, same},
        {"Gray3AsTwoBitPng", everyGray(3), 3, 2, same},
        {"Gray15AsFourBitPng", everyGray(15), 15, 4, same},
        {"Gray100", everyGray(100), 100, 8, widenedTo(255, 100)},
        {"Gray1000", everyGray(1000), 1000, 16, widenedTo(65535, 1000)},
        {"Rgb255", coloursAroundHalf(255, 3000), 255, 8, same},
        {"Rgb65535", coloursAroundHalf(65535, 3000), 65535, 16, same},
        {"Rgb100", coloursAroundHalf(100, 2000), 100, 8, widenedTo(255, 100)},
        {"Rgb4095", coloursAroundHalf(4095, 2000), 4095, 16, widenedTo(65535, 4095)},
    };
}

namespace {

// The image with a byte of its header chunk (IHDR) changed: 24 is the bit
// depth, 25 the colour type, 26, 27 and 28 the compression, filter and
// interlace methods.
PngImage withHeaderByte(PngImage image, uint32_t offset, uint8_t value) {
    // The patch is made on the encoded file, since libpng would not write such a header itself;
    // alter then corrects the CRC, so the changed value is the only damage. Offsets count from the
    // start of the file.
    image.patches.push_back({offset, value});
    return image;
}

// The chunk is its four-letter type followed by its data; alter adds the length and the CRC. An
// image holds one such chunk, so a second call replaces the first.
PngImage withChunk(PngImage image, const std::string& chunk) {
    image.chunkBeforeData = chunk;
    return image;
}

const std::string DAMAGED = "the PNG file is damaged: ";

}  // namespace

// The tRNS strings carry an explicit length because they contain zero bytes, at which a plain
// literal would end. Their samples take two bytes each, high byte first, so \1\0 is 256. The cases
// with a bad palette index have headerRefused false, as only the pixels show the fault.
std::vector<MalformedPngCase> malformedPngCases() {
    const PngImage gray8 = pngOf(PngType::GRAY, 8, {{0}, {255}, {100}});
    // Two bits can hold index 3, but nine palette bytes make only colours 0 to 2.
    const PngImage threeColours = withPalette(pngOf(PngType::PALETTE, 2, {{0}, {1}, {2}, {3}, {1}}),
                                              {0, 0, 0, 255, 255, 255, 200, 0, 0});
    // In row order index 200 first appears at x = 4 of row 0. Interlaced, it already occurs in the
    // first pass, at (8, 8), since (8 + 16) % 5 is 4.
    const PngImage twoColours = withPalette(pngOf(PngType::PALETTE, 8, {{0}, {1}, {1}, {0}, {200}}, 9, 9),
                                            {0, 0, 0, 255, 255, 255}, {255, 0});
    const std::string headerGives = DAMAGED + "its header (IHDR) gives ";
    return {
        {"PaletteIndexBeyondThePalette", threeColours, false,
         DAMAGED + "a pixel has palette index 3, beyond its palette of 3 colours"},
        {"InterlacedPaletteIndexBeyond", interlaced(twoColours), false,
         DAMAGED + "a pixel has palette index 200, beyond its palette of 2 colours"},
        {"GrayKeyAboveTheDepth", withChunk(pngOf(PngType::GRAY, 2, {{0}, {3}, {1}, {2}}), std::string("tRNS\0\7", 6)),
         true, DAMAGED + "its transparent colour (tRNS) has a sample of 7, above the 3 that 2-bit samples hold"},
        {"RgbKeyAboveTheDepth",
         withChunk(pngOf(PngType::RGB, 8, {{0, 0, 0}, {255, 255, 255}}), std::string("tRNS\0\0\1\0\0\0", 10)),
         true, DAMAGED + "its transparent colour (tRNS) has a sample of 256, above the 255 that 8-bit samples hold"},
        {"GrayOfThreeBits", withHeaderByte(gray8, 24, 3), true,
         headerGives + "a bit depth of 3, which gray images cannot have"},
        {"PaletteOfSixteenBits", withHeaderByte(withPalette(pngOf(PngType::PALETTE, 8, {{0}, {1}}), {0, 0, 0, 9, 9, 9}), 24, 16),
         true, headerGives + "a bit depth of 16, which palette images cannot have"},
        {"RgbOfFourBits", withHeaderByte(pngOf(PngType::RGB, 8, {{0, 0, 0}, {255, 255, 255}}), 24, 4), true,
         headerGives + "a bit depth of 4, which RGB images cannot have"},
        {"ColourTypeFive", withHeaderByte(gray8, 25, 5), true, headerGives + "colour type 5, which PNG does not define"},
        {"CompressionMethodOne", withHeaderByte(gray8, 26, 1), true, headerGives + "compression method 1 (PNG has only 0)"},
        {"FilterMethodOne", withHeaderByte(gray8, 27, 1), true, headerGives + "filter method 1 (PNG has only 0)"},
        {"InterlaceMethodTwo", withHeaderByte(gray8, 28, 2), true, headerGives + "interlace method 2 (PNG has 0 and 1)"},
    };
}

std::vector<PngImage> pngInputs() {
    std::vector<PngImage> all;
    for (const MalformedPngCase& c : malformedPngCases()) all.push_back(c.image);
    for (const auto& cases : {pngCases(), colourSpaceCases()})
        for (const PngCase& c : cases) all.push_back(c.image);
    for (const SameAsPngCase& c : sameAsPngCases()) all.push_back(pngOfPixels(c.pixels, c.pngBitDepth, c.toPng));
    // messages_test.cpp and replace_test.cpp (failures), batch_test.cpp, and every picture that show_test.cpp draws.
    all.push_back(pngOf(PngType::GRAY, 8, {{0}, {255}}, 40, 40));
    all.push_back(pngOf(PngType::GRAY, 8, {{0}, {255}}, 16, 16));
    all.push_back(bitonePng(pattern(9, 9, 2)));
    for (const Picture& shown : {Picture{"#..#", "##..", "..##", ".###"}, Picture{"###", "#.#", "..#"},
                                 Picture{"....", "....", "#...", "...."},
                                 Picture{"#.......", "........", "..##....", "..##...."},
                                 Picture{"#.#.#.#.#", "#.#.#.#.#", "#.#.#.#.#", "#.#.#.#.#"},
                                 Picture{"###.#...", "....#...", "....#...", "....#..."}, Picture{"#.", ".#"}})
        all.push_back(grayPngOf(bitmapOf(shown), 20, 230));
    // pipes_test.cpp
    for (const Bitmap& piped : {pattern(37, 11, 5), pattern(14, 7, 9), pattern(8, 8, 1), pattern(30, 12, 8)})
        all.push_back(bitonePng(piped));
    // messages_test.cpp
    all.push_back(flatGrayPng(40, 30, 200));
    all.push_back(flatGrayPng(3, 3, 200));
    // names_test.cpp (names in every language)
    all.push_back(bitonePng(pattern(15, 6, 4)));
    // batch_test.cpp (a batch of large images)
    all.push_back(largeRgbaPng());
    return all;
}

PngImage largeRgbaPng() { return pngOf(PngType::RGB_ALPHA, 8, RGBA_PIXELS, 2048, 2048); }
