// gtk/http.cpp: the HTTP(S) client on libsoup and GLib's TLS backend, the stack the engine itself loads.
// Each request has a session and a main context of its own, pushed on the calling thread while it runs;
// a tick on that context asks the cancel hook and watches the time-outs, and cancels what is waiting.
#include "platform/gtk/http.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/gtk/own_context.h"
#include "platform/gtk/owned.h"

namespace kelvo::platform::gtk {
namespace {

using Clock = std::chrono::steady_clock;
using R = Result<HttpResponse>;

// How often the cancel hook and the time-outs are looked at while a request waits.
constexpr guint kTickMs = 100;
// The most read from the body at once: a body past its bound is given up within one chunk of it.
constexpr std::size_t kChunk = 64 * 1024;
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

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
  if (has_control(request.user_agent)) return Status::failure("invalid user agent");
  return Status::success();
}

bool is_scheme(GUri* uri, const char* scheme) {
  return g_ascii_strcasecmp(g_uri_get_scheme(uri), scheme) == 0;
}

// An address this client may ask: http or https, with a host.
bool speakable(GUri* uri) {
  const char* host = g_uri_get_host(uri);
  return (is_scheme(uri, "http") || is_scheme(uri, "https")) && host && *host;
}

int port_of(GUri* uri) {
  int port = g_uri_get_port(uri);
  return port > 0 ? port : is_scheme(uri, "https") ? 443 : 80;
}

bool same_origin(GUri* a, GUri* b) {
  return g_ascii_strcasecmp(g_uri_get_scheme(a), g_uri_get_scheme(b)) == 0 &&
         g_ascii_strcasecmp(g_uri_get_host(a), g_uri_get_host(b)) == 0 && port_of(a) == port_of(b);
}

// Headers that carry the caller's credentials: not handed on to another origin by a redirect.
bool is_credential(const std::string& name) {
  return g_ascii_strcasecmp(name.c_str(), "Authorization") == 0 ||
         g_ascii_strcasecmp(name.c_str(), "Cookie") == 0;
}

std::string certificate_text(GTlsCertificateFlags flags) {
  const std::pair<GTlsCertificateFlags, const char*> reasons[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "issued by an authority that is not trusted"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "made out to another host"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "signed with an insecure algorithm"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "not valid"}};
  std::string text = "the server's TLS certificate was refused";
  const char* separator = ": ";
  for (const auto& [flag, reason] : reasons) {
    if ((flags & flag) == 0) continue;
    text += separator;
    text += reason;
    separator = ", ";
  }
  return text;
}

// The proxies the environment names (http_proxy, https_proxy, all_proxy, no_proxy, as HTTP clients commonly
// read them); nullptr: a direct connection. The desktop's proxy settings are not asked: their resolver
// would load a set of libraries of its own (and their settings backend) into the process.
GProxyResolver* environment_proxies() {
  auto variable = [](const char* lower, const char* upper) -> std::string {
    const char* value = g_getenv(lower);
    if ((!value || !*value) && upper) value = g_getenv(upper);
    if (!value || !*value) return "";
    std::string text = value;
    return text.find("://") == std::string::npos ? "http://" + text : text;
  };
  // Never HTTP_PROXY: where a server runs a program for a request, its "Proxy" header arrives as that.
  const std::string http = variable("http_proxy", nullptr);
  const std::string https = variable("https_proxy", "HTTPS_PROXY");
  const std::string all = variable("all_proxy", "ALL_PROXY");
  if (http.empty() && https.empty() && all.empty()) return nullptr;
  const char* no_proxy = g_getenv("no_proxy");
  if (!no_proxy || !*no_proxy) no_proxy = g_getenv("NO_PROXY");
  g_autofree gchar* excepted = g_strstrip(g_strdup(no_proxy ? no_proxy : ""));
  if (g_strcmp0(excepted, "*") == 0) return nullptr;  // no host through a proxy
  g_auto(GStrv) ignored = g_strsplit(excepted, ",", -1);
  for (char** host = ignored; *host; ++host) g_strstrip(*host);
  GProxyResolver* resolver = g_simple_proxy_resolver_new(all.empty() ? nullptr : all.c_str(), ignored);
  if (!http.empty())
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "http", http.c_str());
  if (!https.empty())
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "https", https.c_str());
  return resolver;
}

// The given roots as a TLS database of their own. The backend's file database verifies chains against
// its anchors alone, so the roots are handed to it as a file: an anonymous one in memory, which leaves
// nothing on disk and which no other program can swap. The backend reads the file again for each
// connection, so it is held open as long as the database is used.
struct RootsFile {
  int fd = -1;
  ~RootsFile() {
    if (fd >= 0) close(fd);
  }
};

