// appconfig.cpp: builds the compiled-in configuration and serves the local pages.
#include "appconfig/appconfig.h"

#include <brotli/decode.h>
#include <pthread.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "appconfig/appconfig_data.h"
#include "appconfig/deployment.h"
#include "foundation/base64.h"

namespace kelvo::appconfig {

namespace {

// The next search starts after the inserted text, so a replacement that itself contains `from` is
// not replaced again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Gives the address's host, or an empty string when the address does not parse or has no host.
std::string crm_host(const char* address) {
  const UrlParseResult parsed = parse_url(address);
  if (!parsed.url || !parsed.url->host()) return {};
  return std::string(*parsed.url->host());
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Gives the value of one hexadecimal digit in either case, or -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // For example, "%2F" gives 2*16+15 = 47, which is "/".
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits on single spaces and drops empty pieces, so "a  b " yields "a" and "b".
std::vector<std::string> split_sources(std::string_view sources) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < sources.size()) {
    std::size_t end = sources.find(' ', start);
    if (end == std::string_view::npos) end = sources.size();
    if (end > start) out.emplace_back(sources.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// With no hashes the directive is left exactly as it was. Otherwise "'self'" is added if missing,
// then the hashes are appended: "https:" with one hash becomes "https: 'self' <hash>".
void add_hashes(ContentSecurityPolicy& policy, const std::string& directive,
                const std::vector<std::string>& hashes) {
  if (hashes.empty()) return;
  std::vector<std::string> sources = split_sources(policy[directive]);
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
  sources.insert(sources.end(), hashes.begin(), hashes.end());
  std::string text;
  for (const std::string& s : sources) text += (text.empty() ? "" : " ") + s;
  policy[directive] = text;
}

}  // namespace

// Builds a key-file text of two lines: a comment line carrying the key id, then the given key
// line. Unless the line decodes to exactly 42 bytes, the id stays sixteen "0" digits.
std::string minisign_public_key_file(std::string_view key_line) {
  unsigned char raw[64];
  std::size_t raw_size = 0;
  std::string key_id = "0000000000000000";
  if (sodium_base642bin(raw, sizeof raw, key_line.data(), key_line.size(), nullptr, &raw_size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) == 0 &&
      raw_size == 42) {
    // The key id is shown as a little-endian 64-bit number in upper-case hexadecimal.
    static const char digits[] = "0123456789ABCDEF";
    // Step i=0 writes raw[9] and step i=7 writes raw[2], so bytes 2–9 are printed highest byte
    // first, read as a little-endian number.
    for (int i = 0; i < 8; ++i) {
      key_id[2 * i] = digits[raw[9 - i] >> 4];
      key_id[2 * i + 1] = digits[raw[9 - i] & 15];
    }
  }
  return "untrusted comment: minisign public key: " + key_id + "\n" + std::string(key_line) + "\n";
}

AssetTable::AssetTable(const PackedAssets& packed)
    : assets_(packed.assets.begin(), packed.assets.end()),
      global_script_hashes_(packed.global_script_hashes.begin(), packed.global_script_hashes.end()),
      global_style_hashes_(packed.global_style_hashes.begin(), packed.global_style_hashes.end()) {
  // by_path_ maps each path to its index in assets_, which is never resized afterwards. When two
  // assets share a path, emplace keeps the first.
  for (std::size_t i = 0; i < assets_.size(); ++i) by_path_.emplace(assets_[i].path, i);
  for (const PackedPage& page : packed.pages)
    pages_[page.path] = {std::vector<std::string>(page.script_hashes.begin(), page.script_hashes.end()),
                         std::vector<std::string>(page.style_hashes.begin(), page.style_hashes.end())};
}

const StoredAsset* AssetTable::get(std::string_view path) const {
  const auto it = by_path_.find(path);
  return it == by_path_.end() ? nullptr : &assets_[it->second];
}

// The global hashes come first, then the page's own. A path with no page entry gets only the
// globals.
std::vector<std::string> AssetTable::script_hashes_for(std::string_view path) const {
  std::vector<std::string> out = global_script_hashes_;
  if (const auto it = pages_.find(path); it != pages_.end())
    out.insert(out.end(), it->second.first.begin(), it->second.first.end());
  return out;
}

std::vector<std::string> AssetTable::style_hashes_for(std::string_view path) const {
  std::vector<std::string> out = global_style_hashes_;
  if (const auto it = pages_.find(path); it != pages_.end())
    out.insert(out.end(), it->second.second.begin(), it->second.second.end());
  return out;
}

Json UpdaterConfig::to_json() const {
  Json out = Json::object();
  out["endpoints"] = endpoints;
  out["pubkey"] = pubkey;
  out["windows"] = Json{{"installMode", install_mode}};
  return out;
}

// Turns the compiled-in tables into one context: identity, policy, assets, updater settings, icon,
// permission manifests, host commands and the access table.
AppContext build_app_context(AssetTable assets) {
  const data::Tables& t = data::tables();
  AppContext context;
  context.identity = {std::string(t.identity.product_name), std::string(t.identity.version),
                      std::string(t.identity.identifier),   std::string(t.identity.publisher),
                      std::string(t.identity.description),  std::string(t.identity.package_name)};
  for (const data::Directive& d : t.policy) context.policy[std::string(d.name)] = std::string(d.sources);
  context.assets = std::move(assets);
  context.frontend_dist = std::string(t.frontend_dist);
  context.bundle_icons.assign(t.bundle_icons.begin(), t.bundle_icons.end());

  // Builds one endpoint from the table's scheme, the deployment's update host and the table's
  // path.
  context.updater.endpoints = {std::string(t.update_endpoint_scheme) + "://" + deployment::kUpdateHost +
                               std::string(t.update_endpoint_path)};
  const std::string key_file = minisign_public_key_file(deployment::kUpdatePublicKey);
  // The pubkey setting is the whole key-file text, base64-encoded.
  context.updater.pubkey = encode_base64(key_file);
  context.updater.install_mode = std::string(t.install_mode);
  context.component_settings["updater"] = context.updater.to_json();

  // The icon is copied only when the table's size equals the context's fixed icon size; otherwise
  // default_icon_generated is not set here.
  if (t.default_icon.size() == context.default_icon.size()) {
    std::copy(t.default_icon.begin(), t.default_icon.end(), context.default_icon.begin());
    context.default_icon_generated = true;
  }

  for (const data::ManifestRow& row : t.manifests) {
    PermissionManifest manifest;
    manifest.key = std::string(row.key);
    for (const data::PermissionRow& p : row.permissions) {
      Permission permission{std::string(p.identifier), {}, {}};
      (p.allow ? permission.allowed_commands : permission.denied_commands).emplace_back(p.command);
      // When an identifier repeats within a manifest, emplace keeps the first permission.
      manifest.permissions.emplace(permission.identifier, std::move(permission));
    }
    if (row.has_default_set)
      manifest.default_set = PermissionSet{"default", "", {row.default_set.begin(), row.default_set.end()}};
    // Each command is keyed as "component.command" and mapped to its manifest key; for a repeated
    // key the first entry stays.
    if (!row.host_component.empty())
      for (std::string_view command : row.commands)
        context.host_commands.emplace(std::string(row.host_component) + "." + std::string(command),
                                      manifest.key);
    context.manifests.emplace(manifest.key, std::move(manifest));
  }

  // Remote patterns with the deployment's two CRM hosts, compiled once.
  const std::string public_host = crm_host(deployment::kPublicCrmUrl);
  const std::string test_host = crm_host(deployment::kTestCrmUrl);
  std::vector<UrlPattern> remote;
  // Placeholders are replaced with the two CRM hosts before compiling. A deployment URL without a
  // host puts an empty string in its place.
  for (std::string_view p : t.remote_url_patterns)
    remote.emplace_back(replace_all(replace_all(std::string(p), "{public_crm_host}", public_host),
                                    "{test_crm_host}", test_host));

  // A local group gives a command one grant. A remote group gives one copy per remote pattern:
  // three patterns make three grants for that command.
  for (const data::GrantRow& row : t.grants) {
    const data::GroupRow& group = t.groups[row.group];
    CommandGrant base;
    for (std::string_view label : group.webview_patterns)
      base.webview_patterns.emplace_back(std::string(label));
    // operator[] creates the list, so every grant row's command appears in allowed.
    std::vector<CommandGrant>& grants = context.access.allowed[std::string(row.command)];
    if (!group.remote) {
      grants.push_back(std::move(base));
      continue;
    }
    for (const UrlPattern& pattern : remote) {
      CommandGrant grant = base;
      grant.context = GrantContext{true, pattern};
      grants.push_back(std::move(grant));
    }
  }
  context.access.has_app_manifest = context.manifests.count("__app-acl__") > 0;
  return context;
}

// Turns any exception into error text; in that case out is left unassigned.
void run_build_app_context(AssetTable assets, std::unique_ptr<AppContext>* out, std::string* error) {
  try {
    *out = std::make_unique<AppContext>(build_app_context(std::move(assets)));
  } catch (const std::exception& e) {
    *error = e.what();
  } catch (...) {
    *error = "unknown failure";
  }
}

namespace {

struct BuilderJob {
  AssetTable assets;
  ContextBuilder builder;
  std::unique_ptr<AppContext> context;
  std::string error;
  bool failed = false;
  std::size_t stack_bytes = 0;
};

// Runs on the builder thread. It records the stack size the thread really got, then runs the
// builder, catching every exception so none leaves the thread.
void* builder_thread_main(void* arg) {
  auto* job = static_cast<BuilderJob*>(arg);
  pthread_attr_t attr;
  // If the thread's attributes cannot be read, stack_bytes stays 0.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &job->stack_bytes);
    pthread_attr_destroy(&attr);
  }
  try {
    job->context = std::make_unique<AppContext>(job->builder(std::move(job->assets)));
  } catch (const std::exception& e) {
    job->failed = true;
    job->error = e.what();
  } catch (...) {
    job->failed = true;
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

// Runs the builder on a new thread with the requested stack size and waits for it to end. The job
// lives on this function's stack, which pthread_join keeps alive for the thread's whole run.
BuilderOutcome run_builder_thread(AssetTable assets, std::size_t stack_bytes, ContextBuilder builder) {
  BuilderOutcome outcome;
  BuilderJob job{std::move(assets), std::move(builder), nullptr, {}, false, 0};
  // Handles any failure to set up or start the thread, appending the system's text for the error
  // code.
  auto thread_error = [&](int code) {
    outcome.thread_error = std::string(kBuilderThreadErrorText) + ": " + std::strerror(code);
    return std::move(outcome);
  };
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return thread_error(rc);
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
    pthread_attr_destroy(&attr);
    return thread_error(rc);
  }
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, builder_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return thread_error(rc);
  // Blocks until the builder has finished, so the job's fields read below are complete.
  pthread_join(thread, nullptr);
  outcome.stack_bytes = job.stack_bytes;
  if (job.failed) outcome.build_error = job.error;
  outcome.context = std::move(job.context);
  return outcome;
}

// Exits with 1 when the thread cannot be started, and with 101 when the builder threw or produced
// no context.
std::unique_ptr<AppContext> load_app_context(AssetTable assets, ContextBuilder builder) {
  BuilderOutcome outcome = run_builder_thread(std::move(assets), kBuilderStackBytes, std::move(builder));
  if (outcome.thread_error) {
    std::fprintf(stderr, "%s\n", outcome.thread_error->c_str());
    std::exit(1);
  }
  if (outcome.build_error || !outcome.context) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kBuilderFailedText.size()), kBuilderFailedText.data(),
                 outcome.build_error ? outcome.build_error->c_str() : "no context");
    std::exit(101);
  }
  return std::move(outcome.context);
}

// Takes the extension after the last dot of the last path segment and lowercases it:
// "/a.b/page.HTML" gives "html", while "/a.b/file" has none and gets "application/octet-stream".
std::string content_type_for(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "woff2") return "font/woff2";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Copies the base policy, adds this page's hashes, then joins "name sources" with "; " in the
// policy's iteration order. A directive with no sources is written as its name alone.
std::string page_policy_header(const AppContext& context, std::string_view page_path) {
  ContentSecurityPolicy policy = context.policy;
  add_hashes(policy, "script-src", context.assets.script_hashes_for(page_path));
  add_hashes(policy, "style-src", context.assets.style_hashes_for(page_path));
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    if (!sources.empty()) out += " " + sources;
  }
  return out;
}

