// The two versions of the server module: one design, these differences. Every record, routine
// and global of the module is a template over one of these traits, so each version has its
// own copy of each.
#pragma once

#include <cstdint>

namespace quill::iocp {

struct FirstVersion {
  static constexpr int kNumber = 1;
  static constexpr int kInstanceTableSize = 100;
  static constexpr std::int64_t kSendBacklogLimit = 1'000'000;
  // Receive buffers follow set_receive_buffer_size; the module reports its version text.
  static constexpr bool kReceiveResizing = true;
  // While a slot's accept waits, its `socket` field holds the accept socket (else 0).
  static constexpr bool kSocketWhileWaiting = false;
  // After on_accept the first receive is posted before `closing` is read (else `closing` is
  // read first).
  static constexpr bool kReceiveBeforeClosingTest = false;
  // Holder items carry a lock of their own.
  static constexpr bool kHolderItemLocks = false;
  // The send waits also take the thread's event steps.
  static constexpr bool kSendWaitPumps = false;
};

struct SecondVersion {
  static constexpr int kNumber = 2;
  static constexpr int kInstanceTableSize = 10;
  static constexpr std::int64_t kSendBacklogLimit = 10'000'000;
  static constexpr bool kReceiveResizing = false;
  static constexpr bool kSocketWhileWaiting = true;
  static constexpr bool kReceiveBeforeClosingTest = true;
  static constexpr bool kHolderItemLocks = true;
  static constexpr bool kSendWaitPumps = true;
};

template <class V>
concept ServerVersion = V::kNumber == 1 || V::kNumber == 2;

}  // namespace quill::iocp
