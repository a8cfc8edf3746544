// Private heaps by handle. A heap hands out blocks and releases every block still held when it
// is destroyed. Destroying forgets the handle at once (later calls with it fail); the memory
// itself goes when the last keep-alive reference taken with `keep_heap_alive` is dropped, so a
// thread that still works on blocks of a destroyed heap never reads freed memory.
// Safe for concurrent use.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/iocp/handle_table.h"

namespace quill::platform {

Handle heap_create();
// A block of `size` bytes (zeroed when asked), or null for an unknown heap.
// Throws std::bad_alloc when memory runs out, as a heap made to raise on failure does.
void* heap_alloc(Handle heap, std::size_t size, bool zero);
// False for an unknown heap or a block the heap does not hold.
bool heap_free(Handle heap, void* block);
bool heap_destroy(Handle heap);
// Keeps the heap's memory alive while the returned reference lives; null for an unknown heap.
std::shared_ptr<const void> keep_heap_alive(Handle heap);
// Blocks the heap holds now (for tests and leak checks); 0 for an unknown heap.
std::size_t heap_block_count(Handle heap);

}  // namespace quill::platform
