// installer_kind: the packaging step that writes the installer kind ("nsis", "msi", "deb" or "unknown")
// into the marker of a built program file, replacing the file whole.
//
//   installer_kind <program file> <nsis|msi|deb|unknown>
//
// Exit 0 when written; 1 with a message on standard error when the kind is not one of the four, the
// file cannot be read or written, or it does not hold exactly one marker.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "src/integrations/update/installer_kind.h"

namespace {

using kelvo::installer::kMarkerFieldSize;
using kelvo::installer::kMarkerPrefix;

int fail(const std::string& message) {
  std::fprintf(stderr, "installer_kind: %s\n", message.c_str());
  return 1;
}

// A field holding a lower-case word padded with NUL bytes, followed by the string's end.
bool is_field(std::string_view bytes, std::size_t at) {
  if (at + kMarkerFieldSize + 1 > bytes.size() || bytes[at + kMarkerFieldSize] != '\0') return false;
  std::size_t i = 0;
  while (i < kMarkerFieldSize && bytes[at + i] >= 'a' && bytes[at + i] <= 'z') ++i;
  if (i == 0) return false;
  for (; i < kMarkerFieldSize; ++i)
    if (bytes[at + i] != '\0') return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: installer_kind <program file> <nsis|msi|deb|unknown>");
  const std::filesystem::path path = argv[1];
  const std::string kind = argv[2];
  if (kind != "nsis" && kind != "msi" && kind != "deb" && kind != "unknown")
    return fail("the kind must be nsis, msi, deb or unknown, not \"" + kind + "\"");

  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path.string());
  in.close();

  std::size_t found = std::string::npos;
  int count = 0;
  for (std::size_t at = bytes.find(kMarkerPrefix); at != std::string::npos;
       at = bytes.find(kMarkerPrefix, at + 1)) {
    if (!is_field(bytes, at + kMarkerPrefix.size())) continue;
    found = at + kMarkerPrefix.size();
    ++count;
  }
  if (count != 1)
    return fail(path.string() + " holds " + std::to_string(count) + " installer-kind markers, not one");
  bytes.replace(found, kMarkerFieldSize, kind + std::string(kMarkerFieldSize - kind.size(), '\0'));

  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return fail("cannot read " + path.string());
  const std::filesystem::path temp = path.string() + ".installer-kind.tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return fail("cannot write " + temp.string());
    }
  }
  std::error_code error;
  std::filesystem::permissions(temp, static_cast<std::filesystem::perms>(info.st_mode & 07777),
                               std::filesystem::perm_options::replace, error);
  if (!error) std::filesystem::rename(temp, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail("cannot replace " + path.string() + ": " + error.message());
  }
  return 0;
}
