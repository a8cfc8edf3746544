/*
 * Implements the TaskQueue record buffer: each public push or pop takes mu_ and hands off to
 * push_record or pop_record, which write and read length-prefixed records between read_offset_ and
 * write_offset_. When a push does not fit, ensure_capacity first slides the unread bytes to the
 * front and only then grows the buffer by one growth step plus the bytes needed. pop_record
 * compacts once more than one growth step of consumed bytes sits at the front. record_count_
 * changes only under mu_, with release order, so get_record_count can read it without the lock.
 */
#include "collector/pool/task_queue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace quill::collector {
namespace {

constexpr int32_t kLengthBytes = 4;

// Little-endian: the loop starts at byte 3, so at[0] ends up least significant; bytes 05 00 00 00
// give 5.
int32_t read_int32(const char* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return static_cast<int32_t>(value);
}

// The inverse of read_int32, lowest byte first; a negative value goes through uint32_t and comes
// back unchanged.
void write_int32(char* at, int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// Texts end at their first zero byte.
size_t text_length(const std::string& text) {
  size_t zero = text.find('\0');
  return zero == std::string::npos ? text.size() : zero;
}

}  // namespace

TaskQueue::TaskQueue() : queue_buffer_(kDefaultGrowth, '\0') {}

void TaskQueue::set_growth(std::optional<int32_t> size) {
  std::scoped_lock lock(mu_);
  // A size below the minimum is raised to it (100 becomes 1024); the buffer keeps its size until
  // the next resize.
  queue_growth_ = size ? std::max(*size, kMinimumGrowth) : kDefaultGrowth;
}

void TaskQueue::clear_records() {
  std::scoped_lock lock(mu_);
  // An empty queue returns here, so its buffer size and offsets stay as they are.
  if (record_count_.load(std::memory_order_relaxed) <= 0) return;
  resize_buffer(queue_growth_);
  write_offset_ = 0;
  read_offset_ = 0;
  record_count_.store(0, std::memory_order_release);
}

bool TaskQueue::push_bytes(const std::string& bytes, bool unique) {
  // The limit is checked before locking and keeps the length an int32 with room left for the
  // length prefix.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 2 * kLengthBytes)) {
    return false;
  }
  std::scoped_lock lock(mu_);
  return push_record(bytes.data(), static_cast<int32_t>(bytes.size()), unique);
}

bool TaskQueue::push_text(const std::string& text, bool unique) {
  // Only the bytes before the first zero are stored; the zero and anything after it are dropped.
  size_t length = text_length(text);
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 2 * kLengthBytes)) {
    return false;
  }
  std::scoped_lock lock(mu_);
  return push_record(text.data(), static_cast<int32_t>(length), unique);
}

bool TaskQueue::push_int(int32_t value, bool unique) {
  std::scoped_lock lock(mu_);
  if (unique) {
    // Steps over the queue as if every record were an int record; a step that would reach
    // past the queued bytes is not taken.
    for (int32_t at = read_offset_; at + 2 * kLengthBytes <= write_offset_;
         at += 2 * kLengthBytes) {
      if (read_int32(&queue_buffer_[at + kLengthBytes]) == value) return false;
    }
  }
  char bytes[4];
  write_int32(bytes, value);
  // `unique` was handled above, so false here skips push_record's general scan.
  return push_record(bytes, 4, false);
}

std::optional<std::string> TaskQueue::pop_bytes() {
  std::scoped_lock lock(mu_);
  return pop_record();
}

std::optional<std::string> TaskQueue::pop_text() {
  std::scoped_lock lock(mu_);
  std::optional<std::string> record = pop_record();
  if (record) record->resize(text_length(*record));
  return record;
}

std::optional<int32_t> TaskQueue::pop_int() {
  std::scoped_lock lock(mu_);
  std::optional<std::string> record = pop_record();
  if (!record) return std::nullopt;
  char bytes[4] = {0, 0, 0, 0};
  std::memcpy(bytes, record->data(), std::min<size_t>(record->size(), 4));
  return read_int32(bytes);
}

int32_t TaskQueue::queue_capacity() const {
  std::scoped_lock lock(mu_);
  return static_cast<int32_t>(queue_buffer_.size());
}

