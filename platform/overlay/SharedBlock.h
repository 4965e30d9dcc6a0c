#pragma once

class QSharedMemory;

// What the operating system knows about a named shared memory block beyond
// what QSharedMemory tells.
namespace SharedBlock {

// How many attachments the block has right now, this process's included;
// -1 when block is not attached or the count cannot be read. A block whose
// creator was killed keeps its contents with no attachment left, so a reader
// that finds itself the only one knows the creator is gone.
int Attachments(const QSharedMemory& block);

}  // namespace SharedBlock
