// The page-notification command and the paste-and-drop commands through the page bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "bridge/dropfiles.h"
#include "commands_fixture.h"
#include "integrations/notify/mute.h"
#include "shell/pending_drops.h"

using kelvo::Json;
using kelvo::PendingDrop;
using kelvo::testing::Answer;
using kelvo::testing::poison;
using kelvo::testing::Shell;
using kelvo::testing::ShellOptions;
using kelvo::testing::with_prefix;
namespace tabs = kelvo::tabs;
namespace notify = kelvo::notify;
namespace dropfiles = kelvo::dropfiles;

namespace {

ShellOptions open_shell() {
  ShellOptions options;
  options.open_access = true;
  options.tabs = {tabs::Kind::Chat, tabs::Kind::Main};
  return options;
}

struct TempFolder {
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-drop-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path write(const std::string& name, std::size_t size, char fill = 'a') {
    std::filesystem::path file = path / name;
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
  for (int i = 0; i < 300; ++i) title += i < 200 ? "ş" : "x";
  std::string body(1200, 'b');
  Answer crm = shell.call("crm", "page_notification", {{"id", 8}, {"title", title}, {"body", body}});
  EXPECT_TRUE(crm.ok);
  EXPECT_TRUE(crm.value.is_null());
  std::string shortened;
  for (int i = 0; i < 200; ++i) shortened += "ş";
  ASSERT_EQ(shell.log_lines_with("sayfa bildirimi gösteriliyor").size(), 1u);
  EXPECT_NE(shell.log_lines_with("sayfa bildirimi gösteriliyor")[0].find("id=8 title=" + shortened +
                                                                         " body_len=1000"),
            std::string::npos);
  EXPECT_TRUE(shell.host().fake_toasts()->shown().empty());  // the bridge alone raises toasts

  notify::mute_notifications(shell.host(), notify::UntilUnmuted{});
  shell.clear_log();
  EXPECT_TRUE(shell.call("crm", "page_notification", {{"id", 9}, {"title", "t"}, {"body", "b"}}).ok);
  EXPECT_EQ(shell.log_lines_with("bildirim susturuldu").size(), 1u);
  EXPECT_NE(shell.log_lines_with("bildirim susturuldu")[0].find("id=9"), std::string::npos);
  EXPECT_TRUE(shell.log_lines_with("sayfa bildirimi gösteriliyor").empty());
}

TEST(DropBridge, AdmittedCallersGetNothingToDeliverOthersAreRefused) {
  Shell shell(open_shell());
  for (const char* caller : {"crm", "chat", "bar"}) {
    SCOPED_TRACE(caller);
    Answer files = shell.call(caller, "dropped_files", {{"drop", 1}});
    EXPECT_TRUE(files.ok);
    EXPECT_EQ(files.value, Json::array());
    Answer image = shell.call(caller, "clipboard_image");
    EXPECT_TRUE(image.ok);
    EXPECT_TRUE(image.value.is_null());
  }
  for (const char* command : {"dropped_files", "clipboard_image"})
    EXPECT_EQ(shell.call("main", command).error(), "yetkisiz");
  // The page script names the drop it asks for; without a number it gets none.
  Answer unnamed = shell.call("crm", "dropped_files");
  EXPECT_FALSE(unnamed.ok);
  EXPECT_NE(unnamed.error().find("drop"), std::string::npos) << unnamed.error();
}

// The names of the files of an answer of "dropped_files".
std::vector<std::string> names_of(const Answer& answer) {
  std::vector<std::string> names;
  if (answer.value.is_array())
    for (const Json& file : answer.value) names.push_back(file["name"].get<std::string>());
  return names;
}

TEST(DropBridge, EachDropIsToldToItsPageAndHandsOverItsOwnFilesAlone) {
  Shell shell(open_shell());
  TempFolder folder;
  auto& clock = *shell.host().fake_clock();
  std::filesystem::path offer = folder.write("teklif.txt", 2), contract = folder.write("sözleşme.pdf", 2);
  std::filesystem::path photo = folder.write("foto.png", 2), list = folder.write("liste.csv", 2);
  using Names = std::vector<std::string>;

  // The page script is told each drop in its own world: its number and the point it was let go at.
  shell.mark();
  shell.host().drop_files("crm", {offer}, 600, 300.5);
  shell.host().drop_files("crm", {contract, photo}, 12, 40);
  EXPECT_EQ(with_prefix(shell.operations_since_mark(), "webview.eval"),
            (std::vector<std::string>{
                "webview.eval_shell crm window.__kelvoDropped && window.__kelvoDropped(1, 600.0, 300.5)",
                "webview.eval_shell crm window.__kelvoDropped && window.__kelvoDropped(2, 12.0, 40.0)"}));
  // Asked for in any order, each drop gives its own files once; no other view gets them.
  EXPECT_EQ(names_of(shell.call("chat", "dropped_files", {{"drop", 2}})), Names{});
  EXPECT_EQ(names_of(shell.call("crm", "dropped_files", {{"drop", 2}})), (Names{"sözleşme.pdf", "foto.png"}));
  EXPECT_EQ(names_of(shell.call("crm", "dropped_files", {{"drop", 1}})), Names{"teklif.txt"});
  EXPECT_EQ(names_of(shell.call("crm", "dropped_files", {{"drop", 1}})), Names{});

  // A drop the page never asks for (its page script was not there) is not carried on to the next: it
  // waits on its own until its minute is up.
  shell.host().drop_files("crm", {offer});  // 3
  shell.host().drop_files("crm", {list});   // 4
  EXPECT_EQ(names_of(shell.call("crm", "dropped_files", {{"drop", 4}})), Names{"liste.csv"});
  clock.advance(std::chrono::seconds(60));
  shell.host().drop_files("crm", {photo});  // 5
  EXPECT_EQ(names_of(shell.call("crm", "dropped_files", {{"drop", 5}})), Names{"foto.png"});
  EXPECT_EQ(names_of(shell.call("crm", "dropped_files", {{"drop", 3}})), Names{});
  EXPECT_TRUE(shell.state().pending_drops.lock()->files.empty());

  // A drop with no file tells the page nothing.
  shell.mark();
  shell.host().drop_files("crm", {});
  EXPECT_EQ(with_prefix(shell.operations_since_mark(), "webview.eval"), std::vector<std::string>{});
}

TEST(DropBridge, DroppedFilesAreReadInOrderWithinTheLimitsWhileFresh) {
  Shell shell(open_shell());
  TempFolder folder;
  auto& clock = *shell.host().fake_clock();
  std::filesystem::path png = folder.write("Ekran.PNG", 3, '\x01');
  std::filesystem::path exact = folder.write("tam.bin", dropfiles::kMaxDroppedFileBytes);
  std::filesystem::path big = folder.write("büyük.zip", dropfiles::kMaxDroppedFileBytes + 1);
  std::filesystem::path old = folder.write("eski.txt", 1);
  shell.host().drop_files("crm", {old});  // 1
  clock.advance(std::chrono::milliseconds(100));
  shell.host().drop_files("crm", {png});             // 2
  clock.advance(std::chrono::milliseconds(59'900));  // the first drop is 60 s old now, the second 59.9 s
  shell.host().drop_files("crm", {big, folder.path, folder.path / "yok.txt"});  // 3

  EXPECT_EQ(shell.call("crm", "dropped_files", {{"drop", 1}}).value, Json::array());
  Answer answer = shell.call("crm", "dropped_files", {{"drop", 2}});
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value.size(), 1u);
  EXPECT_EQ(answer.value[0].dump(), R"({"name":"Ekran.PNG","mime":"image/png","data":"AQEB"})");
  EXPECT_EQ(shell.call("crm", "dropped_files", {{"drop", 3}}).value, Json::array());
  auto warned = shell.log_lines_with("bırakılan dosya okunamadı");
  ASSERT_EQ(warned.size(), 3u);
  EXPECT_NE(warned[0].find("error=dosya çok büyük (25 MB, sınır 25 MB)"), std::string::npos) << warned[0];
  EXPECT_NE(warned[1].find("error=dosya değil"), std::string::npos) << warned[1];
  EXPECT_NE(warned[2].find("yok.txt"), std::string::npos) << warned[2];

  // A file of exactly the limit is read (directly: the bridge's answer wait is no place for 25 MiB).
  Json exact_read = dropfiles::read_dropped_files({exact});
  ASSERT_EQ(exact_read.size(), 1u);
  EXPECT_EQ(exact_read[0]["name"], "tam.bin");
  EXPECT_EQ(exact_read[0]["data"].get<std::string>().size(), 34'952'536u);
}

TEST(DropBridge, ANewDropFindsRoomAndAPoisonedListIsLeftAlone) {
  Shell shell(open_shell());
  TempFolder folder;
  std::filesystem::path png = folder.write("a.png", 1);
  auto waiting = [&shell] {
    std::vector<uint32_t> drops;
    for (const PendingDrop& entry : shell.state().pending_drops.lock()->files) drops.push_back(entry.drop);
    return drops;
  };
  // However many files a drop holds, only so many wait.
  std::vector<std::filesystem::path> many(dropfiles::kMaxPendingDrops + 6, png);
  shell.host().drop_files("crm", many);  // 1
  EXPECT_EQ(waiting(), std::vector<uint32_t>(dropfiles::kMaxPendingDrops, 1));
  ASSERT_EQ(shell.log_lines_with("bırakılan dosyaların fazlası alınmadı").size(), 1u);
  EXPECT_NE(shell.log_lines_with("bırakılan dosyaların fazlası alınmadı")[0].find("left_out=6"),
            std::string::npos);
  // The drops waiting longest give way, whole, to a new one: the pages never asked for them.
  shell.host().drop_files("chat", {png, png});  // 2: the 64 of drop 1 go
  shell.host().drop_files("crm",
                          std::vector<std::filesystem::path>(dropfiles::kMaxPendingDrops - 3, png));  // 3
  std::vector<uint32_t> expected{2, 2};
  expected.resize(dropfiles::kMaxPendingDrops - 1, 3);
  EXPECT_EQ(waiting(), expected);
  shell.host().drop_files("crm", {png, png});  // 4: drop 2 goes
  expected.erase(expected.begin(), expected.begin() + 2);
  expected.insert(expected.end(), {4, 4});
  EXPECT_EQ(waiting(), expected);
  shell.state().pending_drops.lock()->files.clear();

  // A poisoned list is left alone: it gives nothing and records nothing (nor tells the page of a drop).
  shell.state().pending_drops.lock()->files.push_back(
      PendingDrop{png, shell.host().fake_clock()->now(), "crm", 9});
  poison(shell.state().pending_drops);
  EXPECT_EQ(shell.call("crm", "dropped_files", {{"drop", 9}}).value, Json::array());
  shell.mark();
  shell.host().drop_files("crm", {png});
  EXPECT_EQ(with_prefix(shell.operations_since_mark(), "webview.eval"), std::vector<std::string>{});
}

TEST(DropBridge, OneAnswerCarriesAtMostAHundredMebibytesOfFiles) {
  Shell shell(open_shell());
  TempFolder folder;
  constexpr std::size_t kMiB = 1'048'576;
  // 95 MiB in the first four; the fifth would take the total past the limit, the sixth still fits.
  std::vector<std::filesystem::path> paths = {
      folder.write("a.pdf", 20 * kMiB), folder.write("b.pdf", 25 * kMiB), folder.write("c.pdf", 25 * kMiB),
      folder.write("d.pdf", 25 * kMiB), folder.write("e.pdf", 10 * kMiB), folder.write("f.pdf", 5 * kMiB)};
  Json files = dropfiles::read_dropped_files(paths);
  std::vector<std::string> names;
  for (const Json& file : files) names.push_back(file["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "f.pdf"}));
  auto warned = shell.log_lines_with("bırakılan dosya okunamadı");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("e.pdf"), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find("error=bırakılan dosyalar birlikte 100 MB sınırını aşıyor"), std::string::npos)
      << warned[0];
}

TEST(DropBridge, TheClipboardImageGoesToPagesOfTheCrmOriginOnly) {
  ShellOptions options;
  options.tabs = {tabs::Kind::Chat, tabs::Kind::Main};
  Shell shell(options);
  const std::string png("\x89PNG\r\n\x1a\n\x01\x02", 10);
  shell.host().fake_clipboard()->set_png(png);
  for (const char* caller : {"crm", "chat"}) {
    Answer image = shell.call(caller, "clipboard_image");
    ASSERT_TRUE(image.ok) << image.error();
    EXPECT_EQ(image.value, "iVBORw0KGgoBAg==");
  }
  EXPECT_EQ(shell.host().fake_clipboard()->reads(), 2);
  // The bar's own page is told there is none, and the clipboard is not read for it.
  Answer bar = shell.call("bar", "clipboard_image");
  ASSERT_TRUE(bar.ok) << bar.error();
  EXPECT_TRUE(bar.value.is_null());
  EXPECT_EQ(shell.host().fake_clipboard()->reads(), 2);
  // Past the limit there is no image either.
  auto& clipboard = *shell.host().fake_clipboard();
  clipboard.set_png(png + std::string(dropfiles::kMaxClipboardImageBytes, '\0'));
  EXPECT_TRUE(shell.call("crm", "clipboard_image").value.is_null());

  // A page that keeps asking while two reads are still out is told there is none, unread; once they are
  // answered it may ask again.
  clipboard.set_png(png);
  clipboard.hold();
  auto first = shell.start_call("crm", "clipboard_image", Json::object());
  auto second = shell.start_call("crm", "clipboard_image", Json::object());
  shell.host().wait_idle();
  int reads = clipboard.reads();
  Answer third = shell.call("crm", "clipboard_image");
  EXPECT_TRUE(third.ok && third.value.is_null());
  EXPECT_EQ(clipboard.reads(), reads);
  clipboard.let_go();
  EXPECT_EQ(shell.wait(first).value, "iVBORw0KGgoBAg==");
  EXPECT_EQ(shell.wait(second).value, "iVBORw0KGgoBAg==");
  EXPECT_EQ(shell.call("crm", "clipboard_image").value, "iVBORw0KGgoBAg==");
}

TEST(DropBridge, ContentTypes) {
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
