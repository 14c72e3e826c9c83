// The stand-in imaging kernel, through the functions it exports: files and
// their buffering, the ledger, faults, palettes, and calls from many threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#endif

#include "kernel/control.h"
#include <xbmfilter/extensions.h>
#include <xbmfilter/kernel.h>
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t MODE_LOAD = KRN_S_IREAD;
constexpr int32_t MODE_SAVE = KRN_S_IWRITE;
// Each open file holds one buffer of 64 KiB: reads and writes reach the
// system that much at a time.
constexpr int32_t KERNEL_BUFFER = 64 * 1024;

// Bytes of every value, line breaks and 0x1A included, so that any text-mode
// translation would show.
std::string bytesOf(size_t size, uint32_t seed) {
    // The generator's sequence is fixed for a given seed, so the same size and seed give the same
    // bytes on each run and a failure can be repeated.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Makes a single call and hands back the kernel's count, which may be short or negative; it does
// not retry. Callers compare the result with the size they asked for.
int32_t writeAll(int32_t file, const std::string& bytes) {
    return krnWrite(file, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Reads until the kernel reports the end (or a failure), in pieces of `piece`.
std::string readToEnd(int32_t file, int32_t piece = 4096) {
    // An end and a failure both stop the loop and look the same to the caller, so tests compare
    // the returned text with what the file should hold.
    std::string all;
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (;;) {
        const int32_t n = krnRead(file, buffer.data(), piece);
        if (n <= 0) break;
        all.append(buffer.data(), static_cast<size_t>(n));
    }
    return all;
}

// Resets the kernel's counters around each test and compares the ledger before and after, so a
// test that leaks a handle or a block fails by itself. A reset does not clear what is live, which
// is why the comparison is against a snapshot and not against zero.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        krnCtlReset();
        before_ = krnCtlLedger();
    }

    void TearDown() override {
        // Drops a fault that the test armed but never reached, which would otherwise fail a call
        // in a later test.
        krnCtlReset();
        const KrnLedger after = krnCtlLedger();
        EXPECT_EQ(after.openHandles, before_.openHandles) << "a file was left open";
        EXPECT_EQ(after.liveAllocations, before_.liveAllocations) << "a block was left allocated";
    }

    std::string path(const std::string& name) const { return scratch_.path(name); }
    void put(const std::string& name, const std::string& bytes) const { scratch_.write(name, bytes); }
    std::string get(const std::string& name) const { return scratch_.read(name); }

    // The live counts at the start of the test. Expectations are written relative to it, because
    // the process may already hold blocks or handles.
    KrnLedger before_{};
    ScratchDir scratch_;
};

// ---- opening ---------------------------------------------------------------

TEST_F(KernelTest, ReadsAFileWholeInPiecesOfAnySizeThenReportsTheEnd) {
    const std::string content = bytesOf(3 * KERNEL_BUFFER + 17, 1);
    put("data", content);
    for (const int32_t piece : {1, 7, 255, 4096, KERNEL_BUFFER, KERNEL_BUFFER + 1, 5 * KERNEL_BUFFER}) {
        SCOPED_TRACE(piece);
        const int32_t file = krnOpen(path("data").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
        ASSERT_GE(file, 0);
        std::string got;
        std::vector<char> buffer(static_cast<size_t>(piece));
        const int64_t systemCallsBefore = krnCtlSystemCalls();
        while (got.size() < content.size()) {
            const int32_t want = static_cast<int32_t>(std::min<size_t>(piece, content.size() - got.size()));
            const int32_t n = krnRead(file, buffer.data(), piece);
            ASSERT_EQ(n, want) << "at " << got.size();
            got.append(buffer.data(), static_cast<size_t>(n));
        }
        EXPECT_TRUE(got == content);
        // Pieces smaller than the buffer come out of it, filled 64 KiB at a
        // time: three full reads and a short one of 17 bytes, and when the
        // last piece asks past the end, the read that finds it.
        if (piece < KERNEL_BUFFER) {
            EXPECT_EQ(krnCtlSystemCalls() - systemCallsBefore, content.size() % piece == 0 ? 4 : 5);
        }
        EXPECT_EQ(krnRead(file, buffer.data(), piece), 0);
        EXPECT_EQ(krnRead(file, buffer.data(), piece), 0);
        EXPECT_EQ(krnSeek(file, 0, KRN_SEEK_CUR), static_cast<int32_t>(content.size()));
        EXPECT_EQ(krnClose(file), 0);
    }
}

// A refused open must leave no trace: no handle in the ledger, no new file, and no change to a
// file that was there.
TEST_F(KernelTest, FailedOpensReturnMinusOneAndOpenNothing) {
    put("present", "abc");
    const std::string missingDir = path("no-such-dir/file");
    const struct {
        const char* what;
        std::string name;
        int32_t flags;
    } cases[] = {
        {"missing file", path("missing"), KRN_OPEN_LOAD},
        {"missing directory", missingDir, KRN_OPEN_SAVE},
        {"read-write without create", path("missing"), KRN_O_BINARY | KRN_O_RDWR},
        {"exclusive create of an existing file", path("present"), KRN_OPEN_SAVE | 0x0400},
        {"append, which the kernel does not offer", path("present"), KRN_O_BINARY | KRN_O_RDWR | 0x0008},
        {"no such access mode", path("present"), KRN_O_BINARY | 0x0003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(krnOpen(c.name.c_str(), c.flags, MODE_SAVE), -1);
        EXPECT_EQ(krnCtlLedger().openHandles, before_.openHandles);
    }
    EXPECT_EQ(krnOpen(nullptr, KRN_OPEN_LOAD, MODE_LOAD), -1);
    // Checked after all the attempts: none of them created the missing file, and the save flags,
    // which truncate on a successful open, did not empty the present one.
    EXPECT_FALSE(fs::exists(path("missing")));
    EXPECT_EQ(get("present"), "abc");
}

// Reads two bytes, writes "XY" at the start, and reads them back; what each
// step does follows from the open flags.
TEST_F(KernelTest, OpenFlagsDecideAccessCreationAndTruncation) {
    // In the load row the write is refused with -1 and the file can still be read afterwards. In
    // the save row the first read finds nothing, since the open has already cut the file to zero
    // length, and the file ends up as just "XY".
    const struct {
        const char* what;
        int32_t flags;
        std::string read;  // "-" for a failing read
        int32_t written;
        std::string readAgain;
        std::string after;
    } cases[] = {
        {"load", KRN_OPEN_LOAD, "ab", -1, "ab", "abcdef"},
        {"read-write", KRN_O_BINARY | KRN_O_RDWR, "ab", 2, "XY", "XYcdef"},
        {"write-only", KRN_O_BINARY | 0x0001, "-", 2, "-", "XYcdef"},
        {"create, keep", KRN_O_BINARY | KRN_O_CREAT | KRN_O_RDWR, "ab", 2, "XY", "XYcdef"},
        {"save truncates", KRN_OPEN_SAVE, "", 2, "XY", "XY"},
    };
    // Keeps a refused read ("-") apart from a read at the end, which gives an empty string.
    const auto readTwo = [](int32_t file) {
        char buffer[2];
        const int32_t n = krnRead(file, buffer, 2);
        return n < 0 ? std::string("-") : std::string(buffer, static_cast<size_t>(n));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for each case, since the case before may have changed or truncated it.
        put("file", "abcdef");
        const int32_t file = krnOpen(path("file").c_str(), c.flags, MODE_SAVE);
        ASSERT_GE(file, 0);
        EXPECT_EQ(readTwo(file), c.read);
        EXPECT_EQ(krnSeek(file, 0, KRN_SEEK_SET), 0);
        EXPECT_EQ(krnWrite(file, "XY", 2), c.written);
        EXPECT_EQ(krnSeek(file, 0, KRN_SEEK_SET), 0);
        EXPECT_EQ(readTwo(file), c.readAgain);
        EXPECT_EQ(krnClose(file), 0);
        // Read after the close, because written bytes may sit in the kernel's buffer until then.
        EXPECT_EQ(get("file"), c.after);
    }
}

// The mode given to an open that creates a file decides the permissions the file has afterwards,
// not what the creating handle may do. With read permission alone, the handle still writes
// "hello", and the file is left read-only.
TEST_F(KernelTest, SaveCreatesAFileWithThePermissionTheModeGives) {
    const struct {
        int32_t mode;
        bool writable;
    } cases[] = {{KRN_S_IWRITE, true}, {KRN_S_IWRITE | KRN_S_IREAD, true}, {KRN_S_IREAD, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new name for each mode, so that each open really creates its file and the mode takes
        // effect.
        const std::string name = "new-" + std::to_string(c.mode);
        const int32_t file = krnOpen(path(name).c_str(), KRN_OPEN_SAVE, c.mode);
        ASSERT_GE(file, 0);
        // The handle itself may write and read back whatever the mode says.
        EXPECT_EQ(krnWrite(file, "hello", 5), 5);
        EXPECT_EQ(krnSeek(file, 0, KRN_SEEK_SET), 0);
        EXPECT_EQ(readToEnd(file), "hello");
        EXPECT_EQ(krnClose(file), 0);

        const fs::perms perms = fs::status(path(name)).permissions();
        // The owner can read the file in every case, even when the mode asks for write permission
        // alone, so the load open below has to succeed.
        EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);
        EXPECT_EQ((perms & fs::perms::owner_write) != fs::perms::none, c.writable);
        const int32_t again = krnOpen(path(name).c_str(), KRN_OPEN_LOAD, MODE_LOAD);
        ASSERT_GE(again, 0);
        EXPECT_EQ(readToEnd(again), "hello");
        EXPECT_EQ(krnClose(again), 0);
    }
}

// A name's bytes go to the platform as they are, as its own narrow file
// names: on Linux they are the bytes of the directory entry; on Windows they
// are ANSI text, read in the process's code page, as a Windows host's names
// are. Bytes beyond ASCII are kept either way, never dropped or refused.
TEST_F(KernelTest, NamesAreThePlatformsNarrowFileNames) {
    // Holds a two-byte UTF-8 letter, a space and the control character 0x7F, which a name filter
    // or a conversion would be likely to alter.
    const std::string name = "caf\xC3\xA9 \x7F.xbm";
    const int32_t file = krnOpen(path(name).c_str(), KRN_OPEN_SAVE, MODE_SAVE);
    ASSERT_GE(file, 0);
    EXPECT_EQ(krnWrite(file, "x", 1), 1);
    EXPECT_EQ(krnClose(file), 0);

    // Exactly one entry, so the name was not split or written twice, and the entry examined below
    // is the one this test made.
    ASSERT_EQ(std::distance(fs::directory_iterator(scratch_.folder()), fs::directory_iterator()), 1);
#if defined(_WIN32)
    // Spells the name as the ANSI code page reads it and looks that up through the wide interface,
    // so the check does not depend on the narrow call that is being tested.
    wchar_t ansiText[MAX_PATH];
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, path(name).c_str(), -1, ansiText, MAX_PATH), 0);
    EXPECT_NE(GetFileAttributesW(ansiText), INVALID_FILE_ATTRIBUTES) << "no file under the name the ANSI text spells";
#else
    EXPECT_EQ(fs::directory_iterator(scratch_.folder())->path().filename().string(), name);
#endif
    const int32_t again = krnOpen(path(name).c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(again, 0);
    EXPECT_EQ(readToEnd(again), "x");
    EXPECT_EQ(krnClose(again), 0);
}

// ---- seeking -----------------------------------------------------------------

TEST_F(KernelTest, SeeksMoveTheLogicalPositionAndFailWithoutMoving) {
    const std::string content = bytesOf(1000, 2);
    put("data", content);
    const int32_t file = krnOpen(path("data").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(file, 0);
    // The steps build on each other. From 150, moving by -30 gives 120; moving by -121 would then
    // give -1, so it fails and the file stays at 120. At INT32_MAX one step forward would overflow
    // and is refused, while moving back by INT32_MAX lands on 0.
    const struct {
        int32_t offset;
        int32_t origin;
        int32_t position;  // where the file stands afterwards
        bool fails;
    } steps[] = {
        {0, KRN_SEEK_CUR, 0, false},
        {100, KRN_SEEK_SET, 100, false},
        {50, KRN_SEEK_CUR, 150, false},
        {-30, KRN_SEEK_CUR, 120, false},
        {-121, KRN_SEEK_CUR, 120, true},
        {-1, KRN_SEEK_SET, 120, true},
        {0, 7, 120, true},
        {-10, 2, 990, false},
        {5000, KRN_SEEK_SET, 5000, false},
        {999, KRN_SEEK_SET, 999, false},
        {INT32_MAX, KRN_SEEK_SET, INT32_MAX, false},
        {1, KRN_SEEK_CUR, INT32_MAX, true},
        {-INT32_MAX, KRN_SEEK_CUR, 0, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << step.offset << " from " << step.origin);
        const int32_t result = krnSeek(file, step.offset, step.origin);
        // A failing seek may return any negative value; what counts is that the position below has
        // not changed.
        if (step.fails) {
            EXPECT_LT(result, 0);
        } else {
            EXPECT_EQ(result, step.position);
        }
        // Asks again with a move of nothing, so the position is confirmed independently of what
        // the seek itself returned.
        EXPECT_EQ(krnSeek(file, 0, KRN_SEEK_CUR), step.position);
        // Reads take the bytes from where the seek left the file.
        char buffer[16];
        const int32_t n = krnRead(file, buffer, sizeof buffer);
        // A position beyond the end is cut back to the file's size, giving an empty expected text.
        // At 5000 nothing is read; at 990 the 10 remaining bytes are.
        const size_t from = std::min<size_t>(static_cast<size_t>(step.position), content.size());
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(n, 0))), content.substr(from, sizeof buffer));
        // The read moved the file, and the next step may be relative to the current place, so the
        // position is put back first.
        krnSeek(file, step.position, KRN_SEEK_SET);
    }
    EXPECT_EQ(krnClose(file), 0);
}

