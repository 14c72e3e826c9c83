// fltSave through the real module, with the recording host: the file text,
// the row order, the inversion, the array name, the callbacks' arguments and
// order, and every failure, each with releaseBitmap called once and the
// kernel ledger balanced.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/array_names.h"
#include "tests/support/kernel_support.h"
#include "tests/support/load_host.h"
#include "host/loader.h"
#include "tests/support/names.h"
#include <xbmfilter/result.h>
#include "tests/support/save_host.h"
#include "tests/support/scratch.h"
#include "tests/support/trace.h"
#include "interface/xbm_header.h"
#include "tests/support/xbm_text.h"

namespace fs = std::filesystem;

namespace {

using testnames::operator<<;  // cases print by name

// Returns a copy of the first count rows, turned round when the save walks from the last row to
// row 0. The count must not exceed rows.size(), because the end iterator is formed from it
// unchecked.
Rows inFileOrder(const Rows& rows, size_t count, bool lastToFirst) {
    Rows ordered(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count));
    if (lastToFirst) std::reverse(ordered.begin(), ordered.end());
    return ordered;
}

// Both ends are included and the direction follows from their order: indexes(0, 2) gives 0, 1, 2
// and indexes(4, 0) gives 4, 3, 2, 1, 0. Equal ends give one index, so an empty list cannot be
// asked for.
std::vector<int32_t> indexes(int32_t from, int32_t to) {
    std::vector<int32_t> out;
    for (int32_t i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) out.push_back(i);
    return out;
}

// A host whose view is width x height, serving the given rows.
void giveRows(SaveHost& host, const Rows& rows, int32_t width) {
    // The clamp comes before the cast, since a negative byte count turned into size_t would become
    // a huge row size.
    host.setRows(rows, static_cast<size_t>(std::max(packedRowBytes(width), 0)));
}

class Save : public ::testing::Test {
protected:
    // Saves through fltSave, with the counters of the kernel zeroed first and
    // the faults armed by `arm`; checks the ledger and the host's records.
    template <typename Arm>
    int32_t save(SaveHost& host, const char* path, Arm arm) {
        // The mark is taken ahead of the save, so balanced() below judges what this save took and
        // gave back.
        LedgerMark ledger;
        krnCtlReset();
        // Arming follows the reset so that a fault set for the nth call counts from the start of
        // this save, not from calls made by the test before it.
        arm();
        const int32_t result = host.save(module().save, path);
        // The count must be read before the second reset, which zeroes it. Tests look at opens_
        // afterwards to tell whether the save got as far as opening the file.
        opens_ = krnCtlCalls(KRN_OP_OPEN);
        krnCtlReset();
        EXPECT_TRUE(ledger.balanced());
        EXPECT_TRUE(host.hostBytesUntouched());
        return result;
    }
    // Saves with no fault armed. A literal nullptr also lands here rather than in the std::string
    // overload, because a pointer conversion ranks above a user-defined one;
    // NoFileNameRefusedBeforeAnything depends on that.
    int32_t save(SaveHost& host, const char* path) {
        return save(host, path, [] {});
    }
    int32_t save(SaveHost& host, const std::string& path) { return save(host, path.c_str()); }

    // releaseBitmap came once, last, after the file (if any) was closed, and
    // was handed back what prepareBitmap gave out.
    void expectReleasedOnce(SaveHost& host, bool prepared = true) {
        // These two assertions guard the [0] accesses below. A failure leaves this helper only,
        // and the calling test carries on.
        ASSERT_EQ(host.prepares().size(), 1u);
        ASSERT_EQ(host.releases().size(), 1u);
        EXPECT_EQ(host.order().back(), SaveCallback::RELEASE);
        const PrepareCall& p = host.prepares()[0];
        const ReleaseCall& r = host.releases()[0];
        // prepareBitmap runs before the file is opened, so the same number of open handles at both
        // callbacks means the save has closed its file by then.
        EXPECT_EQ(r.kernel.openHandles, p.kernel.openHandles) << "the file is closed before releaseBitmap";
        EXPECT_EQ(r.view, p.view);
        EXPECT_EQ(r.rowBuffer, p.rowBuffer);
        EXPECT_EQ(r.colorRecord, p.colorRecord);
        EXPECT_EQ(r.hostContextAddress, p.hostContextAddress);
        // The checks above compare the addresses passed to the two callbacks; these three compare
        // what is stored there at release time. With prepared false the host handed out nothing,
        // and the save must still call releaseBitmap, with null in all three places.
        EXPECT_EQ(r.heldView, prepared ? host.viewHandedOut() : nullptr);
        EXPECT_EQ(r.heldRowBuffer, prepared ? host.rowBufferHandedOut() : nullptr);
        EXPECT_EQ(r.heldColorRecord, prepared ? host.colorRecordHandedOut() : nullptr);
    }

    // For saves refused while their arguments are checked. It reads opens_, so it has to follow
    // the save() it judges, with no other save() in between.
    void expectNoCallbackAndNoKernelCall(const SaveHost& host, const std::string& path) {
        EXPECT_TRUE(host.order().empty());
        EXPECT_EQ(opens_, 0);
        EXPECT_FALSE(fs::exists(path));
    }

