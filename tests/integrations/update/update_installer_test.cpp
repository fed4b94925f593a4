// The installer hand-off: package kinds, unpacking a zip package into its own folder, the installer's
// command line with the Windows quoting rules, and the installer-kind marker's default.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <iterator>

#include "integrations/update/installer.h"
#include "integrations/update/installer_kind.h"
#include "platform/posix/system.h"

namespace kelvo::installer {
namespace {

// mkdtemp fills in the XXXXXX in the writable array and creates the folder; the destructor removes
// it with everything inside.
struct TempDir {
  TempDir() {
    char name[] = "/tmp/kelvo-installer-test-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// A zip archive of the entries (name, content), in this order.
std::string make_zip(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::filesystem::path file = dir.path / "made.zip";
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, content] : entries) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(archive), 0);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  return bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(InstallerHandOff, RecognisesThePackageByItsFirstBytes) {
  using namespace std::string_literals;
  // A zip marker that appears after other bytes still counts, while a different PK pair alone does
  // not. Every byte of the Msi signature is required, so its seven-byte prefix fails. An ar
  // archive counts as Deb only when its first member is named debian-binary in full. Every refusal
  // gives the same error text.
  const std::pair<std::string, std::optional<PackageKind>> cases[] = {
      {"PK\x03\x04rest"s, PackageKind::Zip},
      {"PK\x05\x06"s, PackageKind::Zip},
      {"PK\x07\x08"s, PackageKind::Zip},
      {"PK00PK\x03\x04"s, PackageKind::Zip},
      {"MZ"s, PackageKind::Program},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00"s, PackageKind::Msi},
      {"PK\x01\x02"s, std::nullopt},
      {"M"s, std::nullopt},
      {""s, std::nullopt},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A"s, std::nullopt},
      {"#!/bin/sh\n"s, std::nullopt},
      {"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"s, PackageKind::Deb},
      {"!<arch>\ncontrol.tar.gz"s, std::nullopt},  // an ar archive, but not a Debian package
      {"!<arch>\ndebian-binar"s, std::nullopt},
  };
  for (const auto& [bytes, kind] : cases) {
    auto found = package_kind(bytes);
    if (kind) {
      ASSERT_TRUE(found) << bytes;
      EXPECT_EQ(*found, *kind) << bytes;
    } else {
      ASSERT_FALSE(found) << bytes;
      EXPECT_EQ(found.error(), "invalid updater binary format");
    }
  }
}

TEST(InstallerHandOff, WritesAProgramIntoAPrivateNewFolder) {
  TempDir dir;
  platform::posix::SystemFiles files;
  // Two writes of the same bytes must land in two different new folders directly under the root,
  // so one hand-off never reuses another's files.
  auto first = write_package(files, dir.path, "MZ program", PackageKind::Program);
  auto second = write_package(files, dir.path, "MZ program", PackageKind::Program);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second);
  EXPECT_NE(first->path.parent_path(), second->path.parent_path());
  EXPECT_EQ(first->path.parent_path().parent_path(), dir.path);
  EXPECT_EQ(first->path.extension(), ".exe");
  EXPECT_FALSE(first->msi);
  EXPECT_EQ(read_file(first->path), "MZ program");
  struct stat info;
  ASSERT_EQ(::stat(first->path.parent_path().c_str(), &info), 0);
  // The hand-off folder is readable and writable only by its owner.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto msi = write_package(files, dir.path, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", PackageKind::Msi);
  ASSERT_TRUE(msi);
  EXPECT_EQ(msi->path.extension(), ".msi");
  EXPECT_TRUE(msi->msi);

