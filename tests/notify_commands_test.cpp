// The page-notification command and the paste-and-drop commands through the page bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "commands_fixture.h"
#include "dropfiles.h"
#include "mute.h"

using kelvo::Json;
using kelvo::PendingDrop;
using kelvo::testing::Answer;
using kelvo::testing::poison;
using kelvo::testing::Shell;
using kelvo::testing::ShellOptions;
namespace tabs = kelvo::tabs;
namespace notify = kelvo::notify;
namespace dropfiles = kelvo::dropfiles;

namespace {

// Turns on open access and opens a Chat tab and a Main tab. The tests below call the bridge as
// "crm", "chat", "bar" and "main".
ShellOptions open_shell() {
  ShellOptions options;
  options.open_access = true;
  options.tabs = {tabs::Kind::Chat, tabs::Kind::Main};
  return options;
}

// Creates a unique folder under the temporary directory. mkdtemp fills in the XXXXXX in place,
// which is why the pattern is passed as writable data().
struct TempFolder {
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-drop-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path write(const std::string& name, std::size_t size, char fill = 'a') {
    std::filesystem::path file = path / name;
    // Writes at most 16 bytes of content. For example, write("x", 3, '\x01') writes three 0x01
    // bytes, and resize_file then leaves the size unchanged.
    std::ofstream(file, std::ios::binary) << std::string(std::min<std::size_t>(size, 16), fill);
    std::filesystem::resize_file(file, size);  // the rest as a hole: big files cost no time to make
    return file;
  }
  std::filesystem::path path;
};

}  // namespace

TEST(PageNotificationCommand, CrmOnlyShortenedInTheLogAndQuietWhileMuted) {
  Shell shell(open_shell());
  Answer chat = shell.call("chat", "page_notification", {{"id", 7}, {"title", "t"}, {"body", "b"}});
  EXPECT_FALSE(chat.ok);
  EXPECT_EQ(chat.error(), "yalnızca crm webview'ı bildirim gösterebilir");

  std::string title;
  // The title is 300 characters: 200 two-byte "ş" followed by 100 "x".
  for (int i = 0; i < 300; ++i) title += i < 200 ? "ş" : "x";
  std::string body(1200, 'b');
  Answer crm = shell.call("crm", "page_notification", {{"id", 8}, {"title", title}, {"body", body}});
  EXPECT_TRUE(crm.ok);
  EXPECT_TRUE(crm.value.is_null());
  std::string shortened;
  for (int i = 0; i < 200; ++i) shortened += "ş";
  ASSERT_EQ(shell.log_lines_with("sayfa bildirimi gösteriliyor").size(), 1u);
  // In the log, the title is cut to its first 200 characters (400 bytes, so no "ş" is split), and
  // the 1200-byte body is reported as body_len=1000.
  EXPECT_NE(shell.log_lines_with("sayfa bildirimi gösteriliyor")[0].find("id=8 title=" + shortened +
                                                                         " body_len=1000"),
            std::string::npos);
  EXPECT_TRUE(shell.host().fake_toasts()->shown().empty());  // the bridge alone raises toasts

  // While notifications are muted, the call still succeeds. It logs only the muted line with its
  // id, and no shown line.
  notify::mute_notifications(shell.host(), notify::UntilUnmuted{});
  shell.clear_log();
  EXPECT_TRUE(shell.call("crm", "page_notification", {{"id", 9}, {"title", "t"}, {"body", "b"}}).ok);
  EXPECT_EQ(shell.log_lines_with("bildirim susturuldu").size(), 1u);
  EXPECT_NE(shell.log_lines_with("bildirim susturuldu")[0].find("id=9"), std::string::npos);
  EXPECT_TRUE(shell.log_lines_with("sayfa bildirimi gösteriliyor").empty());
}

