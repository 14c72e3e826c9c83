// fltInfo, fltLoad and fltSave from eight threads at once, each thread on
// files of its own, round after round: every result, every FileInfo, every
// row delivered and every byte saved must be what a run on one thread gives.
// Some threads work on files that fail (DXF text, data that ends early), so
// the failure paths run side by side too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/kernel_support.h"
#include "tests/support/load_host.h"
#include "host/loader.h"
#include <xbmfilter/result.h>
#include "tests/support/save_host.h"
#include "tests/support/scratch.h"
#include "interface/xbm_header.h"
#include "tests/support/xbm_text.h"

namespace {

constexpr int THREADS = 8;
constexpr int ROUNDS = 150;

// The rows as XBM text with 8-bit elements, five to a line, so that rows
// end inside lines.
std::string xbmText(const std::string& name, int32_t width, const Rows& rows) {
    return xbmHeader(width, static_cast<int64_t>(rows.size()), "unsigned char", name) +
           xbmElements(elementsOfRows(rows), 5, 2);
}

struct Work {
    int32_t width;
    int32_t height;
    Rows rows;
    std::string infoPath;
    std::string loadPath;
    std::string savePath;
};

struct Outcome {
    int32_t infoResult = 0;
    FileInfo info{};
    int32_t infoPosition = 0;
    int32_t loadResult = 0;
    Rows loaded;
    std::vector<int32_t> flags;
    int32_t saveResult = 0;
    std::string saved;
};

// What differs between two outcomes, in words; empty when nothing does.
std::string differences(const Outcome& a, const Outcome& b) {
    std::string d;
    if (a.infoResult != b.infoResult) d += " info result";
    if (memcmp(&a.info, &b.info, sizeof a.info) != 0) d += " FileInfo";
    if (a.infoPosition != b.infoPosition) d += " file position after fltInfo";
    if (a.loadResult != b.loadResult) d += " load result";
    if (a.loaded != b.loaded) d += " rows loaded";
    if (a.flags != b.flags) d += " row flags";
    if (a.saveResult != b.saveResult) d += " save result";
    if (a.saved != b.saved) d += " bytes saved";
    return d;
}

Outcome runAll(const Work& w) {
    Outcome o;
    {
        InfoHost host(w.infoPath);
        o.infoResult = host.query();
        o.info = host.info();
        o.infoPosition = host.position();
    }
    {
        LoadHost host(w.width, w.height);
        o.loadResult = host.load(module().load, w.loadPath);
        o.loaded = host.rows();
        o.flags = host.flags();
    }
    {
        SaveHost host(w.width, w.height);
        host.setRows(w.rows, static_cast<size_t>(packedRowBytes(w.width)));
        host.setColorByte(static_cast<uint8_t>(w.width * 5));  // some threads complement, some do not
        o.saveResult = host.save(module().save, w.savePath);
        o.saved = readWholeFile(w.savePath);
    }
    return o;
}

TEST(Concurrency, EightThreadsGiveWhatOneThreadGives) {
    ScratchDir dir;
    std::vector<Work> work;
    for (int t = 0; t < THREADS; ++t) {
        Work w;
        w.width = 5 + 37 * t;
        w.height = 2 + t;
        w.rows = patternRows(w.height, packedRowBytes(w.width), static_cast<uint32_t>(t));
        const std::string name = "t" + std::to_string(t);
        std::string text = xbmText(name, w.width, w.rows);
        std::string infoText = text;
        if (t == 3) text.resize(text.size() / 2);  // the load runs out of data
        if (t == 5) infoText = "0\nSECTION\n" + text;  // the query turns it away
        w.infoPath = dir.write(name + "-info.xbm", infoText);
        w.loadPath = dir.write(name + "-load.xbm", text);
        w.savePath = dir.path(name + "-saved.xbm");
        work.push_back(w);
    }

    LedgerMark ledger;
    std::vector<Outcome> alone;
    for (const Work& w : work) alone.push_back(runAll(w));
    for (int t = 0; t < THREADS; ++t) {
        if (t == 3) continue;
        EXPECT_EQ(alone[static_cast<size_t>(t)].loaded, work[static_cast<size_t>(t)].rows) << "thread " << t;
    }
    EXPECT_EQ(alone[0].loadResult, FLT_SUCCESS);
    EXPECT_EQ(alone[3].loadResult, FLT_ERR_BAD_TEXT);
    EXPECT_EQ(alone[5].infoResult, FLT_ERR_FORMAT);
    EXPECT_EQ(alone[7].saveResult, FLT_SUCCESS);

    std::vector<std::vector<std::string>> mismatches(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                const std::string d = differences(runAll(work[static_cast<size_t>(t)]), alone[static_cast<size_t>(t)]);
                if (!d.empty()) mismatches[static_cast<size_t>(t)].push_back("round " + std::to_string(round) + ":" + d);
            }
        });
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < THREADS; ++t)
        for (const std::string& m : mismatches[static_cast<size_t>(t)]) ADD_FAILURE() << "thread " << t << ", " << m;
    EXPECT_TRUE(ledger.balanced());
}

}  // namespace
