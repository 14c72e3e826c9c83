#include "tool/cli/batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tool/platform/descriptor_table.h"
#include "tool/platform/files.h"
#include "tool/cli/progress.h"
#include "tool/cli/report.h"
#include "tool/platform/interrupt.h"
#include "tool/output/output.h"
#include "tool/platform/system.h"

namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);

// What the process holds open before a batch: the standard streams, the
// module, the libraries it loads, and room.
constexpr size_t DESCRIPTORS_BEFORE = 64;

// The threads of a batch whose -j was not given (batch.h).
size_t defaultThreads(size_t processors, size_t files, int64_t totalBytes) {
    if (files == 0 || totalBytes / static_cast<int64_t>(files) >= int64_t{SMALL_FILE_KIB} * 1024) return processors;
    return std::min(processors, static_cast<size_t>(SMALL_FILE_THREADS));
}

struct Job {
    Conversion conversion;
    int64_t size = 0;
    Status planned;                        // a failure known before converting
    std::atomic<int64_t> bytesDone{0};     // of size, as the rows go by
};

class JobProgress : public RowProgress {
public:
    explicit JobProgress(Job& job) : job_(job) {}
    void rowsDone(int64_t done, int64_t total) override {
        if (total > 0) job_.bytesDone.store(job_.size * done / total, std::memory_order_relaxed);
    }

private:
    Job& job_;
};

