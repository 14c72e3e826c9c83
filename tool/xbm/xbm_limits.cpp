#include "tool/xbm/xbm_limits.h"

#include <xbmfilter/limits.h>
#include <xbmfilter/packed_row.h>

Status checkXbmFits(int32_t width, int32_t height, const std::string& arrayName) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    const int64_t paddedBytes = paddedImageBytes(width, height);
    if (paddedBytes > MAX_IMAGE_BYTES)
        return Status::failure("too large for XBM: " + size + " take " + std::to_string(paddedBytes) +
                               " bytes with rows padded to 4 bytes, and the filter module reads at most " +
                               std::to_string(MAX_IMAGE_BYTES));
    const int64_t fileBytes = xbmFileBytes(width, height, arrayName.size());
    if (fileBytes > MAX_XBM_FILE_BYTES)
        return Status::failure("too large for XBM: " + size + " make a file of " + std::to_string(fileBytes) +
                               " bytes, and the filter module reads files of at most " +
                               std::to_string(MAX_XBM_FILE_BYTES));
    if (arrayName.size() > MAX_ARRAY_NAME)
        return Status::failure("its array name would have " + std::to_string(arrayName.size()) +
                               " characters, and the filter module takes at most " + std::to_string(MAX_ARRAY_NAME) +
                               " (--name NAME gives another)");
    return Status::success();
}
