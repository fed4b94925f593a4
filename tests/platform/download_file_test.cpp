// The file a download is saved to: the suggested name made plain, numbered until it is free, taken in
// the folder so that nothing there is written over.
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <iterator>

#include "platform/posix/download_file.h"

using kelvo::platform::posix::kMaxDownloadNameBytes;
using kelvo::platform::posix::numbered_file_name;
using kelvo::platform::posix::plain_file_name;
using kelvo::platform::posix::take_download_file;

namespace {

std::filesystem::path scratch_folder() {
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("download-file-test-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(DownloadFile, NamesArePlainAndNumberedBeforeTheExtension) {
  struct Case {
    const char* suggested;
    const char* plain;
    const char* second;
  };
  for (const Case& c :
       {Case{"rapor.pdf", "rapor.pdf", "rapor (1).pdf"}, Case{"../../etc/passwd", "passwd", "passwd (1)"},
        Case{"a\\b\\c.zip", "c.zip", "c (1).zip"}, Case{"arşiv.tar.gz", "arşiv.tar.gz", "arşiv.tar (1).gz"},
        Case{".profile", ".profile", ".profile (1)"}, Case{"", "download", "download (1)"},
        Case{"x/..", "download", "download (1)"}, Case{"dir/", "download", "download (1)"}}) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(plain_file_name(c.suggested), c.plain);
    EXPECT_EQ(numbered_file_name(plain_file_name(c.suggested), 1), c.second);
  }
  EXPECT_EQ(numbered_file_name("rapor.pdf", 0), "rapor.pdf");
  EXPECT_EQ(numbered_file_name("rapor.pdf", 12), "rapor (12).pdf");
  // A long name keeps its number and extension and stays a file name, cut between characters.
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "ğ";
  std::string numbered = numbered_file_name(long_name + ".pdf", 7);
  EXPECT_LE(numbered.size(), kMaxDownloadNameBytes);
  EXPECT_EQ(numbered.substr(numbered.size() - 8), " (7).pdf");
  EXPECT_EQ((numbered.size() - 8) % 2, 0u) << "cut inside a character";
  // The first name too leaves the engine room for its partial file beside it.
  EXPECT_EQ(numbered_file_name(std::string(300, 'a') + ".pdf", 0), std::string(240, 'a') + ".pdf");
}

TEST(DownloadFile, EachDownloadTakesAFileOfItsOwnAndNothingThereIsWrittenOver) {
  std::filesystem::path folder = scratch_folder();
  { std::ofstream(folder / "rapor.pdf") << "the first download"; }
  auto second = take_download_file(folder, "rapor.pdf");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second.value(), folder / "rapor (1).pdf");
  EXPECT_TRUE(std::filesystem::exists(second.value()));
  EXPECT_EQ(std::filesystem::file_size(second.value()), 0u);
  auto third = take_download_file(folder, "rapor.pdf");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third.value(), folder / "rapor (2).pdf");
  EXPECT_EQ(read(folder / "rapor.pdf"), "the first download");
  auto fresh = take_download_file(folder, "yeni.txt");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh.value(), folder / "yeni.txt");

  // A folder that is missing: the error names the file, nothing is made.
  auto missing = take_download_file(folder / "yok", "rapor.pdf");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("yok/rapor.pdf"), std::string::npos) << missing.error();
  std::filesystem::remove_all(folder);
}