// Each input's output name, and what is wrong with an input before it is
// converted: an output name already taken.
// Names that differ only in case are one file where the output folder's file
// system folds case (always on Windows).
std::vector<std::unique_ptr<Job>> planJobs(const std::vector<std::string>& inputs, const BatchOptions& options) {
    std::vector<std::unique_ptr<Job>> jobs;
    const bool foldsCase = sys::foldsCase(options.folder);
    std::map<std::string, std::string> taken;  // by output name (folded), the input it is made from
    for (const std::string& input : inputs) {
        auto job = std::make_unique<Job>();
        job->conversion = options.conversion;
        job->conversion.input = input;
        job->conversion.outputName = stemOf(input) + "." + extensionOf(options.conversion.to);
        job->conversion.output = sys::joinPath(options.folder, job->conversion.outputName);
        const sys::PathFacts facts = sys::lookAt(input);
        if (facts.kind == sys::PathKind::File) job->size = facts.size;
        const std::string key = foldsCase ? sys::caseFolded(job->conversion.output) : job->conversion.output;
        const auto [first, isNew] = taken.emplace(key, input);
        if (!isNew)
            job->planned = Status::failure("its output " + job->conversion.output + " would replace the one made from " +
                                           first->second)
                               .on(Side::Input);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Holds the output folder, made when it is not there: every output is
// placed through what is held, whatever becomes of the path meanwhile.
Status prepareFolder(const std::string& folder, sys::Held& held) {
    sys::OutputPlace place;
    int error = sys::findOutputPlace(folder, place);
    if (error == 0 && place.facts.kind == sys::PathKind::Missing) {
        // Only the last folder is made, in the folder held: one made above
        // it would be made by a path that others may change between the steps.
        error = sys::makeFolderIn(place.folder, place.name);
        // A folder that appeared meanwhile (another run's) is a folder to use.
        if (error == EEXIST) error = 0;
        if (error != 0) {
            sys::release(place.folder);
            return systemFailure("cannot create the folder", error);
        }
    }
    sys::release(place.folder);
    if (error == ENOENT)
        return Status::failure("cannot create the folder: " + folderOf(folder) + ", the folder it goes in, does not exist");
    if (error == sys::LINK_REFUSED)
        return Status::failure("refusing to follow the link " + place.folder.path + "/" + place.name +
                               ": it belongs to another user, in a folder that others may write to and that is "
                               "sticky (the system's protection of links refuses it too)");
    if (error == ENOTDIR) return Status::failure("is not a folder");
    if (error != 0) return systemFailure("cannot use the folder", error);
    error = sys::holdOutputFolder(folder, held);
    if (error == ENOTDIR) return Status::failure("is not a folder");
    if (error != 0) return systemFailure("cannot use the folder", error);
    return Status::success();
}

}  // namespace

int convertBatch(const FilterModule& module, const std::vector<std::string>& inputs, const BatchOptions& options) {
    sys::Held held;
    Status folder = prepareFolder(options.folder, held);
    if (!folder) {
        sys::release(held);
        fprintf(stderr, "%s\n", failureText(options.folder, folder).c_str());
        return 1;
    }
    std::vector<std::unique_ptr<Job>> jobs = planJobs(inputs, options);
    for (auto& job : jobs) job->conversion.outputFolder = &held;
    int64_t totalBytes = 0;
    for (const auto& job : jobs) totalBytes += job->size;
    Progress console(jobs.size(), totalBytes, [&jobs] {
        int64_t done = 0;
        for (const auto& job : jobs) done += job->bytesDone.load(std::memory_order_relaxed);
        return done;
    }, sys::isTerminal(stderr));
    std::atomic<size_t> nextJob{0};
    std::atomic<int> failures{0};
    size_t wanted = static_cast<size_t>(options.threads);
    if (!options.threadsGiven) wanted = defaultThreads(wanted, jobs.size(), totalBytes);
    // The descriptor table grown to what the batch will hold while there is
    // one thread: growing it later would stall every thread (descriptor_table.h).
    sys::raiseOpenFileLimit();
    sys::reserveDescriptors(DESCRIPTORS_BEFORE +
                            OutputGroups::descriptorsAtMost(jobs.size(), std::min<size_t>(wanted, MAX_THREADS)));
    // Its threads make temporaries: they have to start with the signals taken care of.
    protectTemporaries();
    // The outputs reach the disk a group at a time (output.h).
    std::atomic<bool> unsynced{false};
    OutputGroups groups(
        [&](const std::string& file, const Status& failed) {
            ++failures;
            console.report(failureText(file, failed));
        },
        // No file failed: each is in place. The run still did not do all it should.
        [&](const std::string& folder, const Status& failed) {
            unsynced = true;
            console.report(failureText(folder, failed));
        },
        std::clamp<size_t>(wanted, 1, std::min<size_t>(MAX_THREADS, std::max<size_t>(jobs.size(), 1))));
    for (auto& job : jobs) job->conversion.groups = &groups;

    auto work = [&]() {
        for (size_t i = nextJob++; i < jobs.size(); i = nextJob++) {
            Job& job = *jobs[i];
            JobProgress progress(job);
            Status result = job.planned;
            std::string notice;
            if (result) result = convertFile(module, job.conversion, &progress, &notice);
            job.bytesDone.store(job.size, std::memory_order_relaxed);
            console.fileDone();
            if (!notice.empty()) console.report("xbm: " + job.conversion.input + ": " + notice);
            if (!result) {
                ++failures;
                const Sides sides(job.conversion.input, job.conversion.output);
                console.report(failureText(sides.of(result.side), result));
            }
        }
    };

    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    std::thread painter([&]() {
        std::unique_lock<std::mutex> guard(doneLock);
        do console.draw();
        while (!doneSignal.wait_for(guard, REDRAW_EVERY, [&] { return done; }));
    });

    // As many as the descriptors allow.
    const size_t threads = groups.conversions();
    std::vector<std::thread> workers;
    try {
        for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: those that started share the work.
    }
    const size_t started = workers.size() + 1;
    work();
    for (std::thread& worker : workers) worker.join();
    groups.placeAll();
    {
        std::lock_guard<std::mutex> guard(doneLock);
        done = true;
    }
    doneSignal.notify_one();
    painter.join();
    console.close();

    const int failed = failures.load();
    // A drive's current folder ("C:", Windows) as "C:.", not "C:: ...".
    const bool drive = options.folder.back() == ':' && folderOf(options.folder + "x") == options.folder;
    const std::string folderShown = drive ? options.folder + "." : options.folder;
    printf("converted %zu of %zu files into %s", jobs.size() - static_cast<size_t>(failed), jobs.size(),
           folderShown.c_str());
    if (failed > 0) printf(" (%d failed)", failed);
    printf(": %s in %.2f s on %zu thread%s\n", megabytes(console.totalBytes()).c_str(), console.seconds(), started,
           started == 1 ? "" : "s");
    sys::release(held);
    return failed == 0 && !unsynced ? 0 : 1;
}

int runBatch(const FilterModule& module, const Arguments& args) {
    BatchOptions options;
    std::string wrong = conversionOptions(args, options.conversion);
    options.conversion.namePrefix = !options.conversion.arrayName.empty();
    if (wrong.empty()) wrong = checkSides(options.conversion);
    if (!wrong.empty()) return usageFailure("convert", wrong);
    options.folder = *args.value("output");
    // "out/" is "out", but the root ("/", "C:\") stays as it is.
    while (!options.folder.empty() && sys::folderPartLength(options.folder) == options.folder.size() &&
           folderOf(options.folder + "x") != options.folder)
        options.folder.pop_back();
    if (options.folder.empty()) return usageFailure("convert", "--output needs a folder");
    options.threads = sys::usableProcessors();
    options.threadsGiven = args.flag("jobs");
    if (args.flag("jobs") && !parsePositive(*args.value("jobs"), &options.threads))
        return usageFailure("convert", "--jobs takes a number of threads from 1 to " + std::to_string(MOST_NUMBER) +
                                           " (more than " + std::to_string(MAX_THREADS) + " run as " +
                                           std::to_string(MAX_THREADS) + ")");
    for (const std::string& input : args.operands)
        if (input == "-") return usageFailure("convert", "standard input (-) goes with convert IN OUT, not with -o DIR");
    noteLeftovers(options.folder);
    return convertBatch(module, args.operands, options);
}
