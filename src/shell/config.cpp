// config.cpp: start-up settings from the command line and the environment.
#include "shell/config.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "appconfig/deployment.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "shell/external.h"

namespace kelvo::config {
namespace {

// Compares each argument byte for byte, the program's path in args[0] included, so only an exact
// match counts and "--test=1" does not.
bool any_argument_is(const std::vector<std::string>& args, std::string_view option) {
  for (const std::string& arg : args)
    if (arg == option) return true;
  return false;
}

// Invalid UTF-8 bytes replaced by U+FFFD, so a value that is not text can still be shown in the log.
std::string lossy_text(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  // Walks the bytes and, at each position, looks for the shortest prefix of one to four bytes that
  // is valid UTF-8. For "a\xFFb", "a" is kept, no prefix starting at \xFF is valid so U+FFFD is
  // written and one byte is skipped, then "b" is kept.
  while (i < bytes.size()) {
    size_t n = 1;
    while (n <= 4 && i + n <= bytes.size() && !is_valid_utf8(bytes.substr(i, n))) ++n;
    if (n <= 4 && i + n <= bytes.size()) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Used only for the built-in address: a failure here means that constant does not parse, so the
// program stops instead of running without any address.
Url parse_or_stop(const char* text) {
  UrlParseResult parsed = parse_url(text);
  if (!parsed.url) {
    std::fputs("varsayılan adres geçerli\n", stderr);
    std::abort();
  }
  return *parsed.url;
}

}  // namespace

bool is_test_mode(const std::vector<std::string>& args) {
  return any_argument_is(args, "--test");
}

bool is_start_in_tray(const std::vector<std::string>& args) {
  return any_argument_is(args, "--tepside-basla");
}

std::optional<std::string> url_from_arguments(const std::vector<std::string>& args) {
  // Starts at 1 so the program's path is never read as an option. The loop returns at the first
  // "--url" or "--url=" it meets, so later ones are ignored.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--url") {
      // The value after "--url" is returned as raw bytes; settle_crm_url checks that it is valid
      // UTF-8.
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
    // substr(6) drops the six characters of "--url=", so a bare "--url=" yields an empty string,
    // which is then left for parse_url to reject.
    if (arg.starts_with("--url=") && is_valid_utf8(arg)) return arg.substr(6);
  }
  return std::nullopt;
}

const Url& public_crm_url() {
  // A function-local static is parsed once, on the first call, and the same Url is returned to
  // every later caller.
  static const Url url = parse_or_stop(deployment::kPublicCrmUrl);
  return url;
}

Url settle_crm_url(const std::vector<std::string>& args, const EnvLookup& env, bool test) {
  std::optional<std::string> value = url_from_arguments(args);
  if (!value) {
    std::optional<std::string> from_env = env("KELVO_URL");
    // A KELVO_URL that is not valid UTF-8 is skipped silently and the built-in address is used. A
    // bad command-line value is not skipped: it is logged below.
    if (from_env && is_valid_utf8(*from_env)) value = std::move(from_env);
  }
  if (!value) value = test ? deployment::kTestCrmUrl : deployment::kPublicCrmUrl;

  std::string error;
  if (is_valid_utf8(*value)) {
    UrlParseResult parsed = parse_url(*value);
    if (parsed.url) return *parsed.url;
    error = parsed.error;
  } else {
    error = "invalid UTF-8";
  }
  log::error(log::target::config, "geçersiz CRM adresi, varsayılana dönülüyor",
             {log::display("url", lossy_text(*value)), log::display("error", error)});
  // The fallback is the public address even in test mode.
  return public_crm_url();
}

void log_start_line(const Url& crm_url, bool test) {
  log::info(log::target::main, "Kelvo Desktop başlıyor",
            {log::display("url", external::redact_url(crm_url)), log::boolean("test", test)});
}

}  // namespace kelvo::config
