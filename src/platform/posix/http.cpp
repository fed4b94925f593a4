// http.cpp: the HTTP(S) client on libcurl.
#include "platform/posix/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kelvo::platform::posix {
namespace {

using Millis = std::chrono::milliseconds;

// What the callbacks of one transfer share.
struct Transfer {
  std::string body;
  // Zero means no limit on the body.
  std::size_t max_body = 0;
  bool too_large = false;
  Millis stall_timeout{0};
  // This starts at -1, so the first progress call always counts as fresh data and sets last_byte.
  curl_off_t received = -1;
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  bool stalled = false;
  // This points at the request's function, which lives until send returns after the perform.
  const std::function<bool()>* cancelled = nullptr;
  bool was_cancelled = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  // The check runs before appending, so the body never exceeds max_body. For example, with a limit
  // of 100 and 90 bytes held, a 20-byte chunk is refused.
  if (transfer->max_body != 0 && transfer->body.size() + length > transfer->max_body) {
    transfer->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  // An empty function is skipped. Cancelling is seen only at libcurl's next progress call.
  if (transfer->cancelled && *transfer->cancelled && (*transfer->cancelled)()) {
    transfer->was_cancelled = true;
    return 1;  // aborts the transfer
  }
  if (transfer->stall_timeout.count() == 0) return 0;
  auto now = std::chrono::steady_clock::now();
  // The stall clock restarts whenever the received count changes, so it measures silence, not
  // total time.
  if (received != transfer->received) {
    transfer->received = received;
    transfer->last_byte = now;
    return 0;
  }
  // For example, with a 5000 ms timeout, an unchanged count for 5 s of progress calls aborts the
  // transfer.
  if (now - transfer->last_byte >= transfer->stall_timeout) {
    transfer->stalled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

bool has_control(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A method or a header name: the token characters of HTTP.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

Status check_request(const HttpRequest& request) {
  if (!is_token(request.method)) return Status::failure("invalid HTTP method");
  // Spaces and control bytes are refused, so a line break cannot split the request libcurl writes.
  // Bytes of 0x80 and above pass.
  if (request.url.empty() || has_control(request.url) || request.url.find(' ') != std::string::npos) {
    return Status::failure("invalid request address");
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return Status::failure("invalid header name");
    // A horizontal tab is allowed inside a value; line breaks and other controls are not.
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f)
        return Status::failure("header " + name + " has an invalid value");
    }
  }
  // An empty user agent passes, and send then sets none.
  if (has_control(request.user_agent)) return Status::failure("invalid user agent");
  return Status::success();
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

CurlHttp::CurlHttp() {
  static std::once_flag once;
  // curl_global_init must run once per process before any transfer. call_once gives that however
  // many CurlHttp are made, from any thread.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpResponse> CurlHttp::send(const HttpRequest& request) {
  using R = Result<HttpResponse>;
  if (Status checked = check_request(request); !checked) return R::failure(checked.error());
  // A request already cancelled fails before any handle or connection is made.
  if (request.cancelled && request.cancelled()) return R::failure(kHttpCancelledText);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return R::failure("cannot start an HTTP transfer");
  CURL* e = easy.get();
  Transfer transfer;
  transfer.max_body = request.max_body;
  transfer.stall_timeout = request.stall_timeout;
  transfer.cancelled = &request.cancelled;
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when send runs off
  // the main thread.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // With max_redirects at 0, redirects are not followed and the 3xx response is returned as it is.
  // Followed redirects may only go to https.
  if (request.max_redirects > 0) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }

  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // NOBODY makes libcurl send HEAD and not wait for a body. Any other method is sent by name,
    // with no request body set here.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is how libcurl sends a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return R::failure("out of memory");
    // The old list is released before the reset, because the grown list still uses it. If append
    // fails, headers keeps the old list and frees it on return.
    headers.release();
    headers.reset(grown);
  }
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (!request.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());

  if (request.total_timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  }
  if (request.max_body > 0) {
    // libcurl refuses at once when the announced length is too large. on_body still covers bodies
    // of unknown length.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // Without NOPROGRESS set to 0, the progress callback never runs, so cancelling and the stall
  // timeout would do nothing.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);

  if (!request.trust.pem_roots.empty()) {
    curl_blob roots{};
    roots.data = const_cast<char*>(request.trust.pem_roots.data());
    roots.len = request.trust.pem_roots.size();
    // With CURL_BLOB_COPY, libcurl keeps its own copy of the roots.
    roots.flags = CURL_BLOB_COPY;
    // Only these roots: the compiled-in file and folder of the system's store are switched off.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots);
  }

  CURLcode code = curl_easy_perform(e);
  // Cancel, size and stall are checked before the code, because an abort from a callback leaves a
  // generic libcurl error that would hide the real reason.
  if (transfer.was_cancelled) return R::failure(kHttpCancelledText);
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return R::failure("response body larger than " + std::to_string(request.max_body) + " bytes");
  }
  if (transfer.stalled) {
    return R::failure("no data received for " + std::to_string(request.stall_timeout.count()) + " ms");
  }
  // libcurl's error buffer is used when it was filled, because it is more specific than the text
  // for the code.
  if (code != CURLE_OK) return R::failure(error[0] != '\0' ? error : curl_easy_strerror(code));

  HttpResponse response;
  // After followed redirects, the status is the last response's. A HEAD request gives an empty
  // body.
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace kelvo::platform::posix
