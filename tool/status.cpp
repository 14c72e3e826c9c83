/*
 * Words failures from module codes and system error numbers. The statuses made here keep the
 * default side, Input, until a caller sets another with on().
 */
#include "tool/status.h"

#include <cstring>

#include <xbmfilter/result.h>

std::string moduleMessage(int32_t code) {
    const char* name = fltResultName(code);
    // A code without a name is still told by its number.
    if (name == nullptr) return "the filter module stopped with result " + std::to_string(code);
    return std::string(fltResultMessage(code)) + " [" + name + "]";
}

std::string placeOf(const std::string& file, const Status& status) {
    return status.line > 0 ? file + ":" + std::to_string(status.line) : file;
}

Status moduleFailure(int32_t code) { return Status::failure(moduleMessage(code)); }

Status systemFailure(const std::string& what, int errorNumber) {
    Status failed = Status::failure(what + ": " + std::strerror(errorNumber));
    failed.error = errorNumber;
    return failed;
}