  // A Debian package under its release's name, in a folder of its own that remove_folder takes away.
  const std::string name = deb_file_name("kelvo-desktop", "1.2.0");
  EXPECT_EQ(name, "kelvo-desktop_1.2.0_amd64.deb");
  // Slashes in the version become underscores, so "1.0/../x" gives
  // "kelvo-desktop_1.0_.._x_amd64.deb" with no extra path parts.
  EXPECT_EQ(deb_file_name("kelvo-desktop", "1.0/../x"), "kelvo-desktop_1.0_.._x_amd64.deb");
  auto deb = write_package(files, dir.path, "!<arch>\ndebian-binary", PackageKind::Deb, {}, name);
  ASSERT_TRUE(deb);
  EXPECT_EQ(deb->path, deb->folder / name);
  EXPECT_EQ(read_file(deb->path), "!<arch>\ndebian-binary");
  remove_folder(deb->folder);
  EXPECT_FALSE(std::filesystem::exists(deb->folder));
}

TEST(InstallerHandOff, UnpacksAZipAndTakesItsFirstInstaller) {
  TempDir dir;
  platform::posix::SystemFiles files;
  const std::string zip = make_zip(
      dir, {{"docs/", ""}, {"docs/readme.txt", "oku"}, {"Kelvo Setup.EXE", "MZ one"}, {"other.msi", "msi"}});
  auto found = write_package(files, dir.path, zip, PackageKind::Zip);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->path.filename(), "Kelvo Setup.EXE");
  EXPECT_FALSE(found->msi);
  EXPECT_EQ(read_file(found->path), "MZ one");
  EXPECT_EQ(read_file(found->path.parent_path() / "docs/readme.txt"), "oku");
}

