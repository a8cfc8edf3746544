// Host name resolution. Safe from any thread; blocks while the resolver works.
#pragma once

#include <string>
#include <string_view>

namespace quill::platform {

// The first IPv4 address of `host` in dotted form ("127.0.0.1" stays as it is), or "" when
// it cannot be resolved.
std::string resolve_host_address(std::string_view host);

}  // namespace quill::platform