Result<GTlsDatabase*> roots_database(std::string_view pem, RootsFile& file) {
  using D = Result<GTlsDatabase*>;
  file.fd = memfd_create("kelvo-http-roots", MFD_CLOEXEC);
  if (file.fd < 0)
    return D::failure(std::string("cannot hold the root certificates: ") + std::strerror(errno));
  std::size_t written = 0;
  while (written < pem.size()) {
    const ssize_t n = write(file.fd, pem.data() + written, pem.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return D::failure(std::string("cannot hold the root certificates: ") + std::strerror(errno));
    written += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(file.fd);
  g_autoptr(GError) error = nullptr;
  GTlsDatabase* database = g_tls_file_database_new(path.c_str(), &error);
  if (!database) return D::failure(std::string("the root certificates cannot be read: ") + error->message);
  return database;
}

// The check of every connection's certificate against the request's trust, beside the backend's own. The
// backend resumes a TLS session of an earlier connection to the same server without verifying it again,
// whatever database the new connection was given: a server trusted under one request's roots would be
// taken under another's. Each connection's peer chain is verified here, so none goes past its own trust.
struct TrustCheck {
  GTlsDatabase* database = nullptr;  // the request's roots, or the system's store
  GCancellable* cancellable = nullptr;
  GTlsCertificateFlags refused = static_cast<GTlsCertificateFlags>(0);
};

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer data) {
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKED || !G_IS_TLS_CLIENT_CONNECTION(connection)) return;
  auto* check = static_cast<TrustCheck*>(data);
  GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(connection));
  GSocketConnectable* identity =
      g_tls_client_connection_get_server_identity(G_TLS_CLIENT_CONNECTION(connection));
  GTlsCertificateFlags flags = G_TLS_CERTIFICATE_GENERIC_ERROR;
  if (peer && check->database) {
    g_autoptr(GError) error = nullptr;
    flags = g_tls_database_verify_chain(check->database, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                        identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    if (error && flags == 0) flags = G_TLS_CERTIFICATE_GENERIC_ERROR;
  }
  if (flags == 0) return;
  check->refused = flags;
  g_cancellable_cancel(check->cancellable);
}

// What ended a request from outside the operation it waited for.
enum class Stop { None, Cancelled, TimedOut, Stalled };

// One request's watch: the cancel hook and the time-outs, looked at on every tick.
struct Watch {
  const HttpRequest& request;
  Clock::time_point started = Clock::now();
  Clock::time_point last_data = started;
  GCancellable* waiting = nullptr;  // what the request waits on now
  Stop stop = Stop::None;

  void look() {
    if (stop != Stop::None) return;
    const auto now = Clock::now();
    if (request.cancelled && request.cancelled()) {
      stop = Stop::Cancelled;
    } else if (request.total_timeout.count() > 0 && now - started >= request.total_timeout) {
      stop = Stop::TimedOut;
    } else if (request.stall_timeout.count() > 0 && now - last_data >= request.stall_timeout) {
      stop = Stop::Stalled;
    }
    if (stop != Stop::None && waiting) g_cancellable_cancel(waiting);
  }

  std::string text() const {
    switch (stop) {
      case Stop::Cancelled:
        return kHttpCancelledText;
      case Stop::TimedOut:
        return "the request timed out after " + std::to_string(request.total_timeout.count()) + " ms";
      case Stop::Stalled:
        return "no data received for " + std::to_string(request.stall_timeout.count()) + " ms";
      case Stop::None:
        break;
    }
    return "";
  }
};

gboolean on_tick(gpointer data) {
  static_cast<Watch*>(data)->look();
  return G_SOURCE_CONTINUE;
}

// The result of one asynchronous call, kept by its callback.
struct Waiting {
  GAsyncResult* result = nullptr;
  ~Waiting() { g_clear_object(&result); }
};

