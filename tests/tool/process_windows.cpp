// Starting the tool, or any program, on Windows: CreateProcess with the
// standard handles redirected (to files, to pipes, to NUL), a command line
// quoted as the C run-time splits it, and an environment block of the
// test's own with additions.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <stdexcept>

#include "tests/support/environment.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

namespace {

// A command-line word as the C run-time reads it back: quoted when it holds
// blanks or quotes, backslashes doubled where a quote follows them.
std::string quoted(const std::string& word) {
    // An empty word must be quoted too: left bare it would vanish from the command line and shift
    // the arguments after it.
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
    std::string text = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < word.size() && word[i] == '\\') ++i, ++backslashes;
        if (i == word.size()) {
            text.append(2 * backslashes, '\\');
            break;
        }
        // Doubling keeps the backslashes and one more escapes the quote: one backslash before a
        // quote becomes 2 * 1 + 1 = 3. Before any other character backslashes are literal and stay
        // as they are.
        if (word[i] == '"') text.append(2 * backslashes + 1, '\\');
        else text.append(backslashes, '\\');
        text += word[i];
    }
    return text + "\"";
}

HANDLE openNull(DWORD access) {
    return CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The sharing flags let the file be read, or even deleted, while a program still has it open.
// CREATE_ALWAYS empties what an earlier run left under the same name.
HANDLE createFile(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Only the three handles a child is given are inheritable, and only while
// it is created: programs started at the same time get none of each other's.
std::mutex gStarting;

struct Started {
    HANDLE process;
    DWORD id;
};

// The caller keeps in, out and err and closes them itself, whether this returns or throws. The
// process handle returned is the caller's to close as well.
Started start(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
              const std::vector<std::string>& environment, HANDLE in, HANDLE out, HANDLE err,
              bool ignoringCtrlC = false) {
    std::string line = quoted(program);
    for (const std::string& arg : args) line += " " + quoted(arg);
    // Each entry ends in a null and one more null ends the block: A=1 and B=2 give A=1\0B=2\0\0.
    std::string block;
    for (const std::string& entry : environment) block += entry + '\0';
    block += '\0';
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION made{};
    // Held until the function returns, because the inherit flags and the Ctrl-C setting both
    // belong to the whole test process.
    std::lock_guard<std::mutex> guard(gStarting);
    for (HANDLE handle : {in, out, err}) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // A program inherits Ctrl-C ignored, as a program started in the background does.
    if (ignoringCtrlC) SetConsoleCtrlHandler(nullptr, TRUE);
    const BOOL created = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, block.data(),
                                        folder.c_str(), &startup, &made);
    // Read at once, before the calls below can overwrite it.
    const DWORD error = GetLastError();
    if (ignoringCtrlC) SetConsoleCtrlHandler(nullptr, FALSE);
    for (HANDLE handle : {in, out, err}) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    if (!created) throw std::runtime_error("cannot start " + program + ": error " + std::to_string(error));
    CloseHandle(made.hThread);
    return {made.hProcess, made.dwProcessId};
}

// The wait has to come first: a process still running reports STILL_ACTIVE as its code. Codes
// above the range of int come out negative, so 0xC0000005 is -1073741819.
int exitCodeOf(HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

// Reads to the end of the pipe, or until most bytes are in. The end comes only when every handle
// to the writing side is closed, the test's own copy included.
std::string readAll(HANDLE from, size_t most = static_cast<size_t>(-1)) {
    std::string text;
    char buffer[65536];
    while (text.size() < most) {
        DWORD got = 0;
        // With most at 70000, a full first read of 65536 leaves 4464 to ask for, so the text never
        // exceeds most.
        const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, most - text.size()));
        if (!ReadFile(from, buffer, want, &got, nullptr) || got == 0) break;
        text.append(buffer, got);
    }
    return text;
}

void writeAll(HANDLE to, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        const DWORD count = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 16));
        if (!WriteFile(to, text.data() + done, count, &wrote, nullptr)) break;  // the program stopped reading
        done += wrote;
    }
}

// Neither end is inheritable as made; start() marks just the child's. A child holding the test's
// end of its own input would never see that input end.
void makePipe(HANDLE& read, HANDLE& write) {
    if (!CreatePipe(&read, &write, nullptr, 0)) throw std::runtime_error("no pipe");
}

}  // namespace

const std::string& toolProgram() {
    // Worked out once, at the first call. The separator is kept by the + 1, so C:\build\tests.exe
    // gives C:\build\xbm.exe.
    static const std::string tool = [] {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string own(path, length);
        return own.substr(0, own.find_last_of("\\/") + 1) + "xbm.exe";
    }();
    return tool;
}

