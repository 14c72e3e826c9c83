// libjpeg-turbo, opened the first time a JPEG file is read (shared_library.h).
#pragma once

#include "tool/platform/status.h"

// Opens libjpeg and finds every function the tool calls in it, once for the
// whole run; a failure names the library and why.
Status loadJpegLibrary();
