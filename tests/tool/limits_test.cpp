// Limits that the tool states and keeps: it refuses before writing an XBM
// that the module could not read back; it writes and reads PNG of every size
// PNG allows; a file whose header declares more than it holds costs little
// memory. (What -j does by default is in batch_test.cpp, the Windows build's
// PNG limits in png_test.cpp.)
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <filesystem>
#include <functional>
#include <zlib.h>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

namespace {

namespace fs = std::filesystem;

using testnames::operator<<;  // cases print by name

// A file of header followed by size bytes of zeros that take no disk.
void writeSparse(const ScratchDir& scratch, const std::string& name, const std::string& header, uint64_t size) {
    scratch.write(name, header);
    fs::resize_file(scratch.path(name), header.size() + size);
}

// ---------------------------------------------------------------- what the module cannot read back

struct TooLargeCase {
    const char* name;
    std::string header;
    uint64_t rowBytes;
    uint64_t rows;
    const char* why;
};

class TooLargeForXbm : public ::testing::TestWithParam<TooLargeCase> {};

TEST_P(TooLargeForXbm, IsRefusedBeforeAnythingIsWrittenWithTheLimit) {
    const TooLargeCase& c = GetParam();
    ScratchDir scratch;
    writeSparse(scratch, "big.pbm", c.header, c.rowBytes * c.rows);
    const std::vector<std::string> before = scratch.list();
    const ToolRun run = runTool({"convert", "big.pbm", "big.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("xbm: big.xbm: too large for XBM: ") + c.why + "\n");
    EXPECT_EQ(scratch.list(), before);

    // From a pipe the header and the first row are enough to tell.
    PipedOptions options;
    options.input = c.header + std::string(c.rowBytes, '\0');
    const PipedRun piped = runPiped({"convert", "--to", "xbm", "--name", "big", "-", "-"}, scratch.folder(), options);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, std::string("xbm: standard output: too large for XBM: ") + c.why + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TooLargeForXbm,
    ::testing::Values(
        TooLargeCase{"RowsPaddedBeyondTheLimit", "P4\n1 536870912\n", 1, 536870912,
                     "1 x 536870912 pixels take 2147483648 bytes with rows padded to 4 bytes, and the filter module "
                     "reads at most 2147483647"},
        TooLargeCase{"WideRowsPaddedBeyondTheLimit", "P4\n65536 262144\n", 8192, 262144,
                     "65536 x 262144 pixels take 2147483648 bytes with rows padded to 4 bytes, and the filter module "
                     "reads at most 2147483647"},
        // The rows fit, but their text does not: each pixel byte takes 7 characters.
        TooLargeCase{"TextBeyondTheLimit", "P4\n1 536870911\n", 1, 536870911,
                     "1 x 536870911 pixels make a file of 4294967378 bytes, and the filter module reads files of at most "
                     "2147483647"}),
    ByName());

// ---------------------------------------------------------------- PNG beyond libpng's default limits

// A reader of one-bit gray PNG of any size PNG allows.
bool readWidePng(const std::string& path, Bitmap* bitmap) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
        png_read_info(png, info);
        if (png_get_bit_depth(png, info) == 1 && png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY) {
            const int width = static_cast<int>(png_get_image_width(png, info));
            const int height = static_cast<int>(png_get_image_height(png, info));
            *bitmap = Bitmap(width, height);
            std::vector<uint8_t> row(png_get_rowbytes(png, info));
            for (int y = 0; y < height; ++y) {
                png_read_row(png, row.data(), nullptr);
                for (int x = 0; x < width; ++x) bitmap->set(x, y, !((row[x / 8] >> (7 - x % 8)) & 1));
            }
            png_read_end(png, nullptr);
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return ok;
}

class BeyondAMillion : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(BeyondAMillion, PngIsWrittenAndReadBack) {
    const auto [width, height] = GetParam();
    ScratchDir scratch;
    const Bitmap image = pattern(width, height, 5);
    scratch.write("in.xbm", xbmText(image, "in", XbmStyle::X11));
    ToolRun run = runTool({"convert", "in.xbm", "out.png"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    Bitmap written;
    ASSERT_TRUE(readWidePng(scratch.path("out.png"), &written));
    EXPECT_TRUE(written == image);
    run = runTool({"convert", "out.png", "back.xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(parseXbm(scratch.read("back.xbm")).bitmap == image);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BeyondAMillion,
                         ::testing::Values(std::make_pair(1, 1000001), std::make_pair(1000001, 1)),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// Interlaced images are read pass by pass; a narrow or short one has passes
// without pixels.
TEST(InterlacedPng, OfEverySmallSizeReadsRight) {
    ScratchDir scratch;
    for (int width = 1; width <= 10; ++width) {
        for (int height = 1; height <= 10; ++height) {
            const Bitmap image = pattern(width, height, static_cast<unsigned>(width * 16 + height));
            PngImage png;
            png.width = width;
            png.height = height;
            png.colorType = PNG_COLOR_TYPE_GRAY;
            png.bitDepth = 1;
            png.interlaced = true;
            for (uint8_t black : image.black) png.samples.push_back(black ? 0 : 1);
            ASSERT_TRUE(writePng(scratch.path("in.png"), png));
            const ToolRun run = runTool({"convert", "in.png", "out.xbm"}, scratch.folder());
            ASSERT_EQ(run.status, 0) << width << " x " << height << ": " << run.err;
            EXPECT_TRUE(parseXbm(scratch.read("out.xbm")).bitmap == image) << width << " x " << height;
        }
    }
}

// ---------------------------------------------------------------- hostile headers

// What a failing run may take at the most: the tool's own code and a few
// buffers, far below what the headers below declare (hundreds of MB).
constexpr long MOST_KILOBYTES = 64 * 1024;

// Under AddressSanitizer the tool's resident size starts high (shadow
// memory) and grows with freed blocks held in quarantine, so it says nothing
// of the tool's own allocations: such a build is told by what printing its
// version takes.
bool residentSizeMeasuresTheTool() {
    static const bool plain = [] {
        PipedOptions options;
        options.inputFromNull = true;
        return runPiped({"--version"}, ".", options).peakKilobytes < MOST_KILOBYTES;
    }();
    return plain;
}

const char* const INSTRUMENTED =
    "the tool runs under AddressSanitizer, whose shadow memory and quarantine make its resident size no measure";

uint32_t bigEndianAt(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

std::string chunk(const char* type, const std::string& data) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(data.size() >> shift);
    const std::string body = type + data;
    bytes += body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(crc >> shift);
    return bytes;
}

// A PNG whose header declares the size, with a little image data.
std::string hostilePng(uint32_t width, uint32_t height, int bitDepth, int colorType, bool interlaced) {
    std::string header;
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(value >> shift);
    header += static_cast<char>(bitDepth);
    header += static_cast<char>(colorType);
    header += std::string("\0\0", 2);
    header += static_cast<char>(interlaced ? 1 : 0);
    const std::string zeros(100, '\0');
    std::vector<Bytef> packed(compressBound(zeros.size()));
    uLongf size = packed.size();
    compress(packed.data(), &size, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) +
           chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), size)) + chunk("IEND", "");
}

struct HostileCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> args;  // with IN for the input, given as a file or as - on a pipe
    std::string message;            // after "xbm: " and the input's name
    std::string pipeMessage = "";   // when it differs on a pipe
};

class HostileHeaders : public ::testing::TestWithParam<std::tuple<HostileCase, bool>> {};

TEST_P(HostileHeaders, CostLittleMemory) {
    const HostileCase& c = std::get<0>(GetParam());
    const bool piped = std::get<1>(GetParam());
    ScratchDir scratch;
    scratch.write("in", c.bytes);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg == "IN" ? (piped ? "-" : "in") : arg);
    PipedOptions options;
    if (piped) options.input = c.bytes;
    else options.inputFromNull = true;
    const PipedRun run = runPiped(args, scratch.folder(), options);
    EXPECT_EQ(run.status, 1);
    const std::string& message = piped && !c.pipeMessage.empty() ? c.pipeMessage : c.message;
    EXPECT_EQ(run.err, "xbm: " + std::string(piped ? "standard input" : "in") + ": " + message + "\n");
    if (!residentSizeMeasuresTheTool()) GTEST_SKIP() << INSTRUMENTED;
    EXPECT_LT(run.peakKilobytes, MOST_KILOBYTES);
}

const std::string ENDS = " file ends before the image is complete";

// The whole literal, zeros included.
template <size_t N>
std::string raw(const char (&text)[N]) {
    return std::string(text, N - 1);
}

std::vector<HostileCase> hostileCases() {
    return {
        {"RawPbm", raw("P4\n2147483647 1\n\0\0\0\0"), {"convert", "IN", "out.xbm"}, "the PBM" + ENDS},
        {"PlainPbm", "P1\n2147483647 1\n0 1 1", {"convert", "IN", "out.xbm"}, "the PBM" + ENDS},
        {"WidePgm", raw("P5\n2147483647 1\n65535\n\0\0\0\0"), {"convert", "IN", "out.xbm"}, "the PGM" + ENDS},
        {"WidePpm", raw("P6\n1000000000 1\n255\n\0\0\0\0"), {"convert", "IN", "out.xbm"}, "the PPM" + ENDS},
        {"TallPbm", raw("P4\n8 100000000\n\0\0\0\0"), {"convert", "IN", "out.xbm"}, "the PBM" + ENDS},
        {"Xbm", "#define a_width 2147483647\n#define a_height 1\nstatic char a_bits[] = {\n0x00 };\n",
         {"convert", "IN", "out.png"}, "the XBM" + ENDS},
        {"XbmShown", "#define a_width 2147483647\n#define a_height 1\nstatic char a_bits[] = {\n0x00 };\n",
         {"show", "IN"}, "the XBM" + ENDS},
        {"WidePng", hostilePng(100000000, 1, 8, 6, false), {"convert", "IN", "out.xbm"}, "the PNG" + ENDS},
        // A stream cannot tell how much it holds: the passes are held as they come, until the data ends.
        {"InterlacedPngShown", hostilePng(60000, 60000, 1, 0, true), {"show", "IN"}, "the PNG" + ENDS,
         "the PNG file is damaged: Not enough image data"},
        {"InterlacedPng", hostilePng(20000, 20000, 1, 0, true), {"convert", "IN", "out.xbm"}, "the PNG" + ENDS,
         "the PNG file is damaged: Not enough image data"},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, HostileHeaders, ::testing::Combine(::testing::ValuesIn(hostileCases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "OnAPipe" : "InAFile");
                         });

// ---------------------------------------------------------------- PNG wider than this build takes

// libpng takes at most 536,870,904 pixels across in a 32-bit program, and
// the reader holds a row at its widest (up to 8 bytes a pixel) in at most
// 512 MiB: wider images are refused with the limit, as no fault of the file.
struct TooWideCase {
    const char* name;
    std::string png;
    uint32_t limit;   // 0: the image is within the limit
    const char* kind;
};

// The PNG with a transparency chunk after its header.
std::string withTransparency(const std::string& png, const std::string& trns) {
    return png.substr(0, 8 + 25) + chunk("tRNS", trns) + png.substr(8 + 25);
}

class TooWideForThisBuild : public ::testing::TestWithParam<TooWideCase> {};

TEST_P(TooWideForThisBuild, InfoAndConvertRefuseItWithTheLimit) {
    const TooWideCase& c = GetParam();
    ScratchDir scratch;
    // Long enough to hold the pixels, so that only the width can be refused.
    writeSparse(scratch, "wide.png", c.png, 1 << 20);
    const ToolRun info = runTool({"info", "wide.png"}, scratch.folder());
    if (c.limit == 0) {
        EXPECT_EQ(info.status, 0) << info.err;
        return;
    }
    const std::string width = std::to_string(bigEndianAt(c.png, 16));
    const std::string message = "xbm: wide.png: the PNG image is " + width + " pixels across, and xbm reads " + c.kind +
                                " of at most " + std::to_string(c.limit) +
                                " pixels across (a limit of this 32-bit build; the file is not damaged)\n";
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, message);
    const ToolRun converted = runTool({"convert", "wide.png", "out.xbm"}, scratch.folder());
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(converted.err, message);
    EXPECT_FALSE(scratch.exists("out.xbm"));
}

INSTANTIATE_TEST_SUITE_P(
    Widths, TooWideForThisBuild,
    ::testing::Values(
        TooWideCase{"OneBitGrayAtTheLimit", hostilePng(536870904, 1, 1, 0, false), 0, ""},
        TooWideCase{"OneBitGrayABillion", hostilePng(1000000000, 1, 1, 0, false), 536870904, "1-bit gray PNG images"},
        TooWideCase{"OneBitGrayJustBeyond", hostilePng(536870905, 1, 1, 0, false), 536870904, "1-bit gray PNG images"},
        TooWideCase{"Rgba16AtTheLimit", hostilePng(67108864, 1, 16, 6, false), 0, ""},
        TooWideCase{"Rgba16", hostilePng(300000000, 1, 16, 6, false), 67108864, "16-bit RGBA PNG images"},
        TooWideCase{"Rgb8", hostilePng(200000000, 1, 8, 2, false), 178956970, "8-bit RGB PNG images"},
        // Known only once libpng has read the chunks before the pixels.
        TooWideCase{"GrayWithTransparency", withTransparency(hostilePng(300000000, 1, 8, 0, false), std::string("\0\5", 2)),
                    268435456, "8-bit gray PNG images with transparency"}),
    ByName());

TEST(TooWideForThisBuild, AnXbmThatWidePngCannotTakeIsRefusedWithTheLimit) {
    ScratchDir scratch;
    std::string xbm = "#define a_width 600000000\n#define a_height 1\nstatic char a_bits[] = {\n";
    for (int i = 0; i < 1000; ++i) xbm += " 0x00,";
    writeSparse(scratch, "wide.xbm", xbm, 600000000 / 8);
    const ToolRun run = runTool({"convert", "wide.xbm", "wide.png"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "xbm: wide.png: cannot write a PNG image 600000000 pixels across: xbm writes PNG images of at most "
              "536870904 pixels across (a limit of this 32-bit build; the input is not damaged)\n");
    EXPECT_FALSE(scratch.exists("wide.png"));
}

// Rows stream: a tall image that is all there costs no more.
TEST(HostileHeaders, ATallImageThatIsThereCostsNoMore) {
    ScratchDir scratch;
    const Bitmap image = pattern(64, 200000, 9);
    scratch.write("tall.pbm", pbmRaw(image));
    PipedOptions options;
    options.inputFromNull = true;
    const PipedRun run = runPiped({"convert", "tall.pbm", "tall.xbm"}, scratch.folder(), options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(parseXbm(scratch.read("tall.xbm")).bitmap == image);
    if (!residentSizeMeasuresTheTool()) GTEST_SKIP() << INSTRUMENTED;
    EXPECT_LT(run.peakKilobytes, MOST_KILOBYTES);
}

}  // namespace