RunningTool::RunningTool(const std::vector<std::string>& args, const std::string& folder, const RunOptions& options)
    // Beside the folder, so that the tool's outputs are alone in it.
    : outPath_(folder + ".stdout"), errPath_(folder + ".stderr") {
    if (options.stderrTerminal || options.fileSizeLimit != 0)
        throw std::runtime_error("Windows has no pseudo-terminals and no file-size limits");
    const HANDLE in = openNull(GENERIC_READ);
    const HANDLE out = createFile(outPath_);
    const HANDLE err = createFile(errPath_);
    try {
        const Started started = start(toolProgram(), args, folder, environmentWith(options.environment), in, out, err);
        process_ = started.process;
        pid_ = started.id;
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handles are closed here.
        for (HANDLE handle : {in, out, err}) CloseHandle(handle);
        throw;
    }
    for (HANDLE handle : {in, out, err}) CloseHandle(handle);
}

RunningTool::~RunningTool() {
    if (process_ != nullptr) {
        TerminateProcess(process_, 1);
        wait();
    }
}

// To be called once, since it gives up the process handle. The files are read only after the
// process has ended, when they are complete, and are then deleted.
ToolRun RunningTool::wait() {
    ToolRun run;
    run.status = exitCodeOf(process_);
    CloseHandle(process_);
    process_ = nullptr;
    run.out = readWholeFile(outPath_);
    run.err = readWholeFile(errPath_);
    DeleteFileA(outPath_.c_str());
    DeleteFileA(errPath_.c_str());
    return run;
}


StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::string& folder, const PipedOptions& options) {
    HANDLE childIn, childOut, childErr;
    makePipe(childIn, in_);
    makePipe(out_, childOut);
    makePipe(err_, childErr);
    if (options.inputFromNull) {
        CloseHandle(childIn);
        childIn = openNull(GENERIC_READ);
    }
    if (!options.outputFile.empty()) {
        // With no writer left on the pipe, outReader_ finds its end at once and run_.out stays
        // empty.
        CloseHandle(childOut);
        childOut = createFile(options.outputFile);
    }
    const bool ignoringCtrlC =
        std::find(options.ignoredSignals.begin(), options.ignoredSignals.end(), SIGINT) != options.ignoredSignals.end();
    const Started started = start(program, args, folder, environmentWith(options.environment, options.onlyPathAndHome),
                                  childIn, childOut, childErr, ignoringCtrlC);
    // The child has its own copies now. Were these kept open, the readers would wait for an end
    // that never comes.
    for (HANDLE handle : {childIn, childOut, childErr}) CloseHandle(handle);
    process_ = started.process;
    pid_ = started.id;
    const std::string input = options.inputFromNull ? "" : options.input;
    const bool hold = options.holdInputOpen;
    // Feeding and reading run on threads of their own, so a full pipe in one direction cannot
    // stall the others. The input is captured by value, as options may be gone before the thread
    // runs.
    feeder_ = std::thread([this, input, hold] {
        writeAll(in_, input);
        if (!hold) CloseHandle(in_);
        if (!hold) in_ = nullptr;
    });
    errReader_ = std::thread([this] { run_.err = readAll(err_); });
    const size_t readAtMost = options.readAtMost;
    outReader_ = std::thread([this, readAtMost] {
        run_.out = readAll(out_, readAtMost);
        // Closing after readAtMost bytes makes the program's later writes fail, as when a reader
        // such as head leaves early.
        CloseHandle(out_);
    });
}

StartedProgram::~StartedProgram() {
    if (process_ != nullptr) {
        // Ending the process breaks its pipes, which lets the threads finish; wait() must join
        // them, since destroying a joinable std::thread ends the test program.
        TerminateProcess(process_, 1);
        wait();
    }
}

bool StartedProgram::endsWithin(unsigned long milliseconds) const {
    return WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0;
}

PipedRun StartedProgram::wait() {
    // The feeder may still be using or clearing in_, so it is joined before in_ is looked at.
    // Closing a held input then gives the program its end of input, without which it might never
    // exit.
    feeder_.join();
    if (in_ != nullptr) CloseHandle(in_);
    in_ = nullptr;
    run_.status = exitCodeOf(process_);
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(process_, &memory, sizeof memory))
        run_.peakKilobytes = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    CloseHandle(process_);
    process_ = nullptr;
    // The readers fill run_, so both are joined before it is returned. outReader_ has closed out_
    // itself, while err_ is left to this function.
    outReader_.join();
    errReader_.join();
    CloseHandle(err_);
    return run_;
}