TEST(DropBridge, AdmittedCallersGetNothingToDeliverOthersAreRefused) {
  Shell shell(open_shell());
  // Each admitted caller gets an empty array and a null image, because nothing has been dropped or
  // pasted yet.
  for (const char* caller : {"crm", "chat", "bar"}) {
    SCOPED_TRACE(caller);
    Answer files = shell.call(caller, "dropped_files");
    EXPECT_TRUE(files.ok);
    EXPECT_EQ(files.value, Json::array());
    Answer image = shell.call(caller, "clipboard_image");
    EXPECT_TRUE(image.ok);
    EXPECT_TRUE(image.value.is_null());
  }
  // The Main tab is refused both commands.
  for (const char* command : {"dropped_files", "clipboard_image"})
    EXPECT_EQ(shell.call("main", command).error(), "yetkisiz");
}

TEST(DropBridge, FreshDropsAreReadOnceInOrderWithinTheLimits) {
  Shell shell(open_shell());
  TempFolder folder;
  auto& clock = *shell.host().fake_clock();
  auto now = clock.now();
  // The three 0x01 bytes written here come back below, base64-encoded, as "AQEB".
  std::filesystem::path png = folder.write("Ekran.PNG", 3, '\x01');
  std::filesystem::path exact = folder.write("tam.bin", dropfiles::kMaxDroppedFileBytes);
  std::filesystem::path big = folder.write("büyük.zip", dropfiles::kMaxDroppedFileBytes + 1);
  std::filesystem::path old = folder.write("eski.txt", 1);
  {
    // The lock is held only inside this block. It is released before the bridge call, which has to
    // take the same list.
    auto drops = shell.state().pending_drops.lock();
    *drops = {PendingDrop{png, now - std::chrono::milliseconds(59'900)},
              PendingDrop{old, now - std::chrono::seconds(60)}, PendingDrop{big, now},
              PendingDrop{folder.path, now}, PendingDrop{folder.path / "yok.txt", now}};
  }
  // From the whole list, only the fresh PNG is delivered. The stale file is dropped without a
  // warning. The oversized file, the folder and the missing file each give one warning, in list
  // order.
  Answer answer = shell.call("crm", "dropped_files");
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value.size(), 1u);
  EXPECT_EQ(answer.value[0].dump(), R"({"name":"Ekran.PNG","mime":"image/png","data":"AQEB"})");
  // A file of exactly the limit is read (directly: the bridge's answer wait is no place for 25 MiB).
  Json exact_read = dropfiles::read_dropped_files({exact});
  ASSERT_EQ(exact_read.size(), 1u);
  EXPECT_EQ(exact_read[0]["name"], "tam.bin");
  // This is the base64 length of 25 MiB: 26,214,400 bytes round up to 8,738,134 groups of three,
  // at four characters each.
  EXPECT_EQ(exact_read[0]["data"].get<std::string>().size(), 34'952'536u);
  auto warned = shell.log_lines_with("bırakılan dosya okunamadı");
  // Reading the exact-limit file directly added no warning, so there are still only the three from
  // the bridge call.
  ASSERT_EQ(warned.size(), 3u);
  EXPECT_NE(warned[0].find("error=dosya çok büyük (25 MB, sınır 25 MB)"), std::string::npos) << warned[0];
  EXPECT_NE(warned[1].find("error=dosya değil"), std::string::npos) << warned[1];
  EXPECT_NE(warned[2].find("yok.txt"), std::string::npos) << warned[2];
  // The list is emptied by the read, so a second call finds nothing. This is what "read once"
  // means.
  EXPECT_TRUE(shell.state().pending_drops.lock()->empty());
  EXPECT_EQ(shell.call("crm", "dropped_files").value, Json::array());

  // A poisoned list is left alone and gives nothing.
  shell.state().pending_drops.lock()->push_back(PendingDrop{png, now});
  poison(shell.state().pending_drops);
  EXPECT_EQ(shell.call("crm", "dropped_files").value, Json::array());
}

TEST(DropBridge, ContentTypes) {
  // Extensions are matched without regard to ASCII case. A bare trailing dot, a name that is only
  // a leading dot, an unlisted extension, or a non-ASCII letter all fall back to
  // application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"a.PNG", "image/png"},
      {"a.jpeg", "image/jpeg"},
      {"notes.Md", "text/plain"},
      {"t.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"t.DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {".png", "application/octet-stream"},
      {"a.PNĞ", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(dropfiles::content_type_for(name), type) << name;
}