    ScratchDir dir_;
    // Open calls made by the latest save() of this fixture.
    int32_t opens_ = 0;
};

// Two rows of 10 pixels, leftmost pixel in the highest bit. The file wants the leftmost pixel in
// the lowest bit, so 0xC0 0x40 (pixels 0, 1 and 9 set) is written as 0x03 0x02, and 0x00 0xC0 as
// 0x00 0x03.
const Rows kExampleRows{{0xC0, 0x40}, {0x00, 0xC0}};

const std::string kWorkedExample =
    "#define my_pic_xbm_width 10 \n"
    "#define my_pic_xbm_height 2 \n"
    "static unsigned char my_pic_xbm_bits[] = { \n"
    " 0x03 , 0x02 ,\n"
    " 0x00 , 0x03 }; \n";

TEST_F(Save, WorkedExampleByteForByte) {
    fs::create_directories(dir_.path("img"));
    // A backslash is part of the name on Linux and a separator on Windows:
    // either way the array name is what follows it.
    const std::string path = dir_.path("img") + "\\my pic.xbm";
    SaveHost host(10, 2);
    giveRows(host, kExampleRows, 10);
    ASSERT_EQ(save(host, path), FLT_SUCCESS);
    const std::string text = readWholeFile(path);
    // 101 characters of header, 15 for the first row and 18 for the last.
    EXPECT_EQ(text.size(), 134u);
    EXPECT_EQ(text, kWorkedExample);
    EXPECT_EQ(host.fetchedRows(), (std::vector<int32_t>{0, 1}));
    expectReleasedOnce(host);
}

TEST_F(Save, CallbacksGetTheirArgumentsInOrder) {
    SaveHost host(10, 2);
    giveRows(host, kExampleRows, 10);
    ASSERT_EQ(save(host, dir_.path("my pic.xbm")), FLT_SUCCESS);
    // The address of the request's own field, worked out from its byte offset. prepareBitmap must
    // receive this address and not that of a copy, so that a context the host stores there is seen
    // by the save.
    void* contextField = reinterpret_cast<uint8_t*>(&host.request()) + offsetof(SaveRequest, hostContext);

    ASSERT_EQ(host.order(), (std::vector<SaveCallback>{SaveCallback::PREPARE, SaveCallback::FETCH,
                                                       SaveCallback::FETCH, SaveCallback::RELEASE}));
    const PrepareCall& p = host.prepares()[0];
    EXPECT_EQ(p.bitmap, &host.bitmap());
    EXPECT_NE(p.view, nullptr);
    EXPECT_EQ(p.bitsPerPixel, 1);
    EXPECT_EQ(p.hostContextAddress, contextField);
    EXPECT_NE(p.rowBuffer, nullptr);
    EXPECT_EQ(p.one, 1);
    EXPECT_EQ(p.hostValueA, SaveHost::HOST_VALUE_A);
    EXPECT_EQ(p.hostValueB, SaveHost::HOST_VALUE_B);
    EXPECT_NE(p.colorRecord, nullptr);
    // The three places prepareBitmap fills must not coincide, or one result would overwrite
    // another.
    EXPECT_NE(static_cast<void*>(p.view), static_cast<void*>(p.rowBuffer));
    EXPECT_NE(static_cast<void*>(p.view), static_cast<void*>(p.colorRecord));
    EXPECT_NE(static_cast<void*>(p.rowBuffer), static_cast<void*>(p.colorRecord));
    EXPECT_EQ(p.kernel.opens, 0) << "prepareBitmap comes before the file is created";

    for (size_t k = 0; k < host.fetches().size(); ++k) {
        const FetchCall& f = host.fetches()[k];
        EXPECT_EQ(f.bitmap, &host.bitmap());
        EXPECT_EQ(f.view, host.viewHandedOut());
        EXPECT_EQ(f.rowBuffer, host.rowBufferHandedOut());
        EXPECT_EQ(f.rowIndex, static_cast<int32_t>(k));
        EXPECT_EQ(f.one, 1);
        // fetchRow gets the context itself, where prepareBitmap got the address of the field
        // holding it.
        EXPECT_EQ(f.hostContext, host.preparedContext());
        EXPECT_EQ(f.hostValueA, SaveHost::HOST_VALUE_A);
        EXPECT_EQ(f.hostValueB, SaveHost::HOST_VALUE_B);
        EXPECT_EQ(f.colorRecord, host.colorRecordHandedOut());
        EXPECT_EQ(f.kernel.opens, 1);
        EXPECT_EQ(f.kernel.writes, 1 + static_cast<int32_t>(k)) << "the header, then one write per earlier row";
    }
    const ReleaseCall& r = host.releases()[0];
    EXPECT_EQ(r.bitmap, &host.bitmap());
    // One write for the header and one for each of the two rows, all made before releaseBitmap is
    // called.
    EXPECT_EQ(r.kernel.writes, 3);
    expectReleasedOnce(host);
}

