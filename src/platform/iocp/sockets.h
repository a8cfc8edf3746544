// Sockets with completion ports, over epoll.
//
// The model the server code is written for: an operation (accept, receive, send) is posted
// with an Overlapped of the caller's; when it ends, one completion carrying that Overlapped,
// the caller's posting stamp, the byte count and an error code (0 for success) is queued on
// the port the socket is associated with, and any thread waiting on the port takes it.
//
// - Every posting gives a completion: also an operation that finishes at once (the call then
//   gives true), and one cancelled because its socket (or the listen socket of an accept) was
//   closed: a receive or send with kErrorNetnameDeleted, an accept with kErrorOperationAborted.
//   After `close_socket` returns, the layer touches none of that socket's buffers again.
// - A failed posting gives false; the last error is kErrorIoPending when the operation was
//   taken and will complete later, any other code when it was refused (no completion).
// - Receives complete with the bytes read, or 0 at the peer's end; a reset by the peer gives
//   kErrorNetnameDeleted. Sends complete only once all their bytes are written, in posting
//   order, several in flight per socket; they never raise SIGPIPE.
// - Many accepts may wait on one listen socket at once, each into a socket made beforehand;
//   the peer's address goes into the caller's address buffer (read it with read_accept_peer).
//   An accepted socket does not inherit the listen socket's linger option.
// - Closing a port wakes every waiter with no Overlapped and kErrorAbandonedWait; completions
//   still queued or arriving later are dropped.
//
// The Overlapped and the buffers of a posting belong to the caller and must stay valid until
// its completion is taken or its socket is closed. All calls are safe for concurrent use.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "platform/iocp/error_codes.h"
#include "platform/iocp/handle_table.h"

namespace quill::platform {

// The caller's part of a posted operation. `stamp` is read when the operation is posted and
// handed back with its completion, so that a completion can be matched to the posting it
// answers even after the caller re-armed the same Overlapped.
struct Overlapped {
  std::uint64_t stamp = 0;
};

struct Completion {
  std::uint32_t bytes = 0;
  std::uintptr_t key = 0;
  Overlapped* overlapped = nullptr;
  std::uint64_t stamp = 0;
  int error = 0;  // 0 when the operation succeeded
};

inline constexpr int kInfiniteWait = -1;
// Smallest address buffer an accept takes.
inline constexpr std::uint32_t kAcceptAddressBytes = sizeof(sockaddr_in);

// Starts the socket layer; 0 for any version word whose major version is 1 or more.
int start_sockets(std::uint16_t version_word);

// A new TCP/IPv4 socket handle, or 0. Its descriptor is made when first needed.
Handle create_socket();
// Binds to an address and port, both in network byte order. Sets SO_REUSEADDR first, so that
// a stopped server's port can be bound again at once.
bool bind_socket(Handle socket, std::uint32_t address, std::uint16_t port);
bool listen_on_socket(Handle socket, int backlog);
// The platform's linger record: on/off and seconds.
bool set_linger_option(Handle socket, std::uint16_t on, std::uint16_t seconds);
// Closes the socket, cancelling its pending operations (see above).
bool close_socket(Handle socket);
// As close_socket, except that a socket an accept has already filled is left open when
// `keep_connected` is set: gives 1 when closed, -1 when left open, 0 for an unknown handle.
int close_socket_unless_connected(Handle socket, bool keep_connected);
// The local port in host byte order (0 for an unknown or unbound socket).
int socket_local_port(Handle socket);

Handle create_completion_port();
// Associates a socket with a port under `key`; gives the port, or 0.
Handle associate_with_port(Handle socket, Handle port, std::uintptr_t key);
bool close_port(Handle port);
// Queues a completion of the caller's own.
bool post_completion(Handle port, std::uint32_t bytes, std::uintptr_t key, Overlapped* overlapped);
// Waits up to `timeout_ms` (kInfiniteWait: no limit) for a completion. True for a completed
// operation; false with `out->overlapped` set for a failed one (`out->error`), false with no
// Overlapped when the port is unknown or closed or the wait timed out (last error set).
bool get_queued_completion(Handle port, Completion* out, int timeout_ms);
// Test hook: runs on every thread that waits on a port, right before it polls the port's
// epoll set, after its last look at the port's queue and closing; null removes it.
void set_poll_hook_for_testing(void (*hook)());

bool accept_into(Handle listen_socket, Handle accept_socket, void* address_buffer,
                 std::uint32_t address_bytes, Overlapped* overlapped);
bool receive_into(Handle socket, char* buffer, std::uint32_t length, Overlapped* overlapped);
bool send_from(Handle socket, const char* buffer, std::uint32_t length, Overlapped* overlapped);

// The peer's address that an accept wrote into its address buffer; false for a short buffer.
bool read_accept_peer(const void* address_buffer, std::uint32_t address_bytes, sockaddr_in* peer);

// Dotted IPv4 text to a network-order address (INADDR_NONE when it is not one), and back.
std::uint32_t parse_ipv4(const std::string& text);
std::string format_ipv4(std::uint32_t address);

// Sockets and ports alive now (for tests and leak checks).
std::size_t open_socket_count();

}  // namespace quill::platform
