// A mutex for short critical sections that many threads share: a thread that finds it taken
// spins briefly before it sleeps, since the holder usually lets go within a few hundred
// cycles and a sleep and wake-up cost far more. Meets the Lockable requirements.
#pragma once

#include <mutex>
#include <thread>

namespace quill::platform {

class SpinMutex {
 public:
  void lock() {
    for (int i = 0; i < kSpins; ++i) {
      if (mu_.try_lock()) return;
      pause();
    }
    mu_.lock();
  }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }

 private:
  static constexpr int kSpins = 64;

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  std::mutex mu_;
};

}  // namespace quill::platform