// Drops query and fragment, percent-decodes, removes one trailing "/" and adds a leading one.
// "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and finally "index.html", which is also
// the key for an empty path.
AssetResponse serve_asset(const AppContext& context, std::string_view request_path) {
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  std::string key = percent_decode(raw);
  if (!key.empty() && key.back() == '/') key.pop_back();
  if (key.empty()) {
    key = "index.html";
  } else if (key.front() != '/') {
    key.insert(key.begin(), '/');
  }
  const std::string tries[] = {key, key + ".html", key + "/index.html", "index.html"};
  const StoredAsset* found = nullptr;
  for (const std::string& candidate : tries)
    if ((found = context.assets.get(candidate))) break;

  AssetResponse response;
  if (!found) {
    // When no candidate exists, the response is a 500 with a plain-text body naming the key.
    response.status = 500;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "asset not found: " + key;
    return response;
  }
  // The buffer is sized to the stored plain size, and the decoded length must equal it exactly.
  response.body.resize(found->plain_size);
  std::size_t decoded = response.body.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(found->stored.size(), reinterpret_cast<const uint8_t*>(found->stored.data()),
                              &decoded, reinterpret_cast<uint8_t*>(response.body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != found->plain_size) {
    response.status = 500;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "asset could not be decompressed: " + std::string(found->path);
    return response;
  }
  response.content_type = content_type_for(found->path);
  // Only paths ending in ".html" get a policy header. The type follows the asset found, so the
  // "index.html" fallback is served as HTML.
  if (ends_with(found->path, ".html"))
    response.content_security_policy = page_policy_header(context, found->path);
  return response;
}

}  // namespace kelvo::appconfig
