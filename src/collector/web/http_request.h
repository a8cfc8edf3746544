// send_http_request: every web request of the collector, synchronous, over the platform's HTTP
// layer (platform/http_client.h).
//
// With only a URL and a time-out, as every caller sends, the request is a GET whose header lines
// after Host are exactly "Accept: */*", "Referer: " + the URL, "Accept-Language: zh-cn" and
// "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)". Failures are silent: an
// empty body, empty header and cookie texts, status 0.
//
// Safe to call from any number of threads at once; each call uses its own request object
// unless the caller lends one (reuse_com_object), which then serves one thread at a time. Each
// call's connections close before it returns, in a lent request object too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "collector/text/text_ops.h"
#include "platform/http_client.h"

namespace quill::collector {

// The arguments of send_http_request, in their order. Out members are written by the call.
struct HttpRequestOptions {
  std::string request_url;
  // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT; others GET.
  int request_method = 0;
  std::string send_text;  // body, used when send_bytes is empty
  // In/out, presence matters: when given (even empty) it is sent as the Cookie header, and
  // after a merge it holds the merged cookies.
  std::optional<std::string> cookies_to_send;
  std::string received_cookies;  // out: "name=value; ..." set by the response (or merged)
  // In/out: extra "Name: value" lines separated by "\r\n"; on return with the defaults added.
  std::string request_headers;
  std::string response_headers;  // out: the response's header lines, each ending in "\r\n"
  int status_code = 0;           // out
  bool no_redirect = false;
  Bytes send_bytes;          // body as bytes; wins over send_text when not empty
  std::string proxy_server;  // "host:port" of a named HTTP proxy
  // -1: the layer's own time-outs; below 1: 15 s; else this many seconds, for connecting and
  // for a response that stalls.
  int timeout_seconds = 0;
  std::string proxy_user;
  std::string proxy_password;
  int proxy_basic_auth = 1;  // 1: send Basic proxy credentials when a proxy and user are set
  // Presence matters: when given, this request object is used instead of a fresh one.
  platform::HttpSession* reuse_com_object = nullptr;
  bool merge_received_cookies = true;  // with cookies_to_send given: merge sent and received
};

// The time-out handed to the HTTP layer for `timeout_seconds`: -1 stays -1 (the layer's own),
// below 1 is 15000 ms, otherwise that many seconds in milliseconds.
int request_timeout_ms(int timeout_seconds);

// Sends one request and returns the response body (empty when nothing was received).
Bytes send_http_request(HttpRequestOptions& options);

// The form every caller of the system uses: a GET with the default headers.
Bytes send_http_request(std::string_view request_url, int timeout_seconds);

}  // namespace quill::collector