void on_finished(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Waiting*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

GAsyncResult* wait_for(GMainContext* context, Waiting& waiting) {
  while (!waiting.result) g_main_context_iteration(context, TRUE);
  return waiting.result;
}

// A body not read to its end: the connection is let go instead of read on.
void abandon(GInputStream* body, GCancellable* cancellable) {
  g_cancellable_cancel(cancellable);
  g_input_stream_close(body, cancellable, nullptr);
}

std::string too_large(std::size_t bound) {
  return "response body larger than " + std::to_string(bound) + " bytes";
}

R exchange(GMainContext* context, GUri* first, const HttpRequest& request, GTlsDatabase* roots) {
  g_autoptr(SoupSession) session = soup_session_new();
  // The body is taken as it comes, so its bound holds on the bytes received.
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
  if (roots) soup_session_set_tls_database(session, roots);
  g_autoptr(GProxyResolver) proxies = environment_proxies();
  soup_session_set_proxy_resolver(session, proxies);

  TrustCheck trust;
  trust.database = roots ? roots : g_tls_backend_get_default_database(g_tls_backend_get_default());
  Owned<GTlsDatabase, g_object_unref> system(roots ? nullptr : trust.database);

  Watch watch{request};
  Owned<GSource, detach> ticks(g_timeout_source_new(kTickMs));
  g_source_set_callback(ticks.get(), on_tick, &watch, nullptr);
  g_source_attach(ticks.get(), context);

  g_autoptr(GUri) address = g_uri_ref(first);
  for (int hop = 0;; ++hop) {
    g_autoptr(GCancellable) cancellable = g_cancellable_new();
    watch.waiting = cancellable;
    trust.cancellable = cancellable;
    watch.look();

    g_autoptr(SoupMessage) message = soup_message_new_from_uri(request.method.c_str(), address);
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    g_signal_connect(message, "network-event", G_CALLBACK(on_network_event), &trust);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    if (!request.user_agent.empty())
      soup_message_headers_replace(headers, "User-Agent", request.user_agent.c_str());
    const bool first_origin = same_origin(first, address);
    for (const auto& [name, value] : request.headers) {
      if (!first_origin && is_credential(name)) continue;
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }

    Waiting sent;
    soup_session_send_async(session, message, G_PRIORITY_DEFAULT, cancellable, on_finished, &sent);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GInputStream) body = soup_session_send_finish(session, wait_for(context, sent), &error);
    if (trust.refused != 0) {
      if (body) abandon(body, cancellable);
      return R::failure(certificate_text(trust.refused));
    }
    if (watch.stop != Stop::None) {
      if (body) abandon(body, cancellable);
      return R::failure(watch.text());
    }
    if (!body) {
      const GTlsCertificateFlags flags = soup_message_get_tls_peer_certificate_errors(message);
      if (error->domain == G_TLS_ERROR && flags != 0) return R::failure(certificate_text(flags));
      return R::failure(error->message);
    }
    watch.last_data = Clock::now();

    const guint status = soup_message_get_status(message);
    SoupMessageHeaders* answer = soup_message_get_response_headers(message);
    const char* location = soup_message_headers_get_one(answer, "Location");
    if (request.max_redirects > 0 && status >= 300 && status < 400 && location) {
      abandon(body, cancellable);
      if (hop >= request.max_redirects)
        return R::failure("more than " + std::to_string(request.max_redirects) + " redirects");
      g_autoptr(GUri) next = g_uri_parse_relative(address, location, kUriFlags, nullptr);
      if (!next || !speakable(next)) return R::failure("invalid redirect address");
      if (!is_scheme(next, "https"))
        return R::failure("a redirect to an address other than https was refused");
      g_uri_unref(address);
      address = g_steal_pointer(&next);
      continue;
    }

    const std::size_t bound = request.max_body;
    if (bound > 0 && soup_message_headers_get_encoding(answer) == SOUP_ENCODING_CONTENT_LENGTH &&
        static_cast<goffset>(bound) < soup_message_headers_get_content_length(answer)) {
      abandon(body, cancellable);
      return R::failure(too_large(bound));
    }
    HttpResponse response;
    response.status = static_cast<long>(status);
    for (;;) {
      // Whole chunks are asked for: the library's reader of chunked bodies fails on reads of a few bytes.
      Waiting read;
      g_input_stream_read_bytes_async(body, kChunk, G_PRIORITY_DEFAULT, cancellable, on_finished, &read);
      g_autoptr(GBytes) bytes = g_input_stream_read_bytes_finish(body, wait_for(context, read), &error);
      if (watch.stop != Stop::None || !bytes) {
        abandon(body, cancellable);
        return R::failure(watch.stop != Stop::None ? watch.text() : std::string(error->message));
      }
      gsize size = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (size == 0) break;
      if (bound > 0 && response.body.size() + size > bound) {
        abandon(body, cancellable);
        return R::failure(too_large(bound));
      }
      response.body.append(data, size);
      watch.last_data = Clock::now();
    }
    g_input_stream_close(body, cancellable, nullptr);
    return response;
  }
}

}  // namespace

Result<HttpResponse> SoupHttp::send(const HttpRequest& request) {
  if (Status checked = check_request(request); !checked) return R::failure(checked.error());
  if (request.cancelled && request.cancelled()) return R::failure(kHttpCancelledText);
  g_autoptr(GUri) address = g_uri_parse(request.url.c_str(), kUriFlags, nullptr);
  if (!address) return R::failure("invalid request address");
  if (!speakable(address)) return R::failure("only http and https addresses are spoken");

  // Only these roots: the session's database is made of them, and the system's store is not asked.
  RootsFile roots_file;  // closed after the database and the session are gone
  Owned<GTlsDatabase, g_object_unref> roots;
  if (!request.trust.pem_roots.empty()) {
    Result<GTlsDatabase*> made = roots_database(request.trust.pem_roots, roots_file);
    if (!made) return R::failure(made.error());
    roots.reset(*made);
  }
  OwnContext own;
  return exchange(own.context.get(), address, request, roots.get());
}

}  // namespace kelvo::platform::gtk
