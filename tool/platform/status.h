// The outcome of one step of the tool: success, or a failure with the words
// that tell a person what went wrong, the side of the conversion it is about,
// and the module's result code when the module gave one.
//
// The steps that read and write (Input, the readers, the sinks, AtomicOutput)
// do not name files. The code that runs a conversion knows which of its steps
// reads the input and which writes the output, puts each failure on its side
// there, once, and the command names the side's file when it reports it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// How the tool ends: every conversion succeeded, some failed, or the
// command line was wrong.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

enum class Side { Input, Output };

struct Status {
    bool ok = true;
    std::string message;
    Side side = Side::Input;  // which file of a conversion the failure is about
    int32_t result = 0;       // the module's result code behind the failure; 0 when it gave none
    int error = 0;            // the system's error number behind the failure, if there is one
    int64_t line = 0;         // the input's line the failure is at, when known (1 on); 0 when not

    static Status success() { return Status{}; }
    static Status failure(std::string message) {
        Status failed;
        failed.ok = false;
        failed.message = std::move(message);
        return failed;
    }
    explicit operator bool() const { return ok; }

    Status& on(Side about) {
        side = about;
        return *this;
    }
};

// A result code of the module in plain words, with the code's name in
// brackets: "not an XBM file, or its header is incomplete [FLT_ERR_FORMAT]".
std::string moduleMessage(int32_t code);
// A failure of the module's, which keeps its code.
Status moduleFailure(int32_t code);

// "what: <the system's words for errorNumber>", e.g. "cannot create x: Permission denied".
Status systemFailure(const std::string& what, int errorNumber);
