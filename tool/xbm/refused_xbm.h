// What a file the module refused as text broke, and where: the kernel keeps
// the last read of a closed file, which begins the line the module stopped
// on.
#pragma once

#include <cstdint>
#include <string>

#include "tool/platform/status.h"

// The part of the file the module was reading.
enum class XbmPart { Header, Image };

// The handle of the file last closed on the calling thread, if it was read; else 0.
int32_t lastReadHandle();

// The failure of a file the module refused as text (result), at the line it
// stopped on and with the rule the line broke, when the kernel tells where
// that is (the last read of handle, the file at path).
Status textFailure(int32_t result, const std::string& path, XbmPart part, int32_t handle);
