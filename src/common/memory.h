// Allocator settings for a process that parses multi-megabyte requests.
#pragma once

namespace drv {

// Keeps large blocks in the heap instead of mapping and unmapping them for every request (each fresh
// page costs a page fault, which is slow on virtual machines), and returns freed memory to the system
// only past a large reserve. Measured on an 8 MB invoice: ~5 times faster reading, no page faults per
// request (bench/messages). Returns false where the C library offers no such settings.
bool tuneAllocatorForLargeRequests();

}  // namespace drv
