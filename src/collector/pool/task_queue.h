// TaskQueue: a first-in-first-out queue of variable-length records in one contiguous buffer.
//
// A record is a little-endian int32 length followed by that many bytes; records lie end to
// end. No kind is stored: a text, a byte array and an int32 with the same bytes give the same
// record, and any record can be taken out as any kind. Consumed bytes stay at the front of
// the buffer until more than one growth step of them has piled up (then the unread records
// move to the front and the buffer shrinks), or a push needs room.
//
// Thread-safety: safe for concurrent use. Every push, pop, clear and growth change runs under
// the queue's own lock; get_record_count reads an atomic count without it. Callers that hold a
// lock of their own (the thread pool's pool_lock) take it before this one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quill::collector {

class TaskQueue {
 public:
  static constexpr int32_t kDefaultGrowth = 1048576;
  static constexpr int32_t kMinimumGrowth = 1024;

  // Starts with a zero-filled buffer of one growth step (1 MB).
  TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Growth step in bytes, at least 1024; without a size 1 MB. The buffer is not resized.
  void set_growth(std::optional<int32_t> size = std::nullopt);
  int32_t get_record_count() const { return record_count_.load(std::memory_order_acquire); }
  // Drops every record; a non-empty queue is left with a buffer of one growth step.
  void clear_records();

  // Each push returns false when nothing was added: with `unique`, an equal record is already
  // queued; or no room could be made.
  bool push_bytes(const std::string& bytes, bool unique = false);
  // A text ends at its first zero byte, if it holds one.
  bool push_text(const std::string& text, bool unique = false);
  // The unique check assumes every queued record is an int record (8 bytes a step).
  bool push_int(int32_t value, bool unique = false);

  // Each pop gives nothing when the queue is empty. A record of length 0 gives the empty value.
  std::optional<std::string> pop_bytes();
  std::optional<std::string> pop_text();
  // The record's first four bytes; a shorter record's missing bytes count as zero.
  std::optional<int32_t> pop_int();

  // Buffer state, for tests and diagnostics.
  int32_t queue_capacity() const;
  int32_t queue_growth() const;
  int32_t write_offset() const;
  int32_t read_offset() const;

 private:
  // REQUIRES: mu_ held.
  bool ensure_capacity(int64_t needed);
  void compact_buffer();
  void move_unread_to_front();
  bool push_record(const char* data, int32_t length, bool unique);
  std::optional<std::string> pop_record();
  void resize_buffer(int32_t size);

  mutable std::mutex mu_;
  std::vector<char> queue_buffer_;         // GUARDED_BY(mu_); its size is the capacity
  int32_t queue_growth_ = kDefaultGrowth;  // GUARDED_BY(mu_)
  int32_t write_offset_ = 0;               // GUARDED_BY(mu_)
  int32_t read_offset_ = 0;                // GUARDED_BY(mu_)
  std::atomic<int32_t> record_count_{0};   // written under mu_, read without it
};

}  // namespace quill::collector
