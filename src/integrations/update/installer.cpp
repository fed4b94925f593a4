// installer.cpp: the package's kind, writing or unpacking it into its own folder, and the installer's
// command line.
#include "integrations/update/installer.h"

#include <sodium.h>
#include <zip.h>

#include <memory>
#include <system_error>

namespace kelvo::installer {

using platform::Result;
using platform::Status;

namespace {

bool has_prefix(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// A name inside an archive that stays inside the folder it is unpacked to: relative, no "..", no drive
// or stream colon. Backslashes count as separators, as the installer's system reads them.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// A new folder under the root that only this user can enter.
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& root) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    char hex[sizeof random * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    std::filesystem::path folder = root / ("kelvo-update-" + std::string(hex));
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      if (error) return Result<std::filesystem::path>::failure(error.message());
      return folder;
    }
    if (error) return Result<std::filesystem::path>::failure(folder.string() + ": " + error.message());
  }
  return Result<std::filesystem::path>::failure("no new folder could be made under " + root.string());
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

Result<InstallerFile> unpack(platform::Files& files, const std::filesystem::path& folder,
                             std::string_view bytes, const UnpackLimits& limits) {
  using R = Result<InstallerFile>;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return R::failure(text);
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return R::failure(text);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<std::size_t>(count) > limits.max_entries)
    return R::failure("the update archive holds more than " + std::to_string(limits.max_entries) +
                      " entries");
  // Every name and size is checked before anything is written.
  std::size_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0)
      return R::failure(zip_strerror(archive.get()));
    if (!(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
      return R::failure("an entry of the update archive has no name or size");
    if (!safe_entry_name(stat.name))
      return R::failure("the update archive's entry \"" + std::string(stat.name) +
                        "\" would be written outside its folder");
    if (stat.size > limits.max_total - total)
      return R::failure("the update archive unpacks to more than " + std::to_string(limits.max_total) +
                        " bytes");
    total += static_cast<std::size_t>(stat.size);
  }

  std::optional<InstallerFile> found;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0)
      return R::failure(zip_strerror(archive.get()));
    std::string name = stat.name;
    for (char& c : name)
      if (c == '\\') c = '/';
    const std::filesystem::path target = folder / std::filesystem::path(name).relative_path();
    if (name.back() == '/') {
      if (Status made = files.create_dirs(target); !made) return R::failure(made.error());
      continue;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!entry) return R::failure(zip_strerror(archive.get()));
    std::string content(static_cast<std::size_t>(stat.size), '\0');
    std::size_t read = 0;
    while (read < content.size()) {
      zip_int64_t n = zip_fread(entry.get(), content.data() + read, content.size() - read);
      if (n < 0) return R::failure(zip_file_strerror(entry.get()));
      if (n == 0) break;
      read += static_cast<std::size_t>(n);
    }
    char extra;
    if (read != content.size() || zip_fread(entry.get(), &extra, 1) != 0)
      return R::failure("the update archive's entry \"" + name + "\" is not the size it declares");
    if (Status made = files.create_dirs(target.parent_path()); !made) return R::failure(made.error());
    if (Status written = files.replace(target, content); !written) return R::failure(written.error());
    const std::string ext = lower_extension(target);
    if (!found && (ext == ".exe" || ext == ".msi")) found = InstallerFile{target, ext == ".msi", folder};
  }
  if (!found) return R::failure("binary for the current target not found in the archive");
  return *found;
}

std::string join(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ' ';
    out += pieces[i];
  }
  return out;
}

}  // namespace

