// download_file.cpp: a download's file name, numbered until it is free in the folder.
#include "platform/posix/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo::platform::posix {

namespace {

constexpr std::size_t kMaxNameBytes = kMaxDownloadNameBytes;
constexpr unsigned kMaxNumber = 999;

// The text cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string_view cut(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string plain_file_name(std::string_view suggested) {
  std::size_t slash = suggested.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  // Only the last component is kept, so the file is made directly in the folder.
  if (name.empty() || name == "." || name == "..") return "download";
  return std::string(name);
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  std::size_t dot = name.rfind('.');
  // A dot at position 0 (".profile") or no dot gives an empty extension. "a.tar.gz" keeps only
  // ".gz".
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  std::string_view stem = name.substr(0, dot);
  std::string_view extension = cut(name.substr(dot), kMaxNameBytes / 2);
  std::string number = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
  // The extension is at most 122 bytes and the number at most 6 (" (999)"), so room is at least
  // 244 − 122 − 6 = 116 and never wraps.
  std::size_t room = kMaxNameBytes - extension.size() - number.size();
  std::string out(cut(stem, room));
  out += number;
  out += extension;
  return out;
}

Result<std::filesystem::path> take_download_file(const std::filesystem::path& folder, std::string_view name) {
  std::string error = "no free name";
  for (unsigned n = 0; n <= kMaxNumber; ++n) {
    std::filesystem::path path = folder / numbered_file_name(name, n);
    // O_EXCL fails with EEXIST when the name exists, so two callers never take the same file. The
    // file is closed at once and left empty for the engine.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    error = std::string(std::strerror(errno)) + ": " + path.string();
    // An error other than EEXIST (no permission, no folder) would repeat for every number, so the
    // loop stops and reports it.
    if (errno != EEXIST) break;
  }
  return Result<std::filesystem::path>::failure(error);
}

}  // namespace kelvo::platform::posix
