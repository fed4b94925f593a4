// download_file.h: the file a download is saved to: the suggested name as one plain file name, and the
// first name of it that is free in the folder, taken there before the engine writes.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kelvo::platform::posix {

// The suggested name as one plain file name: its last component after any slash or backslash;
// "download" when that is empty, "." or "..".
std::string plain_file_name(std::string_view suggested);

// The longest name a download is saved under, in bytes: a file name has at most 255, and while the
// engine writes it keeps the data beside the file under the name with ".wkdownload" added, which must be
// a file name too (a longer name made every such download fail).
inline constexpr std::size_t kMaxDownloadNameBytes = 255 - 11;

// The name of the n-th other file of that name (n from 1): "rapor (n).pdf", the number before the
// extension; a name whose only dot leads it (".profile") has no extension. The name is shortened (at a
// character's start) so that the result fits kMaxDownloadNameBytes; n = 0 gives the name itself, shortened.
std::string numbered_file_name(std::string_view name, unsigned n);

// Creates, empty and exclusively, the first of name, numbered_file_name(name, 1), ... up to 999 that
// does not yet exist in the folder, and gives its path: a download never replaces a file already there,
// and two downloads of one name never get the same file. The error text of the last try when none can be
// made.
Result<std::filesystem::path> take_download_file(const std::filesystem::path& folder, std::string_view name);

}  // namespace kelvo::platform::posix
