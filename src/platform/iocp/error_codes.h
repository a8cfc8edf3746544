// The platform error codes the completion-port layer reports, and the calling thread's
// last-error value. Each layer call that fails sets the last error; a call that succeeds
// leaves it as it was.
#pragma once

namespace quill::platform {

inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorSemTimeout = 121;
inline constexpr int kErrorModNotFound = 126;
inline constexpr int kErrorWaitTimeout = 258;
inline constexpr int kErrorNetnameDeleted = 64;  // the connection was lost
inline constexpr int kErrorAbandonedWait = 735;  // the port was closed during the wait
inline constexpr int kErrorOperationAborted = 995;
inline constexpr int kErrorIoPending = 997;
inline constexpr int kErrorConnectionAborted = 1236;
inline constexpr int kWsaAccessDenied = 10013;
inline constexpr int kWsaInvalidArgument = 10022;
inline constexpr int kWsaTooManySockets = 10024;
inline constexpr int kWsaNotSocket = 10038;
inline constexpr int kWsaAddressInUse = 10048;
inline constexpr int kWsaAddressNotAvailable = 10049;
inline constexpr int kWsaNetworkDown = 10050;
inline constexpr int kWsaConnectionReset = 10054;
inline constexpr int kWsaNoBuffers = 10055;
inline constexpr int kWsaNotConnected = 10057;
inline constexpr int kWsaVersionNotSupported = 10092;

int last_error();
void set_last_error(int code);

// The platform code for a POSIX errno value of a socket call.
int socket_error_from_errno(int error_number);

}  // namespace quill::platform
