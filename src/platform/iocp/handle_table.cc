#include "platform/iocp/handle_table.h"

#include <atomic>
#include <cerrno>

#include "platform/iocp/error_codes.h"

namespace quill::platform {
namespace {

thread_local int t_last_error = 0;

}  // namespace

Handle next_handle_value() {
  static std::atomic<std::uint64_t> next{1};
  std::uint64_t value = next.fetch_add(1, std::memory_order_relaxed);
  return value > 0xFFFFFFFFull ? 0 : static_cast<Handle>(value);
}

int last_error() { return t_last_error; }

void set_last_error(int code) { t_last_error = code; }

int socket_error_from_errno(int error_number) {
  switch (error_number) {
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return kErrorNetnameDeleted;
    case ECONNABORTED:
      return kErrorConnectionAborted;
    case ETIMEDOUT:
      return kErrorSemTimeout;
    case EADDRINUSE:
      return kWsaAddressInUse;
    case EADDRNOTAVAIL:
      return kWsaAddressNotAvailable;
    case EACCES:
    case EPERM:
      return kWsaAccessDenied;
    case EMFILE:
    case ENFILE:
      return kWsaTooManySockets;
    case ENOBUFS:
    case ENOMEM:
      return kWsaNoBuffers;
    case EBADF:
    case ENOTSOCK:
      return kWsaNotSocket;
    case ENETDOWN:
      return kWsaNetworkDown;
    default:
      return kWsaInvalidArgument;
  }
}

}  // namespace quill::platform
