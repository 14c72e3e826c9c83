// show: the image drawn in the terminal, two rows a character, scaled to the
// width asked for or to the terminal's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/png_inputs.h"
#include "tests/tool/run_tool.h"

namespace {

using testnames::operator<<;  // cases print by name

// The picture has one string for each pixel row, with '#' for a drawn pixel. The expected text
// omits blanks at the end of a line but keeps the line's newline.
struct ShowCase {
    const char* name;
    std::vector<std::string> picture;
    std::vector<std::string> options;
    std::string drawn;
};

class Show : public ::testing::TestWithParam<ShowCase> {};

// One expected text serves all three formats, so a difference between the readers shows up as a
// failure for that file alone.
TEST_P(Show, DrawsTwoRowsACharacterFromEveryKindOfFile) {
    const Bitmap image = bitmapOf(GetParam().picture);
    ScratchDir scratch;
    scratch.write("pic.xbm", xbmText(image, "pic", XbmStyle::X10));
    scratch.write("pic.pbm", pbmRaw(image));
    ASSERT_TRUE(writePng(scratch.path("pic.png"), grayPngOf(image, 20, 230)));
    for (const char* file : {"pic.xbm", "pic.pbm", "pic.png"}) {
        std::vector<std::string> args = {"show", file};
        args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
        // COLUMNS is set wider than each picture, so only a width option scales it, whatever
        // terminal the tests run in.
        const ToolRun run = xbm(scratch, args, RunOptions{false, {"COLUMNS=80"}});
        EXPECT_EQ(run.status, 0) << file;
        EXPECT_EQ(run.err, "") << file;
        EXPECT_EQ(run.out, GetParam().drawn) << file;
    }
}

// In ScaledCellsWithFewPixelsDrawn, 9 columns at width 3 make cells of 3 x 3, and the fourth row
// is left with cells of 3 x 1. The middle one has 1 of its 3 pixels drawn and counts, so the share
// is taken of the pixels present, not of 9. Inversion comes before scaling: in InvertedAndScaled
// the first cell goes from 1 drawn pixel of 4 to 3 of 4, so it is drawn either way.
INSTANTIATE_TEST_SUITE_P(
    Pictures, Show,
    ::testing::Values(
        ShowCase{"HalfBlocks", {"#..#", "##..", "..##", ".###"}, {}, "█▄ ▀\n ▄██\n"},
        ShowCase{"Inverted", {"#..#", "##..", "..##", ".###"}, {"--invert"}, " ▀█▄\n█▀\n"},
        ShowCase{"OddHeightEndsWithUpperHalves", {"###", "#.#", "..#"}, {}, "█▀█\n  ▀\n"},
        ShowCase{"BlankRowsStayAsEmptyLines", {"....", "....", "#...", "...."}, {}, "\n▀\n"},
        // Scaled by 2: a cell of 2 x 2 pixels is drawn when a quarter of it is.
        ShowCase{"ScaledToTheWidthGiven", {"#.......", "........", "..##....", "..##...."}, {"--width", "4"}, "▀▄\n"},
        ShowCase{"ScaledCellsWithFewPixelsDrawn", {"#.#.#.#.#", "#.#.#.#.#", "#.#.#.#.#", "#.#.#.#.#"}, {"-w", "3"},
                 "███\n"},
        ShowCase{"LessThanAQuarterOfACellIsNotDrawn", {"###.#...", "....#...", "....#...", "....#..."}, {"-w", "2"},
                 " ▀\n"},
        ShowCase{"NarrowerThanTheWidthIsNotScaled", {"#.", ".#"}, {"-w", "40"}, "▀▄\n"},
        ShowCase{"InvertedAndScaled", {"#.......", "........", "..##....", "..##...."}, {"-i", "-w", "4"}, "█▀██\n"},
        ShowCase{"FlagsTogether", {"#.......", "........", "..##....", "..##...."}, {"-iw", "4"}, "█▀██\n"},
        ShowCase{"FlagsTogetherWithTheValueInside", {"#.......", "........", "..##....", "..##...."}, {"-iw4"},
                 "█▀██\n"}),
    ByName());

TEST(ShowWidth, FollowsColumnsWhenStdoutIsNoTerminal) {
    ScratchDir scratch;
    scratch.write("wide.xbm", xbmText(bitmapOf({std::string(40, '#'), std::string(40, '#')}), "wide", XbmStyle::X11));
    // 40 columns into 10 give cells of 4 x 4; the two rows fill one row of cells, hence upper
    // halves.
    ToolRun run = xbm(scratch, {"show", "wide.xbm"}, RunOptions{false, {"COLUMNS=10"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, repeated("▀", 10) + "\n");
    // An empty COLUMNS sets no width of its own, and the 40 columns come out unscaled, with both
    // rows in full blocks.
    run = xbm(scratch, {"show", "wide.xbm"}, RunOptions{false, {"COLUMNS="}});
    EXPECT_EQ(run.out, repeated("█", 40) + "\n");
}

}  // namespace