// The host swaps its context while a fetch is running, and the change must show from the next
// fetch on. Set during fetch 0, &a arrives with fetches 1 and 2; set during fetch 2, &b arrives
// with fetch 3. A save that read the field once before its loop would pass the prepared context
// four times.
TEST_F(Save, HostContextReadForEveryRow) {
    SaveHost host(8, 4);
    int32_t a = 0, b = 0;
    host.setContextOnFetch(0, &a);
    host.setContextOnFetch(2, &b);
    ASSERT_EQ(save(host, dir_.path("ctx.xbm")), FLT_SUCCESS);
    ASSERT_EQ(host.fetches().size(), 4u);
    EXPECT_EQ(host.fetches()[0].hostContext, host.preparedContext());
    EXPECT_EQ(host.fetches()[1].hostContext, &a);
    EXPECT_EQ(host.fetches()[2].hostContext, &a);
    EXPECT_EQ(host.fetches()[3].hostContext, &b);
    expectReleasedOnce(host);
}

// ---- rows: order, count, inversion, widths -----------------------------------

struct OrderCase {
    const char* name;
    // Sets the direction of the walk: 0 goes from row 0 upwards, and the nonzero values tried
    // here, the negative one included, go from the last row down to row 0.
    int32_t sourceOrientation;
    // Sets which side of the view is counted as rows. Values 4, 5, 7 and 8 walk viewWidth rows and
    // the others tried here walk viewHeight: a 16 x 3 view gives 16 rows for 8 but 3 rows for 9.
    int32_t viewOrientation;
    int32_t viewWidth;
    int32_t viewHeight;
    int32_t rowCount;  // rows the save walks through
};

class SaveRowOrder : public Save, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SaveRowOrder, RowsFetchedAndWrittenInOrder) {
    const OrderCase& c = GetParam();
    SaveHost host(c.viewWidth, c.viewHeight);
    host.bitmap().orientation = c.sourceOrientation;
    host.view().orientation = c.viewOrientation;
    // As many rows as the longer side has, so the host can serve the walk whichever side is
    // counted. The row length comes from the width in both cases.
    const Rows rows = patternRows(std::max(c.viewWidth, c.viewHeight), packedRowBytes(c.viewWidth), 7);
    giveRows(host, rows, c.viewWidth);
    const std::string path = dir_.path("order.xbm");
    ASSERT_EQ(save(host, path), FLT_SUCCESS);

    const bool lastToFirst = c.sourceOrientation != 0;
    // With 16 rows the fetches run 15 down to 0 for a nonzero source orientation, else 0 up to 15.
    EXPECT_EQ(host.fetchedRows(), lastToFirst ? indexes(c.rowCount - 1, 0) : indexes(0, c.rowCount - 1));
    // The header keeps the view's own width and height even for a sideways view: View8 declares 16
    // by 3 and is followed by 16 rows.
    EXPECT_EQ(readWholeFile(path), expectedSaveText("order_xbm", c.viewWidth, c.viewHeight,
                                                    inFileOrder(rows, static_cast<size_t>(c.rowCount), lastToFirst),
                                                    false));
    expectReleasedOnce(host);
}

INSTANTIATE_TEST_SUITE_P(
    Orientations, SaveRowOrder,
    ::testing::Values(OrderCase{"SourceZero", 0, 0, 10, 2, 2}, OrderCase{"SourceOne", 1, 0, 10, 2, 2},
                      OrderCase{"SourceTwo", 2, 0, 12, 5, 5}, OrderCase{"SourceNegative", -1, 0, 12, 5, 5},
                      OrderCase{"SourceEight", 8, 0, 12, 5, 5}, OrderCase{"OneRow", 0, 0, 3, 1, 1},
                      OrderCase{"OneRowReversed", 3, 0, 3, 1, 1}, OrderCase{"View1", 0, 1, 16, 3, 3},
                      OrderCase{"View2", 0, 2, 16, 3, 3}, OrderCase{"View3", 0, 3, 16, 3, 3},
                      OrderCase{"View4", 0, 4, 16, 3, 16}, OrderCase{"View5", 0, 5, 16, 3, 16},
                      OrderCase{"View6", 0, 6, 16, 3, 3}, OrderCase{"View7", 0, 7, 16, 3, 16},
                      OrderCase{"View8", 0, 8, 16, 3, 16}, OrderCase{"View8Reversed", 1, 8, 16, 3, 16},
                      OrderCase{"View9", 0, 9, 16, 3, 3}, OrderCase{"View8Narrow", 0, 8, 3, 16, 3}),
    ByName());

