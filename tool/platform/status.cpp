#include "tool/platform/status.h"

#include <xbmfilter/result.h>
#include "tool/platform/system.h"

std::string moduleMessage(int32_t code) {
    const char* name = fltResultName(code);
    if (name == nullptr) return "the filter module stopped with result " + std::to_string(code);
    return std::string(fltResultMessage(code)) + " [" + name + "]";
}

Status moduleFailure(int32_t code) {
    Status failed = Status::failure(moduleMessage(code));
    failed.result = code;
    return failed;
}

Status systemFailure(const std::string& what, int errorNumber) {
    Status failed = Status::failure(what + ": " + sys::errorText(errorNumber));
    failed.error = errorNumber;
    return failed;
}
