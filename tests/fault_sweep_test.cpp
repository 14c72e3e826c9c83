// Every kernel call of fltInfo, fltLoad and fltSave fails in turn, in every
// way it can fail, once and from then on, on a few files: the call's failure gives the result code
// of the step that made it, nothing is left allocated or open, the host's
// file stands where the query rules put it, releaseBitmap balances
// prepareBitmap, and what was delivered or written before the failure is
// whole.
//
// Every call is taken from the kernel's trace of a clean run, and the few
// that need an answer of their own (the query's DXF probe, the load's
// palette and move to the data) are found there by landmarks; the order of
// the calls itself is stated once, by the query, load and save tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/kernel_support.h"
#include "tests/support/load_host.h"
#include "host/loader.h"
#include "tests/support/names.h"
#include <xbmfilter/result.h>
#include "tests/support/save_host.h"
#include "tests/support/scratch.h"
#include "tests/support/trace.h"
#include "tests/support/xbm_text.h"

namespace {

using testnames::operator<<;  // cases print by name

// ---- the kernel's trace ----------------------------------------------------------

TEST(KernelTrace, RecordsEveryCallOfItsThreadWithItsArguments) {
    ScratchDir dir;
    const std::string path = dir.write("t.txt", "abcdef");
    Trace trace;
    trace.start();
    const int32_t file = krnOpen(path.c_str(), KRN_OPEN_LOAD, KRN_S_IREAD);
    char bytes[4];
    krnRead(file, bytes, 4);
    krnSeek(file, 1, KRN_SEEK_SET);
    void* block = krnAlloc(12);
    krnFree(block);
    krnClose(file);
    trace.stop();
    ASSERT_EQ(trace.calls().size(), 6u);
    const KrnCall& open = trace.calls()[0];
    EXPECT_EQ(open.op, KRN_OP_OPEN);
    EXPECT_EQ(open.args[0], KRN_OPEN_LOAD);
    EXPECT_EQ(open.args[1], KRN_S_IREAD);
    EXPECT_EQ(open.result, file);
    EXPECT_EQ(trace.calls()[1].op, KRN_OP_READ);
    EXPECT_EQ(trace.calls()[1].args[1], 4);
    EXPECT_EQ(trace.calls()[1].result, 4);
    EXPECT_EQ(trace.calls()[2].op, KRN_OP_SEEK);
    EXPECT_EQ(trace.calls()[2].args[1], 1);
    EXPECT_EQ(trace.calls()[2].args[2], KRN_SEEK_SET);
    EXPECT_EQ(trace.calls()[3].op, KRN_OP_ALLOC);
    EXPECT_EQ(trace.calls()[3].args[0], 12);
    EXPECT_EQ(trace.calls()[3].result, 1);
    EXPECT_EQ(trace.calls()[4].op, KRN_OP_FREE);
    EXPECT_EQ(trace.calls()[5].op, KRN_OP_CLOSE);
    // Once stopped, nothing more is recorded.
    krnFree(krnAlloc(1));
    EXPECT_EQ(trace.calls().size(), 6u);
}

// ---- what a failing call gives -------------------------------------------------------

// The code a failed read, seek or allocation of the reader gives.
int32_t readerResult(KrnOp op) {
    switch (op) {
    case KRN_OP_OPEN: return FLT_ERR_OPEN;
    case KRN_OP_READ: return FLT_ERR_READ;
    case KRN_OP_SEEK: return FLT_ERR_SEEK;
    case KRN_OP_ALLOC: return FLT_ERR_NO_MEMORY;
    default: return FLT_SUCCESS;
    }
}

// ---- fixtures -------------------------------------------------------------------------

std::string x11Small() {
    return "#define img_width 16\n#define img_height 2\nstatic char img_bits[] = {\n 0x01, 0x80, 0xff, 0x00 };\n";
}
const Picture kX11SmallPixels = {"#..............#", "########........"};

// A header behind more than the probe's 1024 bytes of comment.
std::string longComment() {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "/* a comment line that says nothing at all, line " + std::to_string(i) + " */\n";
    return text + x11Small();
}

struct TextFixture {
    const char* name;
    std::string text;
    int32_t width;
    int32_t height;
    Picture pixels;  // what a load delivers
};

std::vector<TextFixture> textFixtures() {
    const Picture pattern = patternPicture(40, 6);
    return {
        {"X11Small", x11Small(), 16, 2, kX11SmallPixels},
        // 16-bit elements, four to a line, so rows end inside lines.
        {"X10MultiRow", xbmHeader(40, 6, "unsigned short", "ten") + xbmElements(elementsOfPicture(pattern, 16), 4, 4),
         40, 6, pattern},
        // 8-bit elements, three to a line with CR LF breaks: rows end in the
        // middle of a line and at its end.
        {"RowsEndMidLineCrLf",
         "#define m_width 16\r\n#define m_height 3\r\nstatic unsigned char m_bits[] = {\r\n"
         " 0x01, 0x02, 0x03,\r\n 0x04, 0x05, 0x06 };\r\n",
         16, 3, {"#........#......", "##........#.....", "#.#......##....."}},
        {"HeaderBehindLongComment", longComment(), 16, 2, kX11SmallPixels},
    };
}

// ---- fltInfo ---------------------------------------------------------------------

constexpr int32_t HOST_POSITION = 7;  // where the host left its file before fltInfo

// The query's DXF probe reads the file's first 1024 bytes, one read, as the
// kernel calls of a query are fixed.
constexpr int32_t PROBE_BYTES = 1024;

struct InfoRun {
    int32_t result;
    FileInfo info;
    int32_t position;
};

// fltInfo on the file, which the host left at HOST_POSITION; with the
// trace, only the module's own calls are recorded.
InfoRun runInfo(const std::string& path, const CallFailure* failure, Trace* trace = nullptr) {
    InfoHost host(path, HOST_POSITION);
    InfoRun run{};
    krnCtlReset();
    if (failure != nullptr) failure->arm();
    if (trace != nullptr) trace->start();
    run.result = host.query();
    if (trace != nullptr) trace->stop();
    krnCtlReset();
    run.info = host.info();
    run.position = host.position();
    return run;
}

class InfoFaultSweep : public ::testing::TestWithParam<TextFixture> {};

TEST_P(InfoFaultSweep, EveryCallFailsInTurn) {
    const TextFixture& f = GetParam();
    ScratchDir dir;
    const std::string& text = f.text;
    const std::string path = dir.write("img.xbm", text);
    const int32_t size = static_cast<int32_t>(text.size());
    const int32_t afterProbe = std::min(size, PROBE_BYTES);

    Trace trace;
    const InfoRun clean = runInfo(path, nullptr, &trace);
    ASSERT_EQ(clean.result, FLT_SUCCESS);
    ASSERT_EQ(clean.position, afterProbe);
    const Calls& calls = trace.calls();

    // The probe is the first allocation, seek and read; the scan's move back
    // is the last seek.
    const size_t probeAlloc = Landmark::first(KRN_OP_ALLOC).find(calls);
    const size_t probeRewind = Landmark::first(KRN_OP_SEEK).find(calls);
    const size_t probeRead = Landmark::first(KRN_OP_READ).find(calls);
    const size_t moveBack = Landmark::last(KRN_OP_SEEK).find(calls);
    ASSERT_LT(probeRead, calls.size());

    for (const CallFailure& failure : everyFailure(calls)) {
        SCOPED_TRACE(failure.describe());
        LedgerMark ledger;
        const InfoRun run = runInfo(path, &failure);
        EXPECT_TRUE(ledger.balanced());

        int32_t expected = readerResult(failure.way->op);
        int32_t position = afterProbe;
        if (failure.index == probeAlloc) {
            // No probe, no DXF test: the scan puts the file back where the host left it.
            expected = FLT_SUCCESS;
            position = HOST_POSITION;
        } else if (failure.index == probeRewind) {
            expected = FLT_SUCCESS;
            position = std::min(size, HOST_POSITION + PROBE_BYTES);
        } else if (failure.index == probeRead) {
            expected = FLT_SUCCESS;  // an empty probe is not DXF text
            position = 0;
        } else if (failure.index == moveBack) {
            position = -1;  // the file could not be put back: anywhere
        }
        if (failure.persistent) {
            // A fault that stays fails the scan's own call of that kind too,
            // and with every seek failing the file cannot be put back.
            expected = readerResult(failure.way->op);
            if (failure.way->op == KRN_OP_SEEK) position = -1;
        }
        EXPECT_EQ(run.result, expected);
        if (position >= 0) {
            EXPECT_EQ(run.position, position);
        }
        if (expected == FLT_SUCCESS)
            EXPECT_EQ(memcmp(&run.info, &clean.info, sizeof run.info), 0) << "FileInfo differs from the clean run";
        else
            EXPECT_EQ(run.info.format, static_cast<int32_t>(0xEEEEEEEE)) << "FileInfo written on failure";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, InfoFaultSweep, ::testing::ValuesIn(textFixtures()), ByName());

// ---- fltLoad ------------------------------------------------------------------------

class LoadFaultSweep : public ::testing::TestWithParam<TextFixture> {};

TEST_P(LoadFaultSweep, EveryCallFailsInTurn) {
    const TextFixture& f = GetParam();
    ScratchDir dir;
    const std::string path = dir.write("img.xbm", f.text);

    Trace trace;
    LoadHost cleanHost(f.width, f.height);
    krnCtlReset();
    trace.start();
    ASSERT_EQ(cleanHost.load(module().load, path), FLT_SUCCESS);
    trace.stop();
    const Calls& calls = trace.calls();
    ASSERT_EQ(cleanHost.calls().size(), static_cast<size_t>(f.height));
    EXPECT_EQ(pictureOf(cleanHost.rows(), f.width), f.pixels);
    const Landmark paletteCall = Landmark::first(KRN_OP_SET_PALETTE);
    const size_t palette = paletteCall.find(calls);
    ASSERT_LT(palette, calls.size());
    const size_t dataSeek = Landmark::first(KRN_OP_SEEK).after(paletteCall).find(calls);

    size_t rowsBefore = 0;  // rows delivered when the previous call failed (in the same way: once, or from then on)
    bool persistentBefore = false;
    for (const CallFailure& failure : everyFailure(calls)) {
        SCOPED_TRACE(failure.describe());
        if (failure.persistent != persistentBefore) rowsBefore = 0;
        persistentBefore = failure.persistent;
        LoadHost host(f.width, f.height);
        LedgerMark ledger;
        krnCtlReset();
        failure.arm();
        const int32_t result = host.load(module().load, path);
        const int32_t palettes = krnCtlCalls(KRN_OP_SET_PALETTE);
        krnCtlReset();
        EXPECT_TRUE(ledger.balanced());
        EXPECT_EQ(result, readerResult(failure.way->op));

        // The bitmap is prepared once the header is in, and not before.
        EXPECT_EQ(palettes, failure.index > palette ? 1 : 0);
        EXPECT_EQ(host.bitmap().setupWordA == 2, failure.index > palette);

        // Rows come only after the move to the data; a later failure never
        // delivers fewer rows, and each row delivered is the clean one.
        const size_t rows = host.calls().size();
        if (failure.index <= dataSeek) {
            EXPECT_EQ(rows, 0u);
        }
        EXPECT_LT(rows, cleanHost.calls().size());
        EXPECT_GE(rows, rowsBefore);
        rowsBefore = std::max(rowsBefore, rows);
        for (size_t r = 0; r < rows && r < cleanHost.calls().size(); ++r) {
            EXPECT_EQ(host.calls()[r].row, cleanHost.calls()[r].row) << "row " << r;
            EXPECT_EQ(host.calls()[r].flags, cleanHost.calls()[r].flags) << "row " << r;
        }
    }
    EXPECT_GT(rowsBefore, 0u) << "no failure came after a row";
}

INSTANTIATE_TEST_SUITE_P(Files, LoadFaultSweep, ::testing::ValuesIn(textFixtures()), ByName());

// ---- fltSave ---------------------------------------------------------------------------

struct SaveFixture {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t sourceOrientation;
    uint8_t colorByte;
};

const SaveFixture kSaveFixtures[] = {
    {"Small", 10, 2, 0, 200},
    // 150 elements a row: every row goes out in two writes.
    {"WideRowsBottomUpInverted", 1200, 3, 1, 0},
    {"OneRowInverted", 3, 1, 0, 126},
};

int32_t saveResult(KrnOp op) {
    switch (op) {
    case KRN_OP_OPEN: return FLT_ERR_OPEN;
    case KRN_OP_SEEK: return FLT_ERR_SEEK;
    case KRN_OP_WRITE: return FLT_ERR_WRITE;
    case KRN_OP_ALLOC: return FLT_ERR_NO_BUFFER;
    default: return FLT_SUCCESS;
    }
}

class SaveFaultSweep : public ::testing::TestWithParam<SaveFixture> {};

TEST_P(SaveFaultSweep, EveryCallFailsInTurn) {
    const SaveFixture& f = GetParam();
    ScratchDir dir;
    const std::string path = dir.path("img.xbm");
    auto makeHost = [&] {
        auto host = std::make_unique<SaveHost>(f.width, f.height);
        const int32_t rowBytes = (f.width + 7) / 8;
        host->setRows(patternRows(f.height, rowBytes, static_cast<uint32_t>(f.width)), static_cast<size_t>(rowBytes));
        host->bitmap().orientation = f.sourceOrientation;
        host->setColorByte(f.colorByte);
        return host;
    };

    Trace trace;
    const auto cleanHost = makeHost();
    krnCtlReset();
    trace.start();
    ASSERT_EQ(cleanHost->save(module().save, path), FLT_SUCCESS);
    trace.stop();
    const std::string cleanFile = readWholeFile(path);
    const Calls& calls = trace.calls();

    for (const CallFailure& failure : everyFailure(calls)) {
        SCOPED_TRACE(failure.describe());
        std::remove(path.c_str());
        const auto host = makeHost();
        const int32_t handlesBefore = krnCtlLedger().openHandles;
        LedgerMark ledger;
        krnCtlReset();
        failure.arm();
        const int32_t result = host->save(module().save, path);
        krnCtlReset();
        EXPECT_TRUE(ledger.balanced());
        EXPECT_EQ(result, saveResult(failure.way->op));
        EXPECT_EQ(host->prepares().size(), 1u);
        EXPECT_EQ(host->releases().size(), 1u);
        ASSERT_FALSE(host->order().empty());
        EXPECT_EQ(host->order().back(), SaveCallback::RELEASE);
        // The file is closed before the host takes its view back.
        if (!host->releases().empty()) {
            EXPECT_EQ(host->releases()[0].kernel.openHandles, handlesBefore);
        }

        // The file holds exactly the text handed to the kernel before the
        // failure, and what the failing write let through.
        if (failure.way->op == KRN_OP_OPEN) {
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        size_t written = 0;
        for (size_t i = 0; i < failure.index; ++i)
            if (calls[i].op == KRN_OP_WRITE) written += static_cast<size_t>(calls[i].args[1]);
        if (failure.way->op == KRN_OP_WRITE)
            written += static_cast<size_t>(std::clamp(failure.reported, 0, calls[failure.index].args[1]));
        EXPECT_EQ(readWholeFile(path), cleanFile.substr(0, written));
    }
}

INSTANTIATE_TEST_SUITE_P(Images, SaveFaultSweep, ::testing::ValuesIn(kSaveFixtures),
                         ByName());

}  // namespace
