// The process's table of open descriptors, grown once ahead of time.
//
// Linux grows a process's descriptor table as descriptors are opened (past
// 256, 512, 1024... entries), and in a process with more than one thread
// each growth waits for an RCU grace period, tens of milliseconds during
// which every thread that opens or closes a file waits too. A batch that
// will hold many descriptors grows the table to its size once, before it
// starts a thread.
#pragma once

#include <cstddef>

namespace sys {

// Makes room in the descriptor table for descriptors up to count, within
// the open-file limit; call it while the process has one thread. Nothing
// is opened or closed for good; a failure only leaves the table to grow as
// it would have. Windows: nothing to do.
void reserveDescriptors(size_t count);

}  // namespace sys