TEST(InstallerHandOff, RefusesZipsWithoutInstallerOrThatLeaveTheirFolder) {
  TempDir dir;
  platform::posix::SystemFiles files;
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string error;
  };
  // Backslashes count as separators, and absolute paths and a drive-relative name such as
  // "C:setup.exe" are refused as well.
  const Case cases[] = {
      {{{"notes.txt", "only text"}}, "binary for the current target not found in the archive"},
      {{{"../setup.exe", "MZ"}},
       "the update archive's entry \"../setup.exe\" would be written outside its folder"},
      {{{"a/../../setup.exe", "MZ"}},
       "the update archive's entry \"a/../../setup.exe\" would be written outside its folder"},
      {{{"a\\..\\..\\setup.exe", "MZ"}},
       "the update archive's entry \"a\\..\\..\\setup.exe\" would be written outside its folder"},
      {{{"/tmp/setup.exe", "MZ"}},
       "the update archive's entry \"/tmp/setup.exe\" would be written outside its folder"},
      {{{"C:setup.exe", "MZ"}},
       "the update archive's entry \"C:setup.exe\" would be written outside its folder"},
  };
  for (const Case& c : cases) {
    // The trailing separator on the root must not change the outside-the-folder check.
    auto found = write_package(files, dir.path / "", make_zip(dir, c.entries), PackageKind::Zip);
    ASSERT_FALSE(found) << c.entries[0].first;
    EXPECT_EQ(found.error(), c.error);
  }
  // Nothing escaped: only the hand-off folders are in the root, and no setup.exe above them.
  EXPECT_FALSE(std::filesystem::exists(dir.path / "setup.exe"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/setup.exe"));

  // An archive that unpacks to more than the bound is refused before anything is written.
  const std::string big =
      make_zip(dir, {{"a.exe", std::string(4000, 'a')}, {"b.bin", std::string(4000, 'b')}});
  // The two entries add up to 8000 bytes against a bound of 6000, so the archive is refused before
  // anything is written.
  auto refused = write_package(files, dir.path, big, PackageKind::Zip, UnpackLimits{6000, 10});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update archive unpacks to more than 6000 bytes");
  auto garbage = write_package(files, dir.path, "PK\x03\x04 not really", PackageKind::Zip);
  EXPECT_FALSE(garbage);
}

TEST(InstallerHandOff, QuotesArgumentsByTheWindowsRules) {
  // An argument is quoted when it is empty, has a space or tab, or (per the URL case) other
  // characters the rules require. A quote is escaped with a backslash, and the backslashes before
  // it are doubled: two become four, plus one for the quote. A backslash not before a quote is
  // left as it is, unless it ends a quoted argument. In that case it is doubled so the closing
  // quote stays a quote.
  const std::pair<std::string, std::string> cases[] = {
      {"--tepside-basla", "--tepside-basla"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"--url=https://crm.example.test/x", "\"--url=https://crm.example.test/x\""},
      {"say\"hi\"", "say\\\"hi\\\""},
      {"back\\\\\"quote", "back\\\\\\\\\\\"quote"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\b c", "\"a\\b c\""},
  };
  for (const auto& [argument, quoted] : cases)
    EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
}

TEST(InstallerHandOff, ArgumentListsOfTheInstallerProgramAndTheMsiPackage) {
  // "passive" adds /P /R, "quiet" adds /S /R and "basicUi" adds neither. Then come /UPDATE /ARGS
  // and the arguments after argv[0], each quoted by the rules above.
  EXPECT_EQ(program_arguments("passive", {"C:\\Kelvo\\kelvo.exe", "--tepside-basla"}),
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--tepside-basla"}));
  EXPECT_EQ(
      program_arguments("passive", {"kelvo", "--url", "https://crm.example.test/a"}),
      (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--url", "\"https://crm.example.test/a\""}));
  EXPECT_EQ(program_arguments("quiet", {"kelvo"}),
            (std::vector<std::string>{"/S", "/R", "/UPDATE", "/ARGS"}));
  EXPECT_EQ(program_arguments("basicUi", {"kelvo"}), (std::vector<std::string>{"/UPDATE", "/ARGS"}));

  // Arguments after argv[0] are joined into one LAUNCHAPPARGS value: the URL with a space is
  // quoted first, and every quote is then doubled inside the outer quotes.
  EXPECT_EQ(
      msi_arguments("C:\\Temp\\u\\Kelvo.msi", "passive", {"kelvo", "--url", "https://crm.example.test/a b"}),
      (std::vector<std::string>{"/i", "C:\\Temp\\u\\Kelvo.msi", "/passive", "/promptrestart",
                                "AUTOLAUNCHAPP=True",
                                "LAUNCHAPPARGS=\"--url \"\"https://crm.example.test/a b\"\"\""}));

  // For a program the launch file is the package itself, and the parameters are the argument list
  // joined with spaces. For an msi package it is msiexec.exe under the given Windows folder's
  // System32, or the bare name when no folder is known.
  const platform::InstallerLaunch program = launch_for({"/tmp/u/setup.exe", false, "/tmp/u"}, "passive",
                                                       {"kelvo", "--tepside-basla"}, std::nullopt);
  EXPECT_EQ(program.file, "/tmp/u/setup.exe");
  EXPECT_EQ(program.parameters, "/P /R /UPDATE /ARGS --tepside-basla");
  const platform::InstallerLaunch msi =
      launch_for({"C:\\u\\k.msi", true, "C:\\u"}, "passive", {"kelvo"}, "C:\\Windows");
  EXPECT_EQ(msi.file, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msi.parameters, "/i C:\\u\\k.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(launch_for({"k.msi", true, ""}, "passive", {"kelvo"}, std::nullopt).file, "msiexec.exe");
}

TEST(InstallerHandOff, ThisPlatformRefusesTheHandOffWithoutRunningTheExitHook) {
  platform::posix::SystemProcess process;
  bool ran = false;
  // The exit hook must not run when the hand-off fails, since the program would otherwise exit
  // without any installer starting.
  platform::Status started = process.hand_off_to_installer({"/tmp/setup.exe", "/P /R"}, [&] { ran = true; });
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(),
            "an update is installed by the Windows installer, which this platform does not have");
  EXPECT_FALSE(ran);
}

TEST(InstallerKindMarker, SaysUnknownUntilThePackagingStepSetsIt) {
  // This test binary is not marked by the packaging step, so the built-in default shows.
  EXPECT_EQ(installer_kind(), "unknown");
}

}  // namespace
}  // namespace kelvo::installer