// A handle that is not open must be turned away by each call without disturbing a file that is
// open at the same time. The refused closes are counted in the ledger, which is how a double close
// in the module can be noticed.
TEST_F(KernelTest, HandlesNotOpenAreRefusedAndBadClosesCounted) {
    put("data", "abc");
    const int32_t closed = krnOpen(path("data").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(closed, 0);
    ASSERT_EQ(krnClose(closed), 0);
    const int32_t open = krnOpen(path("data").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(open, 0);
    EXPECT_NE(open, closed) << "a closed handle must not come back for another file";

    // None of these may be the open handle. The list has one that was really given out and closed;
    // the others were never handed out here.
    const int32_t handles[] = {closed, -1, 0, 12345, INT32_MAX};
    for (const int32_t handle : handles) {
        SCOPED_TRACE(handle);
        char buffer[4];
        const int32_t badClosesBefore = krnCtlLedger().badCloses;
        EXPECT_EQ(krnRead(handle, buffer, 3), -1);
        EXPECT_EQ(krnSeek(handle, 0, KRN_SEEK_CUR), -1);
        EXPECT_EQ(krnWrite(handle, "xyz", 3), -1);
        krnClose(handle);
        EXPECT_EQ(krnCtlLedger().badCloses, badClosesBefore + 1);
    }
    const int32_t count = static_cast<int32_t>(std::size(handles));
    // Refused calls count like any others: five handles give five reads, seeks and writes. The
    // closes come to six, because the first file was closed properly before the loop.
    EXPECT_EQ(krnCtlCalls(KRN_OP_READ), count);
    EXPECT_EQ(krnCtlCalls(KRN_OP_SEEK), count);
    EXPECT_EQ(krnCtlCalls(KRN_OP_WRITE), count);
    EXPECT_EQ(krnCtlCalls(KRN_OP_CLOSE), count + 1);
    // The open file was neither moved nor changed by the refused reads, seeks and writes.
    EXPECT_EQ(readToEnd(open), "abc");
    EXPECT_EQ(krnClose(open), 0);
    EXPECT_EQ(get("data"), "abc");
}

// Closed files' records are used again by later opens, so after many opens
// and closes every handle value's neighbourhood holds records of closed files:
// no closed handle, and no handle that was never given out, may reach one.
TEST_F(KernelTest, ClosedHandlesStayRefusedAfterManyOpensAndCloses) {
    put("a", "first");
    put("b", "second");
    // Starts with values that were never given out and grows by two per round, to 605 handles in
    // the end.
    std::vector<int32_t> refused = {0, 1, 2, -1, INT32_MIN};
    for (int i = 0; i < 300; ++i) {
        // Two files are open at once in each round, so more than one record is in use and gets
        // taken again.
        const int32_t a = krnOpen(path("a").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
        const int32_t b = krnOpen(path("b").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        ASSERT_EQ(krnClose(a), 0);
        ASSERT_EQ(krnClose(b), 0);
        refused.push_back(a);
        refused.push_back(b);
    }
    // A lambda, because the same sweep runs twice: once with no file open, and once while a live
    // file may occupy a record that some of these handles used to name.
    const auto expectRefused = [&refused] {
        for (const int32_t handle : refused) {
            SCOPED_TRACE(handle);
            char buffer[8];
            ASSERT_EQ(krnRead(handle, buffer, 3), -1);
            ASSERT_EQ(krnSeek(handle, 0, KRN_SEEK_CUR), -1);
            ASSERT_EQ(krnWrite(handle, "xyz", 3), -1);
            ASSERT_EQ(krnClose(handle), -1);
        }
    };
    expectRefused();
    const int32_t open = krnOpen(path("a").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(open, 0);
    expectRefused();
    // The sweep, closes included, must not have reached the one file that is open.
    EXPECT_EQ(readToEnd(open), "first");
    EXPECT_EQ(krnClose(open), 0);
}

// A closed handle is not given out again for tens of millions of opens,
// however many files are held open meanwhile: here not within 100,000
// opens while 1,023 files are held open.
TEST_F(KernelTest, AClosedHandleStaysClosedWhileManyFilesAreHeldOpen) {
    constexpr int HELD = 1023;
    constexpr int OPENS = 100000;
#if !defined(_WIN32)
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    const struct rlimit original = limit;
    if (limit.rlim_cur < HELD + 64) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, HELD + 64);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < HELD + 64) GTEST_SKIP() << "the process may not hold so many files open";
#endif
    put("held", "held");
    put("other", "other");
    std::vector<int32_t> held;
    for (int i = 0; i < HELD; ++i) {
        held.push_back(krnOpen(path("held").c_str(), KRN_OPEN_LOAD, MODE_LOAD));
        ASSERT_GE(held.back(), 0) << i;
    }
    const int32_t first = krnOpen(path("other").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(first, 0);
    ASSERT_EQ(krnClose(first), 0);
    int returnedAfter = 0;
    for (int i = 1; i <= OPENS && returnedAfter == 0; ++i) {
        const int32_t handle = krnOpen(path("other").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
        ASSERT_GE(handle, 0);
        if (handle == first) returnedAfter = i;
        ASSERT_EQ(krnClose(handle), 0);
    }
    EXPECT_EQ(returnedAfter, 0) << "the closed handle came back after " << returnedAfter << " opens";
    for (const int32_t handle : held) EXPECT_EQ(krnClose(handle), 0);
#if !defined(_WIN32)
    setrlimit(RLIMIT_NOFILE, &original);
#endif
}

// ---- buffering ---------------------------------------------------------------

// The module's line reader: ask the position, read a window, move to just
// after the line end, and read the rest of the window again next time.
TEST_F(KernelTest, TheLineReaderPatternCostsFewSystemCalls) {
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        // The longest line is 72 characters: "0x", eight digits, a comma and a space, and 60
        // letters. With its line end it still fits the 255-byte window, so a window that starts at
        // a line always holds that line whole.
        lines.push_back("0x" + std::to_string(i * 7919) + ", " + std::string(static_cast<size_t>(i % 61), 'x'));
        text += lines.back() + "\n";
    }
    ASSERT_GT(text.size(), static_cast<size_t>(KERNEL_BUFFER)) << "the text should cross buffer boundaries";
    put("lines.txt", text);

    // Taken before the open, so the cost of opening the file is included in the limit.
    const int64_t systemCallsBefore = krnCtlSystemCalls();
    const int32_t file = krnOpen(path("lines.txt").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(file, 0);
    std::vector<std::string> got;
    char window[255];
    for (;;) {
        const int32_t start = krnSeek(file, 0, KRN_SEEK_CUR);
        ASSERT_GE(start, 0);
        const int32_t n = krnRead(file, window, sizeof window);
        ASSERT_GE(n, 0);
        if (n == 0) break;
        const char* end = std::find(window, window + n, '\n');
        ASSERT_NE(end, window + n) << "line " << got.size() << " not found whole";
        got.emplace_back(static_cast<const char*>(window), end);
        // Moves to just past the line end, which leaves the rest of the window to be read again.
        // For a line of 20 characters starting at 100 the next window starts at 121.
        ASSERT_EQ(krnSeek(file, start + static_cast<int32_t>(end - window) + 1, KRN_SEEK_SET),
                  start + static_cast<int32_t>(end - window) + 1);
    }
    EXPECT_EQ(krnClose(file), 0);
    EXPECT_EQ(got, lines);
    // The loop makes three kernel calls per line, over 6000 in all, yet fewer than 200 may reach
    // the platform. Without buffering, or with a buffer thrown away on each seek, this fails by
    // far.
    EXPECT_LT(krnCtlSystemCalls() - systemCallsBefore, static_cast<int64_t>(lines.size() / 10));
}

// At the end of a file the line reader reads a window past the end on each
// of the last lines. The platform is asked once where the file ends, not
// again on every one of them.
TEST_F(KernelTest, TheEndOfAFileIsAskedForOnce) {
    std::string text;
    // Ten lines of 6 bytes and twenty of 7 make 200 bytes, so even the first window of 255 asks
    // for more than there is.
    for (int i = 0; i < 30; ++i) text += " 0x" + std::to_string(i) + ",\n";
    ASSERT_LT(text.size(), 255u) << "every line's window should reach past the end";
    put("small.txt", text);
    const int32_t file = krnOpen(path("small.txt").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(file, 0);
    // Taken after the open, so the exact count at the end covers reads and seeks alone.
    const int64_t systemCallsBefore = krnCtlSystemCalls();
    std::string got;
    char window[255];
    int32_t lines = 0;
    for (;;) {
        const int32_t start = krnSeek(file, 0, KRN_SEEK_CUR);
        const int32_t n = krnRead(file, window, sizeof window);
        // Each window returns whatever is left of the file, down to 0 when the loop has passed the
        // last line.
        ASSERT_EQ(n, static_cast<int32_t>(text.size()) - start);
        if (n == 0) break;
        const int32_t length = static_cast<int32_t>(std::find(window, window + n, '\n') - window) + 1;
        got.append(window, static_cast<size_t>(length));
        ASSERT_EQ(krnSeek(file, start + length, KRN_SEEK_SET), start + length);
        ++lines;
    }
    // More reads at the end are answered from what is already known; they must not raise the count
    // checked below.
    for (int again = 0; again < 3; ++again) EXPECT_EQ(krnRead(file, window, sizeof window), 0);
    EXPECT_EQ(got, text);
    EXPECT_EQ(lines, 30);
    // One read that fills the buffer, one that finds the end.
    EXPECT_EQ(krnCtlSystemCalls() - systemCallsBefore, 2);
    EXPECT_EQ(krnClose(file), 0);
}

// A write may move the end, so the end a read found is asked for again.
TEST_F(KernelTest, AWriteMakesTheEndBeAskedForAgain) {
    // The file is opened for saving because one handle has to both read and write it here.
    const int32_t file = krnOpen(path("growing").c_str(), KRN_OPEN_SAVE, MODE_SAVE);
    ASSERT_GE(file, 0);
    ASSERT_EQ(writeAll(file, "first"), 5);
    ASSERT_EQ(krnSeek(file, 0, KRN_SEEK_SET), 0);
    EXPECT_EQ(readToEnd(file), "first");
    char byte;
    // Makes sure that the handle has met the end at 5 before the write moves it to 13.
    ASSERT_EQ(krnRead(file, &byte, 1), 0);
    ASSERT_EQ(writeAll(file, ", second"), 8);
    ASSERT_EQ(krnSeek(file, 0, KRN_SEEK_SET), 0);
    EXPECT_EQ(readToEnd(file), "first, second");
    // The same when the write lands past the end that was found.
    ASSERT_EQ(krnSeek(file, 20, KRN_SEEK_SET), 20);
    ASSERT_EQ(writeAll(file, "third"), 5);
    ASSERT_EQ(krnSeek(file, 13, KRN_SEEK_SET), 13);
    EXPECT_EQ(readToEnd(file), std::string(7, '\0') + "third");
    EXPECT_EQ(krnClose(file), 0);
}

// Reads out of the held bytes are copied in pieces, so every size near a
// piece's must come out whole, from every offset, and no byte after the
// asked count may be touched.
TEST_F(KernelTest, ReadsCopyExactlyTheBytesAskedForAtAnyOffset) {
    const std::string content = bytesOf(1000, 5);
    put("data", content);
    const int32_t file = krnOpen(path("data").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(file, 0);
    constexpr char UNTOUCHED = '\xEE';
    // Starting places 0 to 33 combined with counts 0 to 70 try a copy at differing alignments and
    // with differing remainders, the empty read included.
    for (int32_t at = 0; at <= 33; ++at) {
        for (int32_t count = 0; count <= 70; ++count) {
            SCOPED_TRACE(testing::Message() << count << " bytes at " << at);
            // 32 bytes more than the read may fill, all set to a known value, so that a copy that
            // rounds its size up shows in the tail.
            std::vector<char> out(static_cast<size_t>(count) + 32, UNTOUCHED);
            ASSERT_EQ(krnSeek(file, at, KRN_SEEK_SET), at);
            ASSERT_EQ(krnRead(file, out.data(), count), count);
            ASSERT_EQ(std::string(out.data(), static_cast<size_t>(count)),
                      content.substr(static_cast<size_t>(at), static_cast<size_t>(count)));
            ASSERT_EQ(std::string(out.data() + count, 32), std::string(32, UNTOUCHED));
        }
    }
    EXPECT_EQ(krnClose(file), 0);
}

// Once a read has filled the buffer, moving around inside the held bytes must cost nothing. A seek
// that dropped the buffer would still give the right bytes, so the system calls are counted as
// well.
TEST_F(KernelTest, HeldBytesAreReadAgainWithoutSystemCalls) {
    const std::string content = bytesOf(10000, 3);
    put("data", content);
    const int32_t file = krnOpen(path("data").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(file, 0);
    char buffer[300];
    // Asks for 300 bytes, but the kernel fills its buffer with much more: the places read below
    // reach to the very end of the 10000-byte file.
    ASSERT_EQ(krnRead(file, buffer, 300), 300);
    const int64_t systemCalls = krnCtlSystemCalls();
    // The order jumps forwards and backwards on purpose, and includes the last byte of the first
    // read as well as the last 300 bytes of the file.
    const struct {
        int32_t at;
        int32_t count;
    } rereads[] = {{0, 300}, {10, 50}, {299, 1}, {5000, 300}, {9700, 300}, {4000, 10}};
    for (const auto& r : rereads) {
        SCOPED_TRACE(r.at);
        ASSERT_EQ(krnSeek(file, r.at, KRN_SEEK_SET), r.at);
        ASSERT_EQ(krnRead(file, buffer, r.count), r.count);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(r.count)),
                  content.substr(static_cast<size_t>(r.at), static_cast<size_t>(r.count)));
        EXPECT_EQ(krnSeek(file, 0, KRN_SEEK_CUR), r.at + r.count);
    }
    EXPECT_EQ(krnCtlSystemCalls(), systemCalls);
    EXPECT_EQ(krnClose(file), 0);
}

// The module writes its text in small pieces, so a system call for each would be slow. The pieces
// here are 5 to 7 bytes long, and 20000 of them may cost fewer than 200 system calls.
TEST_F(KernelTest, SmallWritesAreGatheredIntoFewSystemCalls) {
    const int32_t file = krnOpen(path("out").c_str(), KRN_OPEN_SAVE, MODE_SAVE);
    ASSERT_GE(file, 0);
    const int64_t systemCalls = krnCtlSystemCalls();
    std::string expected;
    const int writes = 20000;  // about two buffers' worth
    for (int i = 0; i < writes; ++i) {
        const std::string piece = " 0x" + std::to_string(i % 256) + ",";
        ASSERT_EQ(writeAll(file, piece), static_cast<int32_t>(piece.size()));
        expected += piece;
    }
    // Checked before the close, which still has to write out what is left in the buffer; the
    // file's content is therefore compared after it.
    EXPECT_LT(krnCtlSystemCalls() - systemCalls, writes / 100);
    EXPECT_EQ(krnClose(file), 0);
    EXPECT_EQ(get("out"), expected);
}

// Random seeks, writes and reads on one handle, checked against a copy of
// what the file must hold; then the file itself is checked.
TEST_F(KernelTest, ReadsAndTheFileSeeExactlyWhatWasWritten) {
    const struct {
        const char* what;
        int32_t flags;
        size_t existing;
    } cases[] = {
        {"new file", KRN_OPEN_SAVE, 0},
        {"existing file", KRN_O_BINARY | KRN_O_RDWR, 3 * KERNEL_BUFFER / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The model is a plain string holding what the file should contain. For the new file it is
        // empty, and for the other it is one and a half buffers long, so that operations cross a
        // buffer boundary.
        std::string model = bytesOf(c.existing, 4);
        put("file", model);
        const int32_t file = krnOpen(path("file").c_str(), c.flags, MODE_SAVE);
        ASSERT_GE(file, 0);
        // A fixed seed makes the sequence of operations the same on each run, so the operation
        // number in a failure message leads back to the same step.
        std::mt19937 random(5);
        size_t position = 0;
        for (int op = 0; op < 3000; ++op) {
            SCOPED_TRACE(op);
            const unsigned kind = random() % 10;
            if (kind < 3) {  // seek, sometimes beyond the end
                // Up to 199 bytes past the end, so a later write leaves a gap and a later read
                // finds nothing.
                position = random() % (model.size() + 200);
                ASSERT_EQ(krnSeek(file, static_cast<int32_t>(position), KRN_SEEK_SET),
                          static_cast<int32_t>(position));
            } else if (kind < 7) {  // write; now and then more than a buffer
                // One write in twenty is at least a whole buffer long, which cannot simply be
                // gathered with the others; the rest are 1 to 300 bytes.
                const size_t size = random() % 20 == 0 ? KERNEL_BUFFER + random() % KERNEL_BUFFER : 1 + random() % 300;
                const std::string bytes = bytesOf(size, static_cast<uint32_t>(op));
                ASSERT_EQ(writeAll(file, bytes), static_cast<int32_t>(size));
                // Fills a gap with zeros, as the file must. With 10 bytes in the model and a write
                // of 3 at 15, it grows to 18 and bytes 10 to 14 are zero.
                if (model.size() < position + size) model.resize(position + size, '\0');
                model.replace(position, size, bytes);
                position += size;
            } else {  // read
                const size_t size = 1 + random() % 400;
                std::vector<char> buffer(size);
                const int32_t n = krnRead(file, buffer.data(), static_cast<int32_t>(size));
                // Past the end nothing is expected, and the position then stays where it is
                // instead of moving by the size asked for.
                const std::string expected = position < model.size() ? model.substr(position, size) : "";
                ASSERT_EQ(n, static_cast<int32_t>(expected.size()));
                ASSERT_TRUE(std::string(buffer.data(), static_cast<size_t>(n)) == expected);
                position += expected.size();
            }
            // The position is compared after each operation, so a drift is caught at the step that
            // caused it and not at the next read.
            ASSERT_EQ(krnSeek(file, 0, KRN_SEEK_CUR), static_cast<int32_t>(position));
        }
        EXPECT_EQ(krnClose(file), 0);
        // After the close the file itself is compared, which catches bytes that the handle saw in
        // its buffer but that never reached the platform.
        EXPECT_TRUE(get("file") == model);
    }
}

#if !defined(_WIN32)
// The platform refuses bytes beyond a file size limit. Whatever was lost must
// show: in the write whose bytes were lost, else in the close.
TEST_F(KernelTest, LostWritesAreReportedByTheWriteOrTheClose) {
    // With a limit of 70000 the first 50000 bytes are taken whole, and of the next 100000 just
    // 20000 fit. With a limit of 10, a write of 20 stays in the buffer and looks complete, so its
    // loss shows at the close; when a large write follows, that write reports -1 instead.
    const struct {
        rlim_t limit;
        std::vector<int32_t> writes;
        std::vector<int32_t> results;  // the bytes of each write that reached the file or the buffer
    } cases[] = {
        {100000, {150000}, {100000}},
        {70000, {50000, 100000}, {50000, 20000}},
        {0, {150000}, {-1}},
        {10, {20}, {20}},
        {10, {20, 2 * KERNEL_BUFFER}, {20, -1}},
    };
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        // The limit can only be tested if the process is allowed at least that much to begin with;
        // otherwise the environment's own limit would decide the results.
        if (original.rlim_cur != RLIM_INFINITY && original.rlim_cur < c.limit) GTEST_SKIP() << "file size limit";
        std::string all;
        const int32_t file = krnOpen(path("file").c_str(), KRN_OPEN_SAVE, MODE_SAVE);
        ASSERT_GE(file, 0);

        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the kernel can report.
        void (*const oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = original;
        // Just the soft limit is lowered. The hard limit stays, because without it an ordinary
        // process could not raise the soft one again afterwards.
        limited.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        std::vector<int32_t> results;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            const std::string bytes = bytesOf(static_cast<size_t>(c.writes[i]), static_cast<uint32_t>(i));
            results.push_back(writeAll(file, bytes));
            all += bytes;
        }
        // One more byte tells the two situations apart: a file that has already lost data refuses
        // it, while one whose loss is still hidden in the buffer accepts it.
        const int32_t extra = krnWrite(file, "z", 1);
        // Failed closes are compared as a difference, because the counter may already hold some
        // from earlier cases.
        const int32_t failedClosesBefore = krnFailedCloses();
        const int32_t closed = krnClose(file);
        const int32_t failedCloses = krnFailedCloses() - failedClosesBefore;
        // Restored before anything is checked, since the limit and the signal setting apply to the
        // whole process, and the next case or test must not run under them.
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_EQ(results, c.results);
        if (results.back() != c.writes.back()) {
            EXPECT_EQ(extra, -1) << "a file that lost data takes no more";
        } else {
            EXPECT_EQ(extra, 1) << "nothing was lost before the close";
            // The extra byte was accepted, so it belongs to what the file was asked to hold,
            // although the limit then cuts it off.
            all += "z";
        }
        EXPECT_EQ(closed, -1);
        EXPECT_EQ(failedCloses, 1) << "the host can learn what the close lost";
        // Whatever was lost, the bytes below the limit must be there in order: for the row that
        // asks for 20 bytes under a limit of 10, that is the first 10.
        EXPECT_TRUE(get("file") == all.substr(0, c.limit));
    }
}
#endif

// ---- the ledger --------------------------------------------------------------

TEST_F(KernelTest, AllocationsAreLedgeredUntilFreed) {
    // A size of 0 is included: it must give a real block with an address of its own, which counts
    // as live although it adds no bytes.
    const int32_t sizes[] = {0, 1, 3, 4096, 1 << 20};
    std::vector<unsigned char*> blocks;
    int64_t bytes = 0;
    for (const int32_t size : sizes) {
        auto* block = static_cast<unsigned char*>(krnAlloc(size));
        ASSERT_NE(block, nullptr) << size;
        // Writes to the whole block, so a block smaller than asked for would damage its neighbours
        // or fail here.
        std::memset(block, 0x5A, static_cast<size_t>(size));
        blocks.push_back(block);
        bytes += size;
        const KrnLedger now = krnCtlLedger();
        EXPECT_EQ(now.liveAllocations, before_.liveAllocations + static_cast<int32_t>(blocks.size()));
        // The ledger counts the bytes asked for, not those that the allocator adds around them.
        EXPECT_EQ(now.liveBytes, before_.liveBytes + bytes);
    }
    EXPECT_EQ(std::set<unsigned char*>(blocks.begin(), blocks.end()).size(), blocks.size());
    // A negative size gives null and leaves nothing live, but the call is still counted, which
    // explains the 2 added to the allocation count at the end.
    EXPECT_EQ(krnAlloc(-1), nullptr);
    EXPECT_EQ(krnAlloc(INT32_MIN), nullptr);
    EXPECT_EQ(krnCtlLedger().liveAllocations, before_.liveAllocations + static_cast<int32_t>(blocks.size()));
    // Frees in the opposite order to the allocations. The index is unsigned, so it is tested
    // before it is lowered; counting down to a negative value would never end.
    for (size_t i = blocks.size(); i-- > 0;) {
        krnFree(blocks[i]);
        bytes -= sizes[i];
        EXPECT_EQ(krnCtlLedger().liveBytes, before_.liveBytes + bytes);
    }
    const KrnLedger after = krnCtlLedger();
    EXPECT_EQ(after.liveAllocations, before_.liveAllocations);
    EXPECT_EQ(after.liveBytes, before_.liveBytes);
    EXPECT_EQ(after.badFrees, before_.badFrees);
    EXPECT_EQ(krnCtlCalls(KRN_OP_ALLOC), static_cast<int32_t>(std::size(sizes)) + 2);
    EXPECT_EQ(krnCtlCalls(KRN_OP_FREE), static_cast<int32_t>(std::size(sizes)));
}

// A free of something that is not a live block must be ignored and counted, so that a mistake in
// the module shows up in the ledger and does not corrupt memory.
TEST_F(KernelTest, FreeingWhatIsNotLiveIsCountedAndIgnored) {
    auto* live = static_cast<unsigned char*>(krnAlloc(64));
    auto* freed = static_cast<unsigned char*>(krnAlloc(64));
    ASSERT_NE(live, nullptr);
    ASSERT_NE(freed, nullptr);
    // No allocation may be put between this and the second free below: the address could be handed
    // out again, and the second free would then release a live block.
    krnFree(freed);
    int onStack = 0;
    const struct {
        const char* what;
        void* pointer;
    } cases[] = {
        {"freed twice", freed},
        {"inside a live block", live + 1},
        {"never allocated", &onStack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const KrnLedger before = krnCtlLedger();
        krnFree(c.pointer);
        const KrnLedger after = krnCtlLedger();
        EXPECT_EQ(after.badFrees, before.badFrees + 1);
        EXPECT_EQ(after.liveAllocations, before.liveAllocations);
        EXPECT_EQ(after.liveBytes, before.liveBytes);
    }
    const int32_t badFrees = krnCtlLedger().badFrees;
    krnFree(nullptr);
    EXPECT_EQ(krnCtlLedger().badFrees, badFrees) << "freeing null is allowed";
    // Writing to the block shows that the free of an address inside it did not release it.
    std::memset(live, 1, 64);  // still ours
    krnFree(live);
    EXPECT_EQ(krnCtlLedger().liveAllocations, before_.liveAllocations);
}

// A block freed twice, after allocations that malloc could have given its
// address: the second free is still a bad free, and frees no one else's block.
TEST_F(KernelTest, ASecondFreeIsCaughtAfterLaterAllocations) {
    for (const int32_t size : {16, 64, 1000, 16000}) {
        SCOPED_TRACE(size);
        void* freed = krnAlloc(size);
        ASSERT_NE(freed, nullptr);
        ASSERT_EQ(krnFree(freed), 0);
        std::vector<void*> later;
        for (int i = 0; i < 100; ++i) later.push_back(krnAlloc(size));
        const KrnLedger before = krnCtlLedger();
        EXPECT_EQ(krnFree(freed), -1);
        const KrnLedger after = krnCtlLedger();
        EXPECT_EQ(after.badFrees, before.badFrees + 1);
        EXPECT_EQ(after.liveAllocations, before.liveAllocations) << "another caller's block was freed";
        for (void* block : later) EXPECT_EQ(krnFree(block), 0) << "a live block was taken for the freed one";
    }
}

// Not a single byte of a fresh block may be zero. A caller that forgets to initialize its memory
// then behaves wrongly in tests, where zeroed memory would have hidden it.
TEST_F(KernelTest, FreshBlocksAreNotZeroed) {
    auto* block = static_cast<unsigned char*>(krnAlloc(4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::count(block, block + 4096, 0), 0) << "callers must not count on zeroed memory";
    krnFree(block);
}

// Handles are counted one by one while they are open. A second close of the same handle returns -1
// and adds a bad close, but must not lower the open count again, which would hide a file left open
// elsewhere.
TEST_F(KernelTest, OpenHandlesAreLedgeredUntilClosed) {
    put("data", "abc");
    std::vector<int32_t> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(krnOpen(path("data").c_str(), KRN_OPEN_LOAD, MODE_LOAD));
        ASSERT_GE(files.back(), 0);
        EXPECT_EQ(krnCtlLedger().openHandles, before_.openHandles + i + 1);
    }
    EXPECT_EQ(std::set<int32_t>(files.begin(), files.end()).size(), files.size());
    EXPECT_EQ(krnClose(files[1]), 0);
    EXPECT_EQ(krnCtlLedger().openHandles, before_.openHandles + 2);
    EXPECT_EQ(krnClose(files[1]), -1);
    EXPECT_EQ(krnCtlLedger().openHandles, before_.openHandles + 2);
    EXPECT_EQ(krnCtlLedger().badCloses, before_.badCloses + 1);
    EXPECT_EQ(readToEnd(files[2]), "abc") << "closing one handle leaves the others alone";
    krnClose(files[0]);
    krnClose(files[2]);
    EXPECT_EQ(krnCtlLedger().openHandles, before_.openHandles);
    EXPECT_EQ(krnCtlLedger().badCloses, before_.badCloses + 1);
}

// The peak, which the memory checks of hostile_files_test.cpp rely on.
TEST(KernelPeak, IsTheMostLiveAtOnceSinceTheReset) {
    // Allocated before the reset, to show that the reset starts the peak at what is live and not
    // at zero.
    void* early = krnAlloc(300);
    krnCtlReset();
    const int64_t live = krnCtlLedger().liveBytes;
    EXPECT_EQ(krnCtlPeakBytes(), live);
    void* a = krnAlloc(100);
    void* b = krnAlloc(50);
    krnFree(a);
    void* c = krnAlloc(20);
    // 100 and 50 bytes are live together, which makes 150. After the first is freed and 20 are
    // added just 70 are live, so the peak has to keep the earlier, higher value.
    EXPECT_EQ(krnCtlPeakBytes() - live, 150);
    krnFree(b);
    krnFree(c);
    krnFree(early);
    EXPECT_EQ(krnCtlPeakBytes() - live, 150);
    krnCtlReset();
    // A new reset takes the peak down to what is live now. The first block was part of the earlier
    // live bytes and has been freed since, hence the 300 less.
    EXPECT_EQ(krnCtlPeakBytes(), live - 300);
}

// ---- faults ------------------------------------------------------------------

// Each row makes four calls of one operation with the third armed to fail,
// and checks every call's effect against a model of the file.
TEST_F(KernelTest, AnArmedFaultFailsTheNthCallOnce) {
    const std::string content = "0123456789abcdefghij";
    struct State {
        int32_t file;
        std::string model;
        int32_t position;
    };
    const struct {
        const char* what;
        KrnOp op;
        int32_t result;
        std::function<void(State&, bool failing, int32_t result)> call;
    } cases[] = {
        {"open", KRN_OP_OPEN, 0,
         [this](State&, bool failing, int32_t) {
             const int32_t handles = krnCtlLedger().openHandles;
             const int32_t file = krnOpen(path("file").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
             if (failing) {
                 EXPECT_EQ(file, -1);
                 EXPECT_EQ(krnCtlLedger().openHandles, handles);
             } else {
                 EXPECT_GE(file, 0);
                 krnClose(file);
             }
         }},
        {"read", KRN_OP_READ, -7,
         [](State& s, bool failing, int32_t result) {
             char buffer[3] = {};
             const int32_t n = krnRead(s.file, buffer, 3);
             if (failing) {
                 EXPECT_EQ(n, result);
             } else {
                 EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(n, 0))),
                           s.model.substr(static_cast<size_t>(s.position), 3));
                 s.position += 3;
             }
             EXPECT_EQ(krnSeek(s.file, 0, KRN_SEEK_CUR), s.position);
         }},
        {"seek", KRN_OP_SEEK, -4,
         [](State& s, bool failing, int32_t result) {
             const int32_t at = krnSeek(s.file, 2, KRN_SEEK_CUR);
             if (failing) {
                 EXPECT_EQ(at, result);
             } else {
                 s.position += 2;
                 EXPECT_EQ(at, s.position);
             }
             char byte = 0;
             EXPECT_EQ(krnRead(s.file, &byte, 1), 1);
             EXPECT_EQ(byte, s.model[static_cast<size_t>(s.position)]) << "the file is where it was";
             s.position += 1;
         }},
        {"write, nothing written", KRN_OP_WRITE, -1,
         [](State& s, bool failing, int32_t result) {
             const std::string bytes(4, static_cast<char>('K' + s.position));
             const int32_t n = writeAll(s.file, bytes);
             EXPECT_EQ(n, failing ? result : 4);
             const int32_t made = failing ? 0 : 4;
             s.model.replace(static_cast<size_t>(s.position), static_cast<size_t>(made), bytes, 0,
                             static_cast<size_t>(made));
             s.position += made;
             EXPECT_EQ(krnSeek(s.file, 0, KRN_SEEK_CUR), s.position);
         }},
        {"write, short", KRN_OP_WRITE, 3,
         [](State& s, bool failing, int32_t result) {
             const std::string bytes(5, static_cast<char>('K' + s.position));
             const int32_t n = writeAll(s.file, bytes);
             EXPECT_EQ(n, failing ? result : 5);
             const int32_t made = failing ? result : 5;
             s.model.replace(static_cast<size_t>(s.position), static_cast<size_t>(made), bytes, 0,
                             static_cast<size_t>(made));
             s.position += made;
             EXPECT_EQ(krnSeek(s.file, 0, KRN_SEEK_CUR), s.position);
         }},
        {"write, told more than asked", KRN_OP_WRITE, 9,
         [](State& s, bool failing, int32_t result) {
             const std::string bytes(2, static_cast<char>('K' + s.position));
             EXPECT_EQ(writeAll(s.file, bytes), failing ? result : 2);
             s.model.replace(static_cast<size_t>(s.position), 2, bytes);
             s.position += 2;
             EXPECT_EQ(krnSeek(s.file, 0, KRN_SEEK_CUR), s.position);
         }},
        {"alloc", KRN_OP_ALLOC, 0,
         [](State&, bool failing, int32_t) {
             const int32_t live = krnCtlLedger().liveAllocations;
             void* block = krnAlloc(16);
             EXPECT_EQ(block == nullptr, failing);
             EXPECT_EQ(krnCtlLedger().liveAllocations, live + (failing ? 0 : 1));
             krnFree(block);
         }},
    };
    // Once (krnCtlFailNth), or from the third call on (krnCtlFailFrom).
    for (const bool persistent : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (persistent ? ", from the third call on" : ", the third call"));
            put("file", content);
            State state{krnOpen(path("file").c_str(), KRN_O_BINARY | KRN_O_RDWR, MODE_SAVE), content, 0};
            ASSERT_GE(state.file, 0);
            krnCtlReset();
            (persistent ? krnCtlFailFrom : krnCtlFailNth)(c.op, 3, c.result);
            for (int call = 1; call <= 5; ++call) {
                SCOPED_TRACE(call);
                c.call(state, persistent ? call >= 3 : call == 3, c.result);
            }
            EXPECT_EQ(krnCtlCalls(c.op), 5) << "failed calls are counted too";
            krnCtlClearFaults();
            EXPECT_EQ(krnClose(state.file), 0);
            EXPECT_EQ(get("file"), state.model);
        }
}

TEST_F(KernelTest, ArmingAgainReplacesAFaultAndResetsClearIt) {
    void* blocks[3] = {};
    krnCtlFailNth(KRN_OP_ALLOC, 1, 0);
    krnCtlFailNth(KRN_OP_ALLOC, 2, 0);
    blocks[0] = krnAlloc(8);
    blocks[1] = krnAlloc(8);
    blocks[2] = krnAlloc(8);
    EXPECT_NE(blocks[0], nullptr) << "the first arming was replaced";
    EXPECT_EQ(blocks[1], nullptr);
    EXPECT_NE(blocks[2], nullptr);

    const struct {
        const char* what;
        void (*clear)();
    } clears[] = {{"reset", krnCtlReset}, {"clear faults", krnCtlClearFaults}};
    for (const auto& c : clears) {
        SCOPED_TRACE(c.what);
        for (auto arm : {krnCtlFailNth, krnCtlFailFrom}) {
            arm(KRN_OP_ALLOC, 1, 0);
            c.clear();
            void* block = krnAlloc(8);
            EXPECT_NE(block, nullptr);
            krnFree(block);
        }
        // A persistent fault goes on failing until it is cleared.
        krnCtlFailFrom(KRN_OP_ALLOC, 1, 0);
        EXPECT_EQ(krnAlloc(8), nullptr);
        EXPECT_EQ(krnAlloc(8), nullptr);
        c.clear();
        void* block = krnAlloc(8);
        EXPECT_NE(block, nullptr);
        krnFree(block);
    }
    // Arming once replaces a persistent fault.
    krnCtlFailFrom(KRN_OP_ALLOC, 1, 0);
    krnCtlFailNth(KRN_OP_ALLOC, 1, 0);
    EXPECT_EQ(krnAlloc(8), nullptr);
    void* after = krnAlloc(8);
    EXPECT_NE(after, nullptr);
    krnFree(after);
    krnCtlReset();
    EXPECT_EQ(krnCtlCalls(KRN_OP_ALLOC), 0);
    for (void* block : blocks) krnFree(block);
}

// Calls are counted across threads, so with 8 threads making 50 allocations each, the 200th of 400
// fails, whichever thread happens to make it. A race in the counter would show as no failure or as
// more than one.
TEST_F(KernelTest, AFaultFiresOnceWhicheverThreadMakesTheCall) {
    constexpr int threads = 8;
    constexpr int perThread = 50;
    krnCtlFailNth(KRN_OP_ALLOC, threads * perThread / 2, 0);
    // One list for each thread, created before the threads start, so that no two of them write to
    // the same list and no lock is needed.
    std::vector<std::vector<void*>> blocks(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&blocks, t] {
            for (int i = 0; i < perThread; ++i) blocks[static_cast<size_t>(t)].push_back(krnAlloc(32));
        });
    for (std::thread& worker : workers) worker.join();
    int nulls = 0;
    for (const auto& mine : blocks)
        for (void* block : mine) {
            nulls += block == nullptr;
            krnFree(block);
        }
    EXPECT_EQ(nulls, 1);
    EXPECT_EQ(krnCtlCalls(KRN_OP_ALLOC), threads * perThread);
}

// ---- palettes ----------------------------------------------------------------

TEST_F(KernelTest, ThePaletteCallIsRecordedForItsThread) {
    // 300 entries of 4 bytes are more than the record keeps, so the largest case shows where the
    // copy stops.
    std::vector<uint8_t> entries(300 * 4);
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>(i * 31 + 7);
    BitmapRecord bitmap{};
    for (const int32_t count : {2, 256, 300, 0}) {
        SCOPED_TRACE(count);
        krnSetPalette(&bitmap, entries.data(), count);
        KrnPalette last{};
        ASSERT_TRUE(krnLastPalette(&last));
        EXPECT_EQ(last.bitmap, &bitmap);
        EXPECT_EQ(last.count, count);
        // At most 256 entries are kept, which is 1024 bytes, while the recorded count remains the
        // number passed in, 300 included.
        const size_t kept = static_cast<size_t>(std::min(count, 256)) * 4;
        EXPECT_TRUE(std::equal(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept), last.entries));
    }
    EXPECT_EQ(krnCtlCalls(KRN_OP_SET_PALETTE), 4);

    // Both start with the opposite of the expected answer, so the checks cannot pass unless the
    // thread really ran and set them.
    bool seenBefore = true, seenAfter = false;
    KrnPalette other{};
    BitmapRecord otherBitmap{};
    std::thread([&] {
        seenBefore = krnLastPalette(&other);
        // Starts at the second entry, so the other thread's record differs from this thread's in
        // bitmap, count and bytes.
        krnSetPalette(&otherBitmap, entries.data() + 4, 1);
        seenAfter = krnLastPalette(&other);
    }).join();
    EXPECT_FALSE(seenBefore) << "a thread sees only its own calls";
    ASSERT_TRUE(seenAfter);
    EXPECT_EQ(other.bitmap, &otherBitmap);
    EXPECT_EQ(other.count, 1);
    EXPECT_TRUE(std::equal(entries.begin() + 4, entries.begin() + 8, other.entries));
    KrnPalette mine{};
    ASSERT_TRUE(krnLastPalette(&mine));
    EXPECT_EQ(mine.bitmap, &bitmap) << "another thread's call leaves this thread's record alone";
}

// ---- the last read of a closed file -----------------------------------------

TEST_F(KernelTest, TheLastReadOfTheFileClosedLastIsKeptForItsThread) {
    put("text", "first line\nsecond line\n");
    KrnLastRead last{};
    // Opened and closed without a read. Closing it also has to clear what an earlier closed file
    // left for this thread, or an old read would be reported here.
    const int32_t unread = krnOpen(path("text").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(unread, 0);
    krnClose(unread);
    EXPECT_FALSE(krnLastReadOfClosed(&last)) << "a file never read has no last read";

    const int32_t file = krnOpen(path("text").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(file, 0);
    char buffer[255];
    krnRead(file, buffer, 5);
    krnSeek(file, 11, KRN_SEEK_SET);
    // The first line is 11 bytes with its line end and the second is 12, so this read reaches the
    // end of the file at 23.
    EXPECT_EQ(krnRead(file, buffer, 255), 12);
    EXPECT_EQ(krnRead(file, buffer, 255), 0) << "a read at the end counts too";
    krnSeek(file, 0, KRN_SEEK_SET);  // a seek is no read
    krnClose(file);
    ASSERT_TRUE(krnLastReadOfClosed(&last));
    EXPECT_EQ(last.handle, file);
    // The last read is the one that returned nothing: it started at 23 and asked for 255 bytes.
    // The record keeps the count asked for, not the count received.
    EXPECT_EQ(last.start, 23);
    EXPECT_EQ(last.count, 255);

    bool seenByOther = true;
    // With null the caller asks just whether there is a record. A new thread has closed nothing,
    // so the answer must be no.
    std::thread([&] { seenByOther = krnLastReadOfClosed(nullptr); }).join();
    EXPECT_FALSE(seenByOther) << "a thread sees only the files it closed";

    const int32_t reopened = krnOpen(path("text").c_str(), KRN_OPEN_LOAD, MODE_LOAD);
    ASSERT_GE(reopened, 0);
    krnRead(reopened, buffer, 3);
    KrnLastRead stillOpen{};
    ASSERT_TRUE(krnLastReadOfClosed(&stillOpen));
    EXPECT_EQ(stillOpen.handle, file) << "an open file's reads change nothing until it is closed";
    krnClose(reopened);
    ASSERT_TRUE(krnLastReadOfClosed(&last));
    EXPECT_EQ(last.handle, reopened);
    EXPECT_EQ(last.start, 0);
    EXPECT_EQ(last.count, 3);
}

// ---- many threads ------------------------------------------------------------

// Every thread, round after round, writes a file of its own (with a patch
// written over it after a seek back), then reads it back through two handles
// at once, one the way the line reader does and one in large pieces, and
// allocates as it goes.
TEST_F(KernelTest, ThreadsWorkOnTheirOwnFilesAtOnce) {
    constexpr int threads = 8;
    constexpr int rounds = 4;
    struct Outcome {
        std::string name;
        std::string expected;
        std::string lineWise;
        std::string pieceWise;
        int32_t writes = 0;
        // The threads gather their results in this flag and the main thread checks it after they
        // end, so a failure is reported under the name of the file it belongs to.
        bool ok = true;
    };
    // Sized before the threads start, and each thread touches just the entries for its own number
    // and rounds, so no lock is needed.
    std::vector<Outcome> outcomes(threads * rounds);
    const auto work = [this, &outcomes](int t) {
        std::mt19937 random(static_cast<uint32_t>(t));
        for (int round = 0; round < rounds; ++round) {
            Outcome& out = outcomes[static_cast<size_t>(t * rounds + round)];
            out.name = "thread-" + std::to_string(t) + "-" + std::to_string(round);
            // Each file has its own seed and length, more than two buffers, so bytes that stray
            // from one file into another cannot go unnoticed.
            std::string content = bytesOf(static_cast<size_t>(2 * KERNEL_BUFFER + 1000 * t + round),
                                          static_cast<uint32_t>(t * rounds + round));
            const int32_t file = krnOpen(path(out.name).c_str(), KRN_OPEN_SAVE, MODE_SAVE);
            out.ok &= file >= 0;
            for (size_t at = 0; at < content.size();) {
                const size_t size = std::min<size_t>(1 + random() % 700, content.size() - at);
                out.ok &= krnWrite(file, content.data() + at, static_cast<int32_t>(size)) == static_cast<int32_t>(size);
                ++out.writes;
                at += size;
                void* block = krnAlloc(static_cast<int32_t>(size));
                out.ok &= block != nullptr;
                krnFree(block);
            }
            // Lies near the start of the file, more than a buffer behind the last write, so the
            // seek has to leave the buffered bytes and the patch must not lose them.
            const int32_t patchAt = 1000 + t;
            const std::string patch(100, static_cast<char>('A' + t));
            out.ok &= krnSeek(file, patchAt, KRN_SEEK_SET) == patchAt;
            out.ok &= krnWrite(file, patch.data(), 100) == 100;
            ++out.writes;
            content.replace(static_cast<size_t>(patchAt), patch.size(), patch);
            out.ok &= krnClose(file) == 0;
            out.expected = content;

            const int32_t lines = krnOpen(path(out.name).c_str(), KRN_OPEN_LOAD, MODE_LOAD);
            const int32_t pieces = krnOpen(path(out.name).c_str(), KRN_OPEN_LOAD, MODE_LOAD);
            out.ok &= lines >= 0 && pieces >= 0 && lines != pieces;
            char window[255];
            std::vector<char> piece(4096);
            // The two handles take turns until both are at the end, so each must keep its own
            // position and buffer for the same file.
            for (bool linesDone = false, piecesDone = false; !linesDone || !piecesDone;) {
                if (!linesDone) {
                    const int32_t start = krnSeek(lines, 0, KRN_SEEK_CUR);
                    const int32_t n = krnRead(lines, window, sizeof window);
                    linesDone = start < 0 || n <= 0;
                    if (!linesDone) {
                        // Keeps all but the last 37 bytes and reads those again, as the line
                        // reader does with the part after a line. A full window of 255 keeps 218.
                        // Near the end at least one byte is kept, so the loop always moves on.
                        const int32_t keep = std::max(1, n - 37);
                        out.lineWise.append(window, static_cast<size_t>(keep));
                        out.ok &= krnSeek(lines, start + keep, KRN_SEEK_SET) == start + keep;
                    }
                }
                if (!piecesDone) {
                    const int32_t n = krnRead(pieces, piece.data(), static_cast<int32_t>(piece.size()));
                    piecesDone = n <= 0;
                    if (!piecesDone) out.pieceWise.append(piece.data(), static_cast<size_t>(n));
                }
            }
            out.ok &= krnClose(lines) == 0;
            out.ok &= krnClose(pieces) == 0;
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back(work, t);
    for (std::thread& worker : workers) worker.join();

    int32_t writes = 0;
    for (const Outcome& out : outcomes) {
        SCOPED_TRACE(out.name);
        EXPECT_TRUE(out.ok);
        EXPECT_TRUE(out.lineWise == out.expected);
        EXPECT_TRUE(out.pieceWise == out.expected);
        EXPECT_TRUE(get(out.name) == out.expected);
        writes += out.writes;
    }
    // The threads count their own writes, and the kernel's total has to match their sum; an update
    // lost between threads would make it smaller.
    EXPECT_EQ(krnCtlCalls(KRN_OP_WRITE), writes);
    EXPECT_EQ(krnCtlCalls(KRN_OP_ALLOC), krnCtlCalls(KRN_OP_FREE));
    // Each round opens its file once to write and twice to read, which makes 96 opens and as many
    // closes for 8 threads and 4 rounds.
    EXPECT_EQ(krnCtlCalls(KRN_OP_OPEN), 3 * threads * rounds);
    EXPECT_EQ(krnCtlCalls(KRN_OP_CLOSE), 3 * threads * rounds);
}

// Waits until every one of `count` threads has arrived.
void meetAll(std::atomic<int>& arrived, int count) {
    // The count never goes back, so an atomic serves for one meeting and each further meeting
    // needs its own. The number of threads that call this must equal the count, or those already
    // here wait forever.
    arrived.fetch_add(1);
    while (arrived.load() < count) std::this_thread::yield();
}

// Sixteen threads allocate and free blocks at once, each its own sizes, and
// free every block a second time: the ledger must count every block, byte
// and bad free exactly once, and the peak must be what was live when every
// thread held all of its blocks. Each block carries its thread's byte, so
// that a block handed out twice, or freed under its owner, shows.
TEST_F(KernelTest, TheLedgerCountsTheBlocksOfManyThreadsExactly) {
    constexpr int threads = 16;
    constexpr int held = 200;   // blocks a thread holds at the peak
    constexpr int churn = 300;  // blocks a thread allocates and frees at once before that
    // Sizes run from 1 to 600 bytes and depend on the thread and the block; thread 3 asks for 479
    // bytes for its block 5. The main thread uses the same formula to work out the expected total.
    const auto sizeOf = [](int t, int i) { return static_cast<int32_t>(1 + (t * 131 + i * 17) % 600); };
    int64_t heldBytes = 0;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < held; ++i) heldBytes += sizeOf(t, i);

    std::atomic<int> ready{0};
    std::atomic<int> counted{0};
    // Holds int and not bool: a vector of bool packs its elements into shared bytes, and threads
    // writing to neighbouring elements would then race.
    std::vector<int> intact(threads, 1);
    KrnLedger atPeak{};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Thread numbers are raised by one, so the marks run from 1 to 16 and no thread's mark
            // is zero.
            const auto mark = static_cast<unsigned char>(t + 1);
            for (int i = 0; i < churn; ++i) {
                void* block = krnAlloc(sizeOf(t, i));
                intact[static_cast<size_t>(t)] &= block != nullptr;
                krnFree(block);
            }
            std::vector<unsigned char*> blocks;
            for (int i = 0; i < held; ++i) {
                blocks.push_back(static_cast<unsigned char*>(krnAlloc(sizeOf(t, i))));
                if (blocks.back() == nullptr) return;
                std::memset(blocks.back(), mark, static_cast<size_t>(sizeOf(t, i)));
            }
            // The first meeting makes sure that all blocks are held at once. The second keeps the
            // threads from freeing until thread 0 has read the ledger; without it the counts at
            // the peak would depend on timing.
            meetAll(ready, threads);
            if (t == 0) atPeak = krnCtlLedger();
            meetAll(counted, threads);
            for (int i = 0; i < held; ++i) {
                const size_t size = static_cast<size_t>(sizeOf(t, i));
                // The whole block must still carry this thread's mark just before it is freed.
                // Another byte means that the block was shared with another thread or released too
                // early.
                intact[static_cast<size_t>(t)] &= std::count(blocks[i], blocks[i] + size, mark) ==
                                                   static_cast<std::ptrdiff_t>(size);
                krnFree(blocks[i]);
            }
            // After the first meeting no thread allocates any more, so none of these addresses can
            // have become live again and each free here is sure to be a bad one.
            for (unsigned char* block : blocks) krnFree(block);  // every one a bad free now
        });
    for (std::thread& worker : workers) worker.join();

    for (int t = 0; t < threads; ++t) EXPECT_TRUE(intact[static_cast<size_t>(t)]) << "thread " << t;
    EXPECT_EQ(atPeak.liveAllocations, before_.liveAllocations + threads * held);
    EXPECT_EQ(atPeak.liveBytes, before_.liveBytes + heldBytes);
    // A thread that is still churning has at most one block of 600 bytes live, less than it holds
    // later, so nothing before the meeting can exceed the total held there.
    EXPECT_EQ(krnCtlPeakBytes(), before_.liveBytes + heldBytes);
    const KrnLedger after = krnCtlLedger();
    EXPECT_EQ(after.liveAllocations, before_.liveAllocations);
    EXPECT_EQ(after.liveBytes, before_.liveBytes);
    // 16 threads free 200 blocks a second time, which makes 3200 bad frees. They also appear among
    // the 11200 free calls counted below, against 8000 allocations.
    EXPECT_EQ(after.badFrees, before_.badFrees + threads * held);
    EXPECT_EQ(krnCtlCalls(KRN_OP_ALLOC), threads * (churn + held));
    EXPECT_EQ(krnCtlCalls(KRN_OP_FREE), threads * (churn + 2 * held));
}

// Sixteen threads open, read and close files of their own, round after
// round, and between their own calls use handles the others have closed -
// records that other files have taken again meanwhile. Every call with such
// a handle must fail (and each close count as a bad one), and every file
// must give back exactly its own bytes: a handle that reached another
// thread's file would show as a wrong byte or a failed read.
TEST_F(KernelTest, HandlesClosedByOtherThreadsReachNoFile) {
    constexpr int threads = 16;
    constexpr int rounds = 150;
    // The files differ in both letter and length, 100 bytes of "a" up to 115 bytes of "p", so
    // reading the wrong one cannot go unnoticed.
    for (int t = 0; t < threads; ++t) put("file-" + std::to_string(t), std::string(100 + t, static_cast<char>('a' + t)));
    // Each thread's closed handles, for the others to try; 0 until there is one.
    std::vector<std::atomic<int32_t>> closed(threads * rounds);
    std::vector<int> staleCalls(threads, 0);
    // Holds the last error of each thread. A thread stops its rounds once its entry is not empty,
    // and the main thread reports it after the join.
    std::vector<std::string> wrong(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(t));
            const std::string name = path("file-" + std::to_string(t));
            const std::string expected(100 + t, static_cast<char>('a' + t));
            std::string& mine = wrong[static_cast<size_t>(t)];
            for (int round = 0; round < rounds && mine.empty(); ++round) {
                const int32_t file = krnOpen(name.c_str(), KRN_OPEN_LOAD, MODE_LOAD);
                if (file < 0) mine = "open failed";
                // The first closed handle from a random place on: there is
                // one from the thread's own earlier rounds at least.
                int32_t stale = 0;
                // Goes through the list once at most, wrapping around at its end. In the first
                // round there may be nothing to find yet; the handle then stays 0 and the stale
                // calls are skipped.
                for (size_t at = random() % closed.size(), tried = 0; stale == 0 && tried < closed.size(); ++tried)
                    stale = closed[(at + tried) % closed.size()].load();
                char buffer[256];
                if (stale != 0) {
                    ++staleCalls[static_cast<size_t>(t)];
                    // The calls are made while this thread has its own file open, so a stale
                    // handle that matched a reused record could move, change or close a live file.
                    if (krnRead(stale, buffer, 10) != -1 || krnSeek(stale, 0, KRN_SEEK_CUR) != -1 ||
                        krnWrite(stale, "x", 1) != -1 || krnClose(stale) != -1)
                        mine = "a closed handle reached a file";
                }
                // The buffer is larger than the largest file, so one read from the start returns
                // the whole content.
                const int32_t got = krnRead(file, buffer, sizeof buffer);
                if (got < 0 || std::string(buffer, static_cast<size_t>(got)) != expected) mine = "read another file";
                if (krnClose(file) != 0) mine = "close failed";
                // Stored after the close and never before it: another thread tries whatever it
                // finds here, and an open handle in the list would let it close this thread's file
                // for real.
                closed[static_cast<size_t>(t * rounds + round)].store(file);
            }
        });
    for (std::thread& worker : workers) worker.join();

    int stale = 0;
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(wrong[static_cast<size_t>(t)], "") << "thread " << t;
        stale += staleCalls[static_cast<size_t>(t)];
    }
    std::set<int32_t> handles;
    // All 2400 slots are filled by now if the threads finished their rounds. A handle that was
    // given out twice would make the set smaller than the list.
    for (const std::atomic<int32_t>& handle : closed) handles.insert(handle.load());
    EXPECT_EQ(handles.size(), closed.size()) << "a handle was given out twice";
    EXPECT_GT(stale, threads * rounds / 2) << "too few stale handles were tried to mean anything";
    const KrnLedger after = krnCtlLedger();
    EXPECT_EQ(after.openHandles, before_.openHandles);
    // Each round with a stale handle makes one refused close, so the bad closes must equal the
    // number of such rounds. The same number is added to the read and close counts below.
    EXPECT_EQ(after.badCloses, before_.badCloses + stale);
    EXPECT_EQ(krnCtlCalls(KRN_OP_OPEN), threads * rounds);
    EXPECT_EQ(krnCtlCalls(KRN_OP_READ), threads * rounds + stale);
    EXPECT_EQ(krnCtlCalls(KRN_OP_CLOSE), threads * rounds + stale);
}

}  // namespace
