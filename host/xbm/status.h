// The outcome of one step of the tool: success, or a failure with the words
// that tell a person what went wrong.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

struct Status {
    bool ok = true;
    std::string message;

    static Status success() { return Status{}; }
    static Status failure(std::string message) { return Status{false, std::move(message)}; }
    explicit operator bool() const { return ok; }
};

// A result code of the module in plain words, with the code's name in
// brackets: "not an XBM file, or its header is incomplete [FLT_ERR_FORMAT]".
std::string moduleMessage(int32_t code);
Status moduleFailure(int32_t code);

// "what: <the system's words for errorNumber>", e.g. "cannot create x: Permission denied".
Status systemFailure(const std::string& what, int errorNumber);
