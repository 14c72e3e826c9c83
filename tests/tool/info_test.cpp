// info: one line, or one JSON object, a file with what the filter module
// reports of it; a file it refuses fails the run and is named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/images.h"
#include "tests/tool/run_tool.h"

namespace {

TEST(ToolInfo, OneLineAFileWithWhatTheModuleReports) {
    ScratchDir scratch;
    scratch.write("a.xbm", xbmText(pattern(13, 7, 1), "a", XbmStyle::X11));
    scratch.write("b.xbm", xbmText(pattern(40, 3, 2), "b", XbmStyle::X10));
    const ToolRun run = xbm(scratch, {"info", "a.xbm", "b.xbm"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The image size has rows padded to 4 bytes: 13 pixels take 4, 40 take 8.
    EXPECT_EQ(run.out,
              "a.xbm: 13 x 7 pixels, 1 bit per pixel, image size 28 bytes\n"
              "b.xbm: 40 x 3 pixels, 1 bit per pixel, image size 24 bytes\n");
}

// A name with a quote, which JSON escapes (Windows takes none in a name: an
// apostrophe, which JSON leaves as it is).
#if defined(_WIN32)
const std::string QUOTED = "q'uote.xbm", QUOTED_IN_JSON = "\"q'uote.xbm\"";
#else
const std::string QUOTED = "q\"uote.xbm", QUOTED_IN_JSON = "\"q\\\"uote.xbm\"";
#endif

TEST(ToolInfo, JsonHasAnObjectForEveryFileAndABadOneFails) {
    ScratchDir scratch;
    scratch.write("a.xbm", xbmText(pattern(13, 7, 1), "a", XbmStyle::X11));
    scratch.write(QUOTED, xbmText(pattern(8, 1, 3), "q", XbmStyle::X10));
    // Only the header is read: the file ends inside it.
    scratch.write("cut.xbm", "#define cut_width 30\n#define cut_hei");
    const ToolRun run = xbm(scratch, {"info", "--json", "a.xbm", "cut.xbm", QUOTED});
    EXPECT_EQ(run.status, 1);
    const std::string badText =
        "the file ends before its header is complete: xbm looks for the array NAME_bits and the brace that opens it, "
        "NAME being the first #define's macro name up to its last underscore [FLT_ERR_BAD_TEXT]";
    EXPECT_EQ(run.out,
              "{\"file\":\"a.xbm\",\"width\":13,\"height\":7,\"bitsPerPixel\":1,\"imageSize\":28}\n"
              "{\"file\":\"cut.xbm\",\"error\":\"" + badText + "\",\"result\":\"FLT_ERR_BAD_TEXT\"}\n"
              "{\"file\":" + QUOTED_IN_JSON + ",\"width\":8,\"height\":1,\"bitsPerPixel\":1,\"imageSize\":4}\n");
    EXPECT_EQ(run.err, "xbm: cut.xbm: " + badText + "\n");
}

}  // namespace