int32_t TaskQueue::queue_growth() const {
  std::scoped_lock lock(mu_);
  return queue_growth_;
}

int32_t TaskQueue::write_offset() const {
  std::scoped_lock lock(mu_);
  return write_offset_;
}

int32_t TaskQueue::read_offset() const {
  std::scoped_lock lock(mu_);
  return read_offset_;
}

bool TaskQueue::push_record(const char* data, int32_t length, bool unique) {
  if (unique) {
    // Walks the records by their length prefixes; a match needs an equal length and equal bytes,
    // so any two empty records count as equal.
    for (int32_t at = read_offset_; at < write_offset_;) {
      int32_t stored = read_int32(&queue_buffer_[at]);
      if (stored == length &&
          std::memcmp(&queue_buffer_[at + kLengthBytes], data, static_cast<size_t>(length)) == 0) {
        return false;
      }
      at += kLengthBytes + stored;
    }
  }
  // Computed in 64 bits, so write_offset_ + needed cannot overflow an int32.
  const int64_t needed = int64_t{kLengthBytes} + length;
  if (write_offset_ + needed > static_cast<int64_t>(queue_buffer_.size()) &&
      !ensure_capacity(needed)) {
    return false;
  }
  write_int32(&queue_buffer_[write_offset_], length);
  if (length > 0) {
    std::memcpy(&queue_buffer_[write_offset_ + kLengthBytes], data, static_cast<size_t>(length));
  }
  write_offset_ += static_cast<int32_t>(needed);
  // Counted only after the bytes and write_offset_ are in place.
  record_count_.fetch_add(1, std::memory_order_release);
  return true;
}

std::optional<std::string> TaskQueue::pop_record() {
  // Emptiness is judged by the count, not by the offsets.
  if (record_count_.load(std::memory_order_relaxed) < 1) return std::nullopt;
  const int32_t length = read_int32(&queue_buffer_[read_offset_]);
  read_offset_ += kLengthBytes;
  std::string record(&queue_buffer_[read_offset_], static_cast<size_t>(length));
  read_offset_ += length;
  record_count_.fetch_sub(1, std::memory_order_release);
  // With a growth step of 1024 and read_offset_ at 1100, the unread bytes move to offset 0 and the
  // buffer becomes write_offset_ + 1024 bytes.
  if (read_offset_ > queue_growth_) compact_buffer();
  return record;
}

bool TaskQueue::ensure_capacity(int64_t needed) {
  // Reclaiming the consumed front bytes comes first; when that frees enough room, nothing is
  // allocated.
  if (read_offset_ > 0) {
    move_unread_to_front();
    if (static_cast<int64_t>(queue_buffer_.size()) - write_offset_ >= needed) return true;
  }
  // For example, a size of 1048576, a growth step of 1048576 and 104 bytes needed give 2097256.
  const int64_t new_size = static_cast<int64_t>(queue_buffer_.size()) + queue_growth_ + needed;
  // Offsets are int32, so a larger buffer is refused and the push returns false.
  if (new_size > std::numeric_limits<int32_t>::max()) return false;
  // If the resize throws, the buffer stays as it was and the push returns false.
  try {
    queue_buffer_.resize(static_cast<size_t>(new_size), '\0');
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

void TaskQueue::compact_buffer() {
  move_unread_to_front();
  resize_buffer(write_offset_ + queue_growth_);
}

void TaskQueue::move_unread_to_front() {
  const int32_t unread = write_offset_ - read_offset_;
  // memmove, because the source and destination ranges can overlap.
  if (unread > 0) std::memmove(queue_buffer_.data(), &queue_buffer_[read_offset_], unread);
  // The offsets are reset even when nothing is unread.
  write_offset_ = unread;
  read_offset_ = 0;
}

// Sets the buffer to `size` bytes (new bytes zero); on failure the buffer stays as it was.
void TaskQueue::resize_buffer(int32_t size) {
  try {
    queue_buffer_.resize(static_cast<size_t>(size), '\0');
    // shrink_to_fit is only a request; the capacity may stay larger.
    queue_buffer_.shrink_to_fit();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

}  // namespace quill::collector
