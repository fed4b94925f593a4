// dropfiles.cpp: reading the dropped files for the page script, their content types.
#include "bridge/dropfiles.h"

#include <array>
#include <fstream>
#include <system_error>
#include <utility>

#include "foundation/base64.h"
#include "foundation/log.h"
#include "integrations/notify/download.h"

namespace kelvo::dropfiles {

namespace {

// Extension-to-type table searched in order by content_type_for; its keys are lowercase because
// the extension is lowered before the lookup.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"md", "text/plain"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
}};

// Size shown in whole mebibytes, rounded down: a 30,000,000-byte file shows as 28.
std::string too_big(std::uintmax_t size) {
  return "dosya çok büyük (" + std::to_string(size / 1'048'576) + " MB, sınır 25 MB)";
}

std::string over_total() {
  return "bırakılan dosyalar birlikte 100 MB sınırını aşıyor";
}

// The file's bytes, or the error text of the first failing step; room: what the answer can still take.
platform::Result<std::string> read_one(const std::filesystem::path& path, std::uintmax_t room) {
  using R = platform::Result<std::string>;
  std::error_code error;
  // std::filesystem::status follows symbolic links, so a link to a regular file passes the check
  // below.
  std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) return R::failure(error.message());
  if (!std::filesystem::is_regular_file(status)) return R::failure("dosya değil");
  std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return R::failure(error.message());
  // The per-file limit is tested before the shared room, so an oversized file reports its own size
  // rather than the total text.
  if (size > kMaxDroppedFileBytes) return R::failure(too_big(size));
  if (size > room) return R::failure(over_total());
  std::ifstream in(path, std::ios::binary);
  if (!in) return R::failure(std::generic_category().message(errno));
  std::string bytes;
  // At most one byte past the size: a file that grew since its size was read is refused, not held.
  bytes.resize(static_cast<std::size_t>(size) + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Reading size+1 bytes normally hits end of file and sets failbit, which is expected; only
  // badbit counts as a read failure.
  if (in.bad()) return R::failure(std::generic_category().message(errno));
  // gcount is the count actually read; a file that shrank is returned with the bytes it had, and
  // only growth is refused below.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > size) return R::failure("dosya okunurken değişti");
  return bytes;
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  // A leading dot, as in ".gitignore", counts as no extension; a trailing dot leaves an empty
  // extension that matches nothing.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension(file_name.substr(dot + 1));
  // Only ASCII A–Z are lowered, so "PNG" matches "png" while other bytes stay as they are.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [known, type] : kTypes)
    if (extension == known) return type;
  return "application/octet-stream";
}

Json read_dropped_files(const std::vector<std::filesystem::path>& paths) {
  Json files = Json::array();
  // Room shrinks by each accepted file, so later files are measured against what earlier ones
  // left: with a 100 MB cap, files of 60 and 50 MB give the second the total text.
  std::uintmax_t room = kMaxDroppedTotalBytes;
  for (const std::filesystem::path& path : paths) {
    platform::Result<std::string> bytes = read_one(path, room);
    // A failing file is logged and skipped, so the array can be shorter than paths, or empty.
    if (!bytes) {
      log::warn(log::target::dropfiles, "bırakılan dosya okunamadı",
                {log::debug_path("path", path), log::display("error", bytes.error())});
      continue;
    }
    // The bytes read never exceed size, and size never exceeds room, so this subtraction cannot
    // wrap.
    room -= bytes.value().size();
    std::string name = download::path_display_name(path);
    Json file = Json::object();
    file["name"] = name;
    // The type is chosen from the display name, not from the full path.
    file["mime"] = std::string(content_type_for(name));
    file["data"] = encode_base64(bytes.value());
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace kelvo::dropfiles
