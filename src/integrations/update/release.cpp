// release.cpp: reading a release description (JSON) and choosing its package entry.
#include "integrations/update/release.h"

#include "foundation/json.h"
#include "foundation/text.h"
#include "foundation/url.h"

namespace kelvo::release {

using platform::Result;
using platform::Status;

namespace {

// These are the names used in wrong_type's messages. Any value that is not null, a boolean, a
// number, a string or an array is reported as an object.
std::string type_name(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

// The template takes the caller's result type, so every reader returns the same message shape. For
// example, a number given for "version" gives "invalid type for `version`: a number, expected a
// string".
template <class T>
Result<T> wrong_type(std::string_view key, const Json& value, std::string_view expected) {
  return Result<T>::failure("invalid type for `" + std::string(key) + "`: " + type_name(value) +
                            ", expected " + std::string(expected));
}

// An optional text: absent or null gives nothing.
Result<std::optional<std::string>> optional_text(const Json& doc, std::string_view key) {
  // A null value is treated like an absent key. A present value of another type is an error, not
  // nothing.
  auto it = doc.find(std::string(key));
  if (it == doc.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return wrong_type<std::optional<std::string>>(key, *it, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

// The entry keeps the URL parser's serialized href rather than the server's text. Two spellings of
// one URL therefore give equal entries.
Result<std::string> package_url(const std::string& text) {
  UrlParseResult parsed = parse_url(text);
  if (!parsed.url) return Result<std::string>::failure("invalid value for `url`: " + parsed.error);
  return parsed.url->href();
}

// One entry of "platforms": {"url": ..., "signature": ...}, both required.
Result<PackageEntry> platform_entry(const std::string& key, const Json& value) {
  const std::string where = "the platform `" + key + "`";
  // A value that is not an object is reported under the platform's own key, not under "url".
  if (!value.is_object()) return wrong_type<PackageEntry>(key, value, "an object with `url` and `signature`");
  auto url = value.find("url");
  // A null url counts as missing, like an absent one.
  if (url == value.end() || url->is_null())
    return Result<PackageEntry>::failure(where + " has no `url` field in the updater response");
  if (!url->is_string()) return wrong_type<PackageEntry>("url", *url, "a string");
  auto signature = value.find("signature");
  if (signature == value.end() || signature->is_null())
    return Result<PackageEntry>::failure(where + " has no `signature` field in the updater response");
  if (!signature->is_string()) return wrong_type<PackageEntry>("signature", *signature, "a string");
  // The URL is parsed only after both fields are present and are strings. A missing signature is
  // therefore reported before a malformed URL.
  Result<std::string> href = package_url(url->get<std::string>());
  if (!href) return Result<PackageEntry>::failure(href.error());
  return PackageEntry{*href, signature->get<std::string>()};
}

// Two decimal digits at text[at], within [0, max].
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// A year divisible by 4 is a leap year unless it is divisible by 100 and not by 400: 2024 and 2000
// are leap years, 1900 is not. month must be 1 to 12, which check_rfc3339 ensures before calling.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// The fields sit at fixed positions: "YYYY-MM-DDTHH:MM:SS" fills indexes 0 to 18, and an optional
// fraction and the zone follow from index 19.
Status check_rfc3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The size checks come before each separator is read, so a short text fails instead of being
  // indexed past its end.
  if (!digits(text, 0, 4, year) || text.size() < 5 || text[4] != '-')
    return Status::failure("the year must be four digits followed by \"-\"");
  if (!digits(text, 5, 2, month) || month < 1 || month > 12 || text.size() < 8 || text[7] != '-')
    return Status::failure("the month must be two digits from 01 to 12 followed by \"-\"");
  // The month was already checked on the previous step, so days_in_month gets a valid month.
  // "2026-02-29" fails here because 2026 is not a leap year.
  if (!digits(text, 8, 2, day) || day < 1 || day > days_in_month(year, month))
    return Status::failure("the day is not a day of that month");
  if (text.size() < 11 || (text[10] != 'T' && text[10] != 't'))
    return Status::failure("the date must be followed by \"T\" and a time");
  if (!digits(text, 11, 2, hour) || hour > 23 || text.size() < 14 || text[13] != ':')
    return Status::failure("the hour must be two digits from 00 to 23 followed by \":\"");
  if (!digits(text, 14, 2, minute) || minute > 59 || text.size() < 17 || text[16] != ':')
    return Status::failure("the minute must be two digits from 00 to 59 followed by \":\"");
  // A value of 60 is allowed for a leap second.
  if (!digits(text, 17, 2, second) || second > 60)
    return Status::failure("the second must be two digits from 00 to 60");
  std::size_t at = 19;
  // The fraction may have any number of digits, but at least one.
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return Status::failure("a decimal point must be followed by digits");
  }
  if (at == text.size())
    return Status::failure("the time must end with \"Z\" or an offset such as \"+03:00\"");
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int offset_hour, offset_minute;
    // The check at + 3 >= size runs before text[at + 3] is read. digits checks its own bounds. For
    // "+03:00", at += 6 steps over the sign, "03", ":" and "00".
    if (!digits(text, at + 1, 2, offset_hour) || offset_hour > 23 || at + 3 >= text.size() ||
        text[at + 3] != ':' || !digits(text, at + 4, 2, offset_minute) || offset_minute > 59)
      return Status::failure("the offset must be \"+hh:mm\" or \"-hh:mm\"");
    at += 6;
  } else {
    return Status::failure("the time must end with \"Z\" or an offset such as \"+03:00\"");
  }
  if (at != text.size()) return Status::failure("unexpected text after the date-time");
  return Status::success();
}

Result<ReleaseDescription> parse_release_description(std::string_view body) {
  using R = Result<ReleaseDescription>;
  Json doc;
  try {
    // Malformed JSON throws. The parser's own message becomes the error.
    doc = Json::parse(body);
  } catch (const Json::exception& error) {
    return R::failure(error.what());
  }
  if (!doc.is_object()) return wrong_type<ReleaseDescription>("release", doc, "an object");

  ReleaseDescription out;
  auto version = doc.find("version");
  // "name" is read only when "version" is absent. A "version" that is present but null fails as
  // the wrong type.
  if (version == doc.end()) version = doc.find("name");
  if (version == doc.end()) return R::failure("the `version` field was not set on the updater response");
  if (!version->is_string()) return wrong_type<ReleaseDescription>("version", *version, "a string");
  // Every leading "v" is removed, so "vv1.2.3" becomes "1.2.3" before the length check and
  // parsing.
  std::string_view version_text = version->get_ref<const std::string&>();
  while (!version_text.empty() && version_text.front() == 'v') version_text.remove_prefix(1);
  // The version is shown in the bar, logged and kept in the high-water mark: a server's text of any
  // length is no release.
  if (version_text.size() > kMaxVersionBytes)
    return R::failure("invalid value for `version`: \"" + shortened(version_text, 64) + "\" is longer than " +
                      std::to_string(kMaxVersionBytes) + " bytes");
  std::optional<Version> parsed = parse_version(version_text);
  if (!parsed)
    return R::failure("invalid value for `version`: \"" + shortened(version_text, kMaxVersionBytes) +
                      "\" is not a semantic version (major.minor.patch)");
  out.version = std::move(*parsed);

  auto notes = optional_text(doc, "notes");
  if (!notes) return R::failure(notes.error());
  out.notes = std::move(*notes);
  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return R::failure(pub_date.error());
  // A present pub_date must be a valid RFC 3339 date-time, but it is kept as the server's text.
  if (*pub_date) {
    if (Status valid = check_rfc3339(**pub_date); !valid)
      return R::failure("invalid value for `pub_date`: " + valid.error());
    out.pub_date = std::move(*pub_date);
  }

  // When "platforms" is present and not null, the top-level url and signature are never read and
  // flat stays empty. A single bad entry fails the whole description. An empty object still gives
  // a present, empty list.
  auto platforms = doc.find("platforms");
  if (platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return wrong_type<ReleaseDescription>("platforms", *platforms, "an object");
    out.platforms.emplace();
    for (auto it = platforms->begin(); it != platforms->end(); ++it) {
      Result<PackageEntry> entry = platform_entry(it.key(), it.value());
      if (!entry) return R::failure(entry.error());
      out.platforms->emplace_back(it.key(), std::move(*entry));
    }
    return out;
  }

  // Without "platforms", both top-level fields are required.
  auto url = optional_text(doc, "url");
  if (!url) return R::failure(url.error());
  if (!*url) return R::failure("the `url` field was not set on the updater response");
  auto signature = optional_text(doc, "signature");
  if (!signature) return R::failure(signature.error());
  if (!*signature) return R::failure("the `signature` field was not set on the updater response");
  Result<std::string> href = package_url(**url);
  if (!href) return R::failure(href.error());
  out.flat = PackageEntry{*href, **signature};
  return out;
}

// On Windows x86_64, "msi" gives ["windows-x86_64-msi", "windows-x86_64"]. Any unknown word,
// including "unknown", gives only ["windows-x86_64"].
std::vector<std::string> platform_keys(std::string_view installer_kind) {
  const std::string base = std::string(kTarget) + "-" + std::string(kArch);
  std::vector<std::string> keys;
  if (installer_kind == "nsis" || installer_kind == "msi" || installer_kind == "deb")
    keys.push_back(base + "-" + std::string(installer_kind));
  keys.push_back(base);
  return keys;
}

Result<PackageEntry> pick_package(const ReleaseDescription& description,
                                  const std::vector<std::string>& keys) {
  // A description without "platforms" ignores the keys entirely.
  if (!description.platforms) {
    if (description.flat) return *description.flat;
    return Result<PackageEntry>::failure("the `url` field was not set on the updater response");
  }
  // The keys form the outer loop, so the earliest key in the list wins, whatever the order of the
  // entries. Among entries with the same name, the first one listed wins.
  for (const std::string& key : keys)
    for (const auto& [name, entry] : *description.platforms)
      if (name == key) return entry;
  // This builds the quoted list for the error, such as ["linux-x86_64-deb", "linux-x86_64"].
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return Result<PackageEntry>::failure("None of the fallback platforms `" + list +
                                       "` were found in the response `platforms` object");
}

}  // namespace kelvo::release
