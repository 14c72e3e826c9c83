// The outcome of one step of the tool: success, or a failure with the words
// that tell a person what went wrong, and the file it is about.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

struct Status {
    bool ok = true;
    std::string message;
    // The file the failure is about, as the person named it ("standard input"
    // for -), once a step that knows it has said so; empty until then.
    std::string subject;
    int error = 0;  // the system's error number behind the failure, if there is one
    int64_t line = 0;  // the line of the subject the failure is on, from 1; 0 if none is known

    static Status success() { return Status{}; }
    static Status failure(std::string message) { return Status{false, std::move(message), {}, 0, 0}; }
    explicit operator bool() const { return ok; }

    // Says which file a failure is about, unless an inner step said so already.
    Status& about(const std::string& file) {
        if (!ok && subject.empty()) subject = file;
        return *this;
    }
};

// Where a failure is, compiler style: the file as messages name it, and
// ":LINE" when the failure knows its line ("pic.xbm:3").
std::string placeOf(const std::string& file, const Status& status);

// A result code of the module in plain words, with the code's name in
// brackets: "not an XBM file, or its header is incomplete [FLT_ERR_FORMAT]".
std::string moduleMessage(int32_t code);
Status moduleFailure(int32_t code);

// "what: <the system's words for errorNumber>", e.g. "cannot create x: Permission denied".
Status systemFailure(const std::string& what, int errorNumber);