Result<PackageKind> package_kind(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (has_prefix(bytes, "PK\x03\x04"sv) || has_prefix(bytes, "PK\x05\x06"sv) ||
      has_prefix(bytes, "PK\x07\x08"sv) || has_prefix(bytes, "PK00PK\x03\x04"sv))
    return PackageKind::Zip;
  if (has_prefix(bytes, "MZ"sv)) return PackageKind::Program;
  if (has_prefix(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::Msi;
  if (has_prefix(bytes, "!<arch>\ndebian-binary"sv)) return PackageKind::Deb;
  return Result<PackageKind>::failure("invalid updater binary format");
}

Result<InstallerFile> write_package(platform::Files& files, const std::filesystem::path& temp_root,
                                    std::string_view bytes, PackageKind kind, const UnpackLimits& limits,
                                    std::string_view deb_name) {
  if (sodium_init() < 0) return Result<InstallerFile>::failure("the random source could not be initialised");
  Result<std::filesystem::path> folder = make_private_folder(temp_root);
  if (!folder) return Result<InstallerFile>::failure(folder.error());
  Result<InstallerFile> written = Result<InstallerFile>::failure("");
  if (kind == PackageKind::Zip) {
    written = unpack(files, *folder, bytes, limits);
  } else {
    const std::string name = kind == PackageKind::Deb   ? std::string(deb_name)
                             : kind == PackageKind::Msi ? "KelvoDesktop-setup.msi"
                                                        : "KelvoDesktop-setup.exe";
    InstallerFile file{*folder / name, kind == PackageKind::Msi, *folder};
    Status replaced = files.replace(file.path, bytes);
    written = replaced ? Result<InstallerFile>(file) : Result<InstallerFile>::failure(replaced.error());
  }
  // A package that could not be written whole leaves no folder (and no part of it) behind.
  if (!written) remove_folder(*folder);
  return written;
}

std::string deb_file_name(std::string_view package, std::string_view version) {
  std::string name = std::string(package) + "_" + std::string(version) + "_" + std::string(kDebArch) + ".deb";
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  return name;
}

void remove_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(folder, error);
}

std::string quote_windows_argument(std::string_view argument) {
  const bool enclose = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += c;
    backslashes = 0;
  }
  if (enclose) {
    out.append(backslashes * 2, '\\');
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

std::vector<std::string> program_arguments(std::string_view install_mode,
                                           const std::vector<std::string>& program_args) {
  std::vector<std::string> out;
  if (install_mode == "passive") out = {"/P", "/R"};
  if (install_mode == "quiet") out = {"/S", "/R"};
  out.push_back("/UPDATE");
  out.push_back("/ARGS");
  for (std::size_t i = 1; i < program_args.size(); ++i)
    out.push_back(quote_windows_argument(program_args[i]));
  return out;
}

std::vector<std::string> msi_arguments(const std::filesystem::path& msi, std::string_view install_mode,
                                       const std::vector<std::string>& program_args) {
  std::vector<std::string> out = {"/i", quote_windows_argument(msi.string())};
  if (install_mode == "passive") out.push_back("/passive");
  if (install_mode == "quiet") out.push_back("/quiet");
  if (install_mode == "basicUi") out.push_back("/qb+");
  out.push_back("/promptrestart");
  out.push_back("AUTOLAUNCHAPP=True");
  // Inside a quoted property value a double quote is written twice.
  std::string value;
  for (std::size_t i = 1; i < program_args.size(); ++i) {
    if (i > 1) value += ' ';
    for (char c : quote_windows_argument(program_args[i])) {
      value += c;
      if (c == '"') value += '"';
    }
  }
  out.push_back("LAUNCHAPPARGS=\"" + value + "\"");
  return out;
}

platform::InstallerLaunch launch_for(const InstallerFile& file, std::string_view install_mode,
                                     const std::vector<std::string>& program_args,
                                     const std::optional<std::string>& system_root) {
  if (!file.msi) return {file.path, join(program_arguments(install_mode, program_args))};
  std::filesystem::path service =
      system_root ? std::filesystem::path(*system_root + "\\System32\\msiexec.exe") : "msiexec.exe";
  return {service, join(msi_arguments(file.path, install_mode, program_args))};
}

}  // namespace kelvo::installer
