/*
 * Resolves a host name to its first IPv4 address in dotted form, asking getaddrinfo for IPv4
 * stream results only and keeping the first one inet_ntop can format.
 */
#include "platform/host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quill::platform {

std::string resolve_host_address(std::string_view host) {
  if (host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || !found) {
    return {};
  }
  // Stays empty when no entry converts, so the caller gets "" while the result list is still
  // freed.
  std::string dotted;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN] = {};
    auto* sin = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) {
      dotted = buf;
      break;
    }
  }
  ::freeaddrinfo(found);
  return dotted;
}

}  // namespace quill::platform