// The separators follow a row's place in the file and not its index: row 1 comes first and ends in
// a comma, and row 0 comes last and carries the closing brace.
TEST_F(Save, ReversedOrderPutsRowZeroLast) {
    SaveHost host(10, 2);
    host.bitmap().orientation = 1;
    giveRows(host, kExampleRows, 10);
    const std::string path = dir_.path("my pic.xbm");
    ASSERT_EQ(save(host, path), FLT_SUCCESS);
    EXPECT_EQ(host.fetchedRows(), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(readWholeFile(path),
              "#define my_pic_xbm_width 10 \n#define my_pic_xbm_height 2 \n"
              "static unsigned char my_pic_xbm_bits[] = { \n 0x00 , 0x03 ,\n 0x03 , 0x02 }; \n");
}

// The colour byte the host hands out and whether the written elements are complemented because of
// it. The limit lies between 126, which inverts, and 127, which does not.
struct ColorCase {
    uint8_t byte10;
    bool inverted;
};

class SaveColorByte : public Save, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(SaveColorByte, BelowOneTwentySevenComplements) {
    const ColorCase& c = GetParam();
    SaveHost host(10, 2);
    host.setColorByte(c.byte10);
    giveRows(host, kExampleRows, 10);
    const std::string path = dir_.path("my pic.xbm");
    ASSERT_EQ(save(host, path), FLT_SUCCESS);
    const std::string plain = " 0x03 , 0x02 ,\n 0x00 , 0x03 }; \n";
    // Whole bytes are complemented, the unused bits of a row's last element included: 0x02 becomes
    // 0xfd although only its two low bits are pixels of a 10 pixel row.
    const std::string inverted = " 0xfc , 0xfd ,\n 0xff , 0xfc }; \n";
    const std::string text = readWholeFile(path);
    // substr throws when its start lies past the end, so a file that was cut short has to fail
    // here first.
    ASSERT_GT(text.size(), 101u);
    // The header for this name and size is 101 characters long and ends in a blank. The line break
    // after it is written as the start of the first row.
    EXPECT_EQ(text.substr(101), "\n" + (c.inverted ? inverted : plain));
}

INSTANTIATE_TEST_SUITE_P(Bytes, SaveColorByte,
                         ::testing::Values(ColorCase{0, true}, ColorCase{1, true}, ColorCase{126, true},
                                           ColorCase{127, false}, ColorCase{128, false}, ColorCase{200, false},
                                           ColorCase{255, false}),
                         [](const auto& info) { return std::to_string(info.param.byte10); });

// Views whose row count is zero or negative. The save must succeed, fetch nothing and leave the
// header alone in the file.
struct NoRowsCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t viewOrientation;
    int32_t sourceOrientation;
};

class SaveNoRows : public Save, public ::testing::WithParamInterface<NoRowsCase> {};

TEST_P(SaveNoRows, HeaderOnly) {
    const NoRowsCase& c = GetParam();
    // The host is built empty and the sizes are then set in the view directly, so the extreme
    // values below reach the save without asking the host for rows of that size.
    SaveHost host(0, 0);
    host.view().width = c.width;
    host.view().height = c.height;
    host.view().orientation = c.viewOrientation;
    host.bitmap().orientation = c.sourceOrientation;
    const std::string path = dir_.path("empty.xbm");
    ASSERT_EQ(save(host, path), FLT_SUCCESS);
    EXPECT_TRUE(host.fetches().empty());
    const std::string text = readWholeFile(path);
    EXPECT_EQ(text, expectedSaveText("empty_xbm", c.width, c.height, {}, false));
    EXPECT_EQ(text.substr(text.size() - 2), "{ ") << "the declaration is not closed";
    expectReleasedOnce(host);
}

// The row count is the height, or the width for view orientations 8 and 4. In the last case it is
// INT32_MIN with a reversed source, where a walk starting at count - 1 has no valid int32_t to
// start from, so the count must be tested before that subtraction.
INSTANTIATE_TEST_SUITE_P(Views, SaveNoRows,
                         ::testing::Values(NoRowsCase{"ZeroHeight", 10, 0, 0, 0},
                                           NoRowsCase{"NegativeHeight", 10, -5, 0, 1},
                                           NoRowsCase{"SidewaysZeroWidth", 0, 7, 8, 0},
                                           NoRowsCase{"SidewaysNegativeWidth", -3, 7, 4, 1},
                                           NoRowsCase{"WidestView", INT32_MAX, 0, 0, 0},
                                           NoRowsCase{"MostNegativeWidth", INT32_MIN, INT32_MIN, 0, 1}),
                         ByName());

struct WidthCase {
    int32_t width;
    int32_t height;
};

// A row's text is a line break and 7 characters for each element, so 146 elements make 1 + 146 * 7
// = 1023 characters, one less than the 1024 byte buffer a row is given. The widths below sit
// around that limit and its multiples.
class SaveWidth : public Save, public ::testing::WithParamInterface<WidthCase> {};

