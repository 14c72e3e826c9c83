// Calling convention shared by the exports, the host callbacks and the
// imaging kernel: arguments pushed from last to first, removed by the callee.
#pragma once

#define FLT_CALL __attribute__((stdcall))

static_assert(sizeof(void*) == 4, "the host records hold 32-bit pointers: build for a 32-bit target");
