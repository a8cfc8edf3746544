// The pure parts of the HTTP layer: time limits, the URL on the wire, the extra CA setting.
#include <mutex>
#include <string>

#include "platform/gbk.h"
#include "platform/http_client.h"

namespace quill::platform {
namespace {

std::mutex g_ca_mu;
std::string g_ca_file;  // guarded by g_ca_mu

void append_percent(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace

TransferTimeouts transfer_timeouts(int timeout_ms) {
  if (timeout_ms < 1) return {60'000, 30'000, 120'000};
  long ms = timeout_ms;
  return {ms, ms, 4 * ms};
}

std::string encode_url_for_wire(std::string_view url) {
  std::string out;
  out.reserve(url.size() + 16);
  for (std::size_t i = 0; i < url.size(); ++i) {
    auto byte = static_cast<unsigned char>(url[i]);
    if (byte >= 0x80) {
      // A lead byte and its trail byte are one GBK character. A byte that does not start a
      // convertible pair (a lone lead byte, a broken pair) is percent-encoded as it stands.
      std::string utf8 = i + 1 < url.size() ? gbk_to_utf8(url.substr(i, 2)) : std::string();
      if (!utf8.empty() && utf8.find('?') == std::string::npos) {
        for (unsigned char b : utf8) append_percent(out, b);
        ++i;
      } else {
        append_percent(out, byte);
      }
    } else if (byte <= 0x20 || byte == 0x7F) {
      append_percent(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

void set_extra_ca_file(std::string path) {
  std::scoped_lock lock(g_ca_mu);
  g_ca_file = std::move(path);
}

std::string extra_ca_file() {
  std::scoped_lock lock(g_ca_mu);
  return g_ca_file;
}

}  // namespace quill::platform