// Rows of 146 elements and multiples of it need the closing write-out; longer
// rows go out in several pieces. The text is the same either way.
TEST_P(SaveWidth, TextOfEveryRowAndTheClosing) {
    const WidthCase& c = GetParam();
    SaveHost host(c.width, c.height);
    // The width doubles as the seed, so the cases do not share one pattern. The byte count is
    // clamped because widths of zero and below are among them.
    const Rows rows = patternRows(c.height, std::max(packedRowBytes(c.width), 0), static_cast<uint32_t>(c.width));
    giveRows(host, rows, c.width);
    const std::string path = dir_.path("wide.xbm");
    ASSERT_EQ(save(host, path), FLT_SUCCESS);
    const std::string text = readWholeFile(path);
    EXPECT_EQ(text, expectedSaveText("wide_xbm", c.width, c.height, rows, false));
    // The comma of the last element gives way to the closing, also when that element is the last
    // one its buffer can take.
    EXPECT_EQ(text.find(",}"), std::string::npos);
    EXPECT_EQ(text.find(", }"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "}; \n");
    expectReleasedOnce(host);
}

// Widths 1161 to 1168 need 146 elements, 1160 needs 145 and 1169 needs 147; 2329 and 2336 need
// 292, and 3504 needs 438. Widths of zero and below have no elements, but their height is
// positive, so unlike in SaveNoRows the declaration is still closed.
INSTANTIATE_TEST_SUITE_P(Widths, SaveWidth,
                         ::testing::Values(WidthCase{1, 1}, WidthCase{1161, 1}, WidthCase{1162, 2},
                                           WidthCase{1163, 1}, WidthCase{1164, 3}, WidthCase{1165, 1},
                                           WidthCase{1166, 2}, WidthCase{1167, 1}, WidthCase{1168, 2},
                                           WidthCase{1169, 2}, WidthCase{1160, 2}, WidthCase{2329, 1},
                                           WidthCase{2336, 2}, WidthCase{2337, 2}, WidthCase{3504, 1},
                                           WidthCase{5000, 3}, WidthCase{0, 3}, WidthCase{-1, 1},
                                           WidthCase{-8, 2}, WidthCase{-100, 2}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name, so the minus sign is spelled out: -8 by 2 is named minus8x2.
                             const int32_t w = info.param.width;
                             return (w < 0 ? "minus" + std::to_string(-w) : std::to_string(w)) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST_F(Save, SidewaysViewWithTheWidestRowCount) {
    // The walk over 2^31 - 1 rows starts without overflow; the host stops it.
    for (int32_t sourceOrientation : {0, 1}) {
        SaveHost host(0, 0);
        host.view().width = INT32_MAX;
        host.view().height = 1;
        host.view().orientation = 8;
        host.bitmap().orientation = sourceOrientation;
        // The first fetch returns 0, which ends the save with that result. Without it the loop
        // would go on for 2147483647 rows.
        host.returnFrom(SaveCallback::FETCH, 0, 0);
        const std::string path = dir_.path("huge.xbm");
        EXPECT_EQ(save(host, path), 0);
        // A nonzero source orientation starts at the last row, 2147483647 - 1 = 2147483646.
        EXPECT_EQ(host.fetchedRows(), (std::vector<int32_t>{sourceOrientation == 0 ? 0 : INT32_MAX - 1}));
        EXPECT_EQ(readWholeFile(path), expectedSaveText("huge_xbm", INT32_MAX, 1, {}, false));
        expectReleasedOnce(host);
    }
}

// ---- the array name --------------------------------------------------------

TEST_F(Save, NameTooLongRefusedBeforeAnything) {
    for (size_t length : {222u, 223u, 400u}) {
        // The length counts the base name with its extension but without the folder: 222 is 218
        // letters and ".xbm", one more than the longest array name that is accepted. The folder
        // "img" is not created here, so the error code and opens_ show that the refusal comes
        // ahead of any attempt to create the file.
        const std::string path = dir_.path("") + "img/" + std::string(length - 4, 'n') + ".xbm";
        SaveHost host(3, 1);
        EXPECT_EQ(save(host, path), FLT_ERR_NO_BUFFER) << length;
        expectNoCallbackAndNoKernelCall(host, path);
    }
}

TEST_F(Save, NoFileNameRefusedBeforeAnything) {
    SaveHost host(3, 1);
    EXPECT_EQ(save(host, nullptr), FLT_ERR_NO_FILE_NAME);
    EXPECT_TRUE(host.order().empty());
    EXPECT_EQ(opens_, 0);
}

// The depth is taken from the request and checked before any callback, so a refused depth leaves
// nothing for the host to release.
TEST_F(Save, OnlyOneBitPerPixel) {
    for (int32_t bits : {0, 2, 4, 8, 24, 32, -1}) {
        const std::string path = dir_.path("deep.xbm");
        SaveHost host(3, 1);
        host.request().bitsPerPixel = bits;
        EXPECT_EQ(save(host, path), FLT_ERR_BITS_PER_PIXEL) << bits;
        expectNoCallbackAndNoKernelCall(host, path);
    }
}

// ---- callbacks and the kernel failing ----------------------------------------

struct FailureCase {
    const char* name;
    SaveCallback which;
    // Counted from 0, so 1 is the second call of that callback.
    int32_t nth;
    int32_t value;
    int32_t result;
    int32_t fetches;  // fetchRow calls made
    int32_t rowsInFile;  // -1: no file
};

// What a save of these rows leaves in the file when it stops after `rowsDone`
// whole rows: the header, those rows, and the closing only when every row was written.
std::string textUpTo(const std::string& name, int32_t width, const Rows& rows, int32_t rowsDone) {
    // The full text is built first and then cut, so a partial file is compared with a true prefix
    // of the complete one.
    const std::string full = expectedSaveText(name, width, static_cast<int32_t>(rows.size()), rows, false);
    if (rowsDone == static_cast<int32_t>(rows.size())) return full;
    // The height has to be that of all the rows although none are passed, because the header
    // states it before the first row is written.
    const size_t header = expectedSaveText(name, width, static_cast<int32_t>(rows.size()), {}, false).size();
    // Each element takes 7 characters whatever its value, so rows of one width have equally long
    // text and rows[0] can stand for those before the last. For 10 pixels, one finished row means
    // the header and 15 more characters.
    return full.substr(0, header + static_cast<size_t>(rowsDone) * expectedRowText(rows[0], width, false, false).size());
}

class SaveCallbackFails : public Save, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SaveCallbackFails, ResultPassedOnAndReleased) {
    const FailureCase& c = GetParam();
    SaveHost host(10, 3);
    const Rows rows = patternRows(3, 2, 3);
    giveRows(host, rows, 10);
    host.returnFrom(c.which, c.nth, c.value);
    const std::string path = dir_.path("fail.xbm");
    EXPECT_EQ(save(host, path), c.result);
    EXPECT_EQ(static_cast<int32_t>(host.fetches().size()), c.fetches);
    if (c.rowsInFile < 0) {
        // A failing prepareBitmap ends the save before the open, so there is no file at all. After
        // a failing fetch the file stays behind with the rows written so far.
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(opens_, 0);
    } else {
        EXPECT_EQ(readWholeFile(path), textUpTo("fail_xbm", 10, rows, c.rowsInFile));
    }
    expectReleasedOnce(host, c.which != SaveCallback::PREPARE);
}

// The refusing values include 2 and 7 as well as zero and negative ones: being nonzero is not
// enough for a callback to count as successful, and the value comes back as the save's own result.
// releaseBitmap differs, since its 0 leaves the result at FLT_SUCCESS.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, SaveCallbackFails,
    ::testing::Values(FailureCase{"PrepareZero", SaveCallback::PREPARE, 0, 0, 0, 0, -1},
                      FailureCase{"PrepareNegative", SaveCallback::PREPARE, 0, -99, -99, 0, -1},
                      FailureCase{"PrepareTwo", SaveCallback::PREPARE, 0, 2, 2, 0, -1},
                      FailureCase{"FirstFetchZero", SaveCallback::FETCH, 0, 0, 0, 1, 0},
                      FailureCase{"MiddleFetch", SaveCallback::FETCH, 1, 7, 7, 2, 1},
                      FailureCase{"LastFetch", SaveCallback::FETCH, 2, -13, -13, 3, 2},
                      FailureCase{"ReleaseResultIgnored", SaveCallback::RELEASE, 0, 0, FLT_SUCCESS, 3, 3}),
    ByName());

// The folders in the path do not exist, so the open fails. By then prepareBitmap has succeeded,
// and what it handed out must still be given back.
TEST_F(Save, TargetThatCannotBeCreated) {
    const std::string path = dir_.path("missing") + "/dir/out.xbm";
    SaveHost host(10, 2);
    EXPECT_EQ(save(host, path), FLT_ERR_OPEN);
    EXPECT_TRUE(host.fetches().empty());
    EXPECT_FALSE(fs::exists(path));
    expectReleasedOnce(host);
}

// The one place that states the kernel calls of a save, in their order: the
// file created, the header's text gathered in a buffer of its own and written
// from the start of the file in one write, then for each row a text buffer
// and its write (or writes), and the close. prepareBitmap comes before the
// open, each fetchRow before its row's buffer, releaseBitmap after the close
// (CallbacksGetTheirArgumentsInOrder).
TEST_F(Save, KernelCallsInOrder) {
    SaveHost host(10, 2);
    giveRows(host, kExampleRows, 10);
    const std::string path = dir_.path("my pic.xbm");
    // The assertion sits in a lambda, so its failure ends only the lambda. The comparisons after
    // it still run.
    const Calls calls = traceOf([&] { ASSERT_EQ(save(host, path), FLT_SUCCESS); });
    // A row that is not last takes 1 + 2 * 7 = 15 characters. The last row swaps its final comma
    // for the 4 characters of the closing, 15 - 1 + 4 = 18. The row buffer is freed before the
    // next one is allocated, so no two are held at once.
    EXPECT_EQ(callTexts(calls), (std::vector<std::string>{"open(0x8302, 0x80)",
                                                          "alloc(1024)", "seek(0, set) = 0", "write(101) = 101", "free",
                                                          "alloc(1024)", "write(15) = 15", "free",
                                                          "alloc(1024)", "write(18) = 18", "free",
                                                          "close"}));
    EXPECT_EQ(readWholeFile(path), kWorkedExample);
}

// The landmarks of a save: the header's write, and each row's text buffer
// and writes after it.
const Landmark kHeaderWrite = Landmark::first(KRN_OP_WRITE);
// Rows count from 0 and landmarks from 1, hence row + 1. Counting starts after the header's write,
// which leaves out the header's own buffer: rowBuffer(0) is the second allocation of the whole
// save.
Landmark rowBuffer(int row) { return Landmark::nth(KRN_OP_ALLOC, row + 1).after(kHeaderWrite); }
// The piece also counts from 1, and a row longer than its buffer has more than one: rowWrite(0, 2)
// is the second write after the first row's allocation.
Landmark rowWrite(int row, int piece = 1) { return Landmark::nth(KRN_OP_WRITE, piece).after(rowBuffer(row)); }

// The base part names the call that fails, the value reported for it and the result the save must
// return. It is a base class, so its values stand in inner braces of their own in the table below.
struct SaveFault : KernelFault {
    int32_t width;
    int32_t fetches;
    int32_t rowsDone;  // whole rows in the file; -1: not even the header
    size_t partial;    // bytes of the failing write that reached the file
};

class SaveKernelFault : public Save, public ::testing::WithParamInterface<SaveFault> {};

TEST_P(SaveKernelFault, ReportedClosedAndReleased) {
    const SaveFault& c = GetParam();
    const Rows rows = patternRows(3, packedRowBytes(c.width), 5);
    const std::string path = dir_.path("fault.xbm");
    SaveHost cleanHost(c.width, 3);
    giveRows(cleanHost, rows, c.width);
    // A save without faults is traced first, to turn the landmark into a plain call number. That
    // number holds for the second save because both make the same calls up to the fault.
    const Calls clean = traceOf([&] { ASSERT_EQ(cleanHost.save(module().save, path), FLT_SUCCESS); });
    // The clean save's file must go, or its text would pass for what the faulted save left behind,
    // and the check that no file exists would fail.
    fs::remove(path);
    const NthCall target = c.call.in(clean);
    // A number of 0 means the landmark was not found. Going on would arm no real fault and test
    // nothing.
    ASSERT_NE(target.nth, 0) << "the clean save made no call that is " << c.call.describe();

    SaveHost host(c.width, 3);
    giveRows(host, rows, c.width);
    EXPECT_EQ(save(host, path.c_str(), [&] { krnCtlFailNth(target.op, target.nth, c.reported); }), c.expected);
    EXPECT_EQ(static_cast<int32_t>(host.fetches().size()), c.fetches);
    if (target.op == KRN_OP_OPEN) {
        EXPECT_FALSE(fs::exists(path));
    } else {
        const std::string full = expectedSaveText("fault_xbm", c.width, 3, rows, false);
        const std::string done = c.rowsDone < 0 ? "" : textUpTo("fault_xbm", c.width, rows, c.rowsDone);
        // The text of the finished rows is followed by the part of the failing write that got
        // through. LastRowOneByteShort keeps the header, two rows of 15 characters and 17 of the
        // last row's 18. With rowsDone at -1, partial counts from the start of the header.
        EXPECT_EQ(readWholeFile(path), full.substr(0, done.size() + c.partial));
    }
    expectReleasedOnce(host);
}

// A row of 10 pixels goes out in one write, a row of 2000 pixels (250
// elements) in two, the first of 1023 bytes.
std::vector<SaveFault> saveFaults() {
    using L = Landmark;
    // A short write is an error just as a failing one is, even when a single byte is lacking, and
    // the save does not try to write the rest. The 2000 pixel row has 1 + 250 * 7 = 1751
    // characters, sent as 1023 and then 728; 9 bytes of the second piece leave 1032 of that row in
    // the file.
    return {
        {{"Open", L::first(KRN_OP_OPEN), 0, FLT_ERR_OPEN}, 10, 0, -1, 0},
        {{"HeaderBuffer", L::first(KRN_OP_ALLOC), 0, FLT_ERR_NO_BUFFER}, 10, 0, -1, 0},
        {{"FirstRowBuffer", rowBuffer(0), 0, FLT_ERR_NO_BUFFER}, 10, 1, 0, 0},
        {{"LastRowBuffer", rowBuffer(2), 0, FLT_ERR_NO_BUFFER}, 10, 3, 2, 0},
        {{"Seek", L::first(KRN_OP_SEEK), -1, FLT_ERR_SEEK}, 10, 0, -1, 0},
        {{"HeaderShort", kHeaderWrite, 50, FLT_ERR_WRITE}, 10, 0, -1, 50},
        {{"HeaderFails", kHeaderWrite, -1, FLT_ERR_WRITE}, 10, 0, -1, 0},
        {{"FirstRowShort", rowWrite(0), 3, FLT_ERR_WRITE}, 10, 1, 0, 3},
        {{"MiddleRowFails", rowWrite(1), -1, FLT_ERR_WRITE}, 10, 2, 1, 0},
        {{"LastRowShort", rowWrite(2), 0, FLT_ERR_WRITE}, 10, 3, 2, 0},
        {{"LastRowOneByteShort", rowWrite(2), 17, FLT_ERR_WRITE}, 10, 3, 2, 17},
        {{"LongRowFirstPieceShort", rowWrite(0, 1), 1000, FLT_ERR_WRITE}, 2000, 1, 0, 1000},
        {{"LongRowSecondPieceShort", rowWrite(0, 2), 9, FLT_ERR_WRITE}, 2000, 1, 0, 1023 + 9},
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveKernelFault, ::testing::ValuesIn(saveFaults()), ByName());

// ---- file names for a save ----------------------------------------------------------

constexpr size_t HOST_PATH_LIMIT = 259;  // characters a Windows host can pass without a prefix

// The six unused low bits of each second byte are zero, so whole bytes can be compared after the
// file is loaded again.
const std::vector<std::vector<uint8_t>> kRows = {{0xC0, 0x40}, {0x00, 0xC0}, {0xFF, 0x80}};

// Whether the system may refuse to create a file of this name: Windows takes
// at most 259 characters unless the name has a long-path prefix (Wine takes
// more, so either answer is right there).
bool systemMayRefuse(const std::string& path) {
#if defined(_WIN32)
    return path.size() > HOST_PATH_LIMIT;
#else
    (void)path;
    return false;
#endif
}

// Saves the three rows 10 pixels wide to path; on success the file must read
// back with the same size and pixels and declare arrayName.
void saveAndReadBack(const std::string& path, const std::string& arrayName, int32_t expected) {
    SaveHost host(10, 3);
    host.setRows(kRows, 2);
    LedgerMark ledger;
    const int32_t result = host.save(module().save, path);
    EXPECT_TRUE(ledger.balanced());
    // A refusal by the system is accepted only as an open error for an overlong path. Another
    // error code for such a path still fails the test, so the save may not add a limit of its own.
    if (expected == FLT_SUCCESS && result == FLT_ERR_OPEN && systemMayRefuse(path)) expected = FLT_ERR_OPEN;
    ASSERT_EQ(result, expected);
    // An open error comes after prepareBitmap, so that case needs the release just as a success
    // does. The other results are refusals of the name, made before the first callback.
    if (result == FLT_SUCCESS || result == FLT_ERR_OPEN) {
        EXPECT_EQ(host.prepares().size(), 1u);
        EXPECT_EQ(host.releases().size(), 1u);
    } else {
        EXPECT_TRUE(host.order().empty()) << "refused after a callback ran";
    }
    if (result != FLT_SUCCESS) {
        std::error_code unused;
        // The overload with an error code does not throw. Some names here are longer than file
        // systems commonly allow for one name, and then even asking whether the file exists can be
        // an error.
        EXPECT_FALSE(std::filesystem::exists(path, unused));
        return;
    }
    // rfind with position 0 tries a match at the start only, so this asks whether the file begins
    // with the text.
    EXPECT_EQ(readWholeFile(path).rfind("#define " + arrayName + "_width 10 \n", 0), 0u);
    // From here the module's own reader is the judge: it has to find the size and the pixels in
    // the file just written, whatever characters its name was made from.
    const InfoAnswer info = askInfo(path);
    ASSERT_EQ(info.result, FLT_SUCCESS);
    EXPECT_EQ(info.info.width, 10);
    EXPECT_EQ(info.info.height, 3);
    LoadHost loader(10, 3);
    ASSERT_EQ(loader.load(module().load, path), FLT_SUCCESS);
    // This guards the indexing of calls() in the loop below.
    ASSERT_EQ(loader.calls().size(), kRows.size());
    for (size_t r = 0; r < kRows.size(); ++r) EXPECT_EQ(loader.calls()[r].row, kRows[r]) << "row " << r;
}

class SaveArrayName : public Save, public ::testing::WithParamInterface<ArrayNameCase> {};

TEST_P(SaveArrayName, FromTheFileName) {
    const ArrayNameCase& c = GetParam();
    fs::create_directories(dir_.path("img"));
    const std::string path = dir_.path("") + c.fileName;
    SaveHost host(3, 1);
    const int32_t result = save(host, path);
    if (result == FLT_ERR_OPEN && systemMayRefuse(path)) return;
    ASSERT_EQ(result, c.result);
    if (result == FLT_SUCCESS) {
        EXPECT_EQ(readWholeFile(path), expectedSaveText(c.arrayName, 3, 1, host.rows(), false));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, SaveArrayName, ::testing::ValuesIn(savableArrayNameCases()), ByName());

class SaveNameTest : public ::testing::TestWithParam<ArrayNameCase> {};

TEST_P(SaveNameTest, SavedOnlyWhenItReadsBack) {
    const ArrayNameCase& c = GetParam();
    ScratchDir dir;
    std::filesystem::create_directories(dir.path("img"));
    saveAndReadBack(dir.path(c.fileName), c.arrayName, c.result);
}

INSTANTIATE_TEST_SUITE_P(Names, SaveNameTest, ::testing::ValuesIn(savableArrayNameCases()), ByName());

// Whole file names of 259 and 260 characters (a folder of the right length
// in front of a base name of 40): saved, or on Windows past 259 refused by
// the system, never anything else.
class SavePathLengthTest : public ::testing::TestWithParam<size_t> {};

TEST_P(SavePathLengthTest, SavedOrRefusedBySystem) {
    const size_t length = GetParam();
    ScratchDir dir;
    const std::string base = std::string(36, 'p') + ".xbm";
    const std::string start = dir.path("");
    // The folder part needs at least one letter, and the unsigned subtraction below would wrap
    // round if the scratch path were too long.
    ASSERT_LT(start.size() + base.size() + 2, length) << "the scratch folder's name is too long for this test";
    // The 1 stands for the separator added before the base name. If the scratch path has 30
    // characters, a length of 259 takes 259 - 30 - 40 - 1 = 188 letters, and 30 + 188 + 1 + 40 is
    // 259 again.
    const std::string folder = start + std::string(length - start.size() - base.size() - 1, 'd');
    std::filesystem::create_directory(folder);
    const std::string path = folder + std::string(1, std::filesystem::path::preferred_separator) + base;
    ASSERT_EQ(path.size(), length);
    // The base name of 40 is far below the array name limit, so the length of the whole path is
    // what is tested. Success is expected for both lengths, and saveAndReadBack makes the
    // allowance for a system that refuses the longer one.
    saveAndReadBack(path, std::string(36, 'p') + "_xbm", FLT_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SavePathLengthTest, ::testing::Values(HOST_PATH_LIMIT, HOST_PATH_LIMIT + 1));

}  // namespace
