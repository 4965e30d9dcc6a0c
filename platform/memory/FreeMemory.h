// Memory the process freed but its allocator still holds.
//
// glibc keeps freed memory for reuse, in one arena per thread that allocated: after
// many short-lived threads (a DNS-SD lookup is a thread of the client library) the
// resident size stays at its peak though nothing is used. After such a peak the
// program hands the free pages back.
#pragma once

namespace FreeMemory {

// Returns free pages of every arena to the system; may take a few milliseconds.
void ReturnToSystem();

}  // namespace FreeMemory
