// The desktop's credential store on a private session bus: with the secret service (gnome-keyring started
// for the test) and without one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/gtk/credentials.h"

namespace kelvo {
namespace {

// A session bus of our own, optionally with gnome-keyring on it; both end with the object.
class PrivateBus {
 public:
  explicit PrivateBus(bool with_keyring) {
    char pattern[] = "/tmp/kelvo-bus-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    auto address_file = dir_ / "address";
    bus_ = spawn({"/bin/sh", "-c",
                  "exec dbus-daemon --session --nofork --nopidfile --print-address=3 3>'" +
                      address_file.string() + "' 2>/dev/null"});
    std::string address;
    for (int i = 0; i < 500 && address.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(address_file);
      std::getline(in, address);
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (with_keyring) {
      keyring_ =
          spawn({"/bin/sh", "-c",
                 "printf kelvo-test | exec gnome-keyring-daemon --foreground --unlock --components=secrets "
                 ">/dev/null 2>&1"});
      // Ready once this daemon owns the service's name and has made the login collection. Only the bus
      // is asked until the name has an owner: a call to the name itself before that would make the bus
      // start another daemon from its service file, without the unlock and so without the collection,
      // and this one would then give up ("another secret service is running").
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      bool owned = false;
      while (std::chrono::steady_clock::now() < deadline) {
        if (!owned) {
          owned = std::system(
                      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
                      "grep -q 'boolean true'") == 0;
        } else if (std::system(
                       "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                       "/org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get "
                       "string:org.freedesktop.Secret.Collection string:Label >/dev/null 2>&1") == 0) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  ~PrivateBus() {
    for (pid_t pid : {keyring_, bus_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
    std::filesystem::remove_all(dir_);
  }

 private:
  static pid_t spawn(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  std::filesystem::path dir_;
  pid_t bus_ = -1, keyring_ = -1;
};

const platform::CredentialEntry kEntry{"com.marelbrook.kelvo.desktop", "crm.example.test",
                                       "Kelvo (crm.example.test)"};

TEST(DesktopCredentials, TheSecretServiceKeepsReplacesAndRemovesTheEntry) {
  PrivateBus bus(true);
  platform::gtk::SecretServiceStore store;
  EXPECT_FALSE(store.read(kEntry));
  ASSERT_TRUE(store.write(kEntry, R"({"token":"a","id":1})"));
  ASSERT_TRUE(store.write(kEntry, R"({"token":"b","id":2})"));
  auto read = store.read(kEntry);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, R"({"token":"b","id":2})");
  platform::CredentialEntry other = kEntry;
  other.user = "crm";
  EXPECT_FALSE(store.read(other));
  EXPECT_TRUE(store.remove(kEntry));
  EXPECT_FALSE(store.read(kEntry));
  EXPECT_FALSE(store.remove(kEntry));
}

TEST(DesktopCredentials, WithoutASecretServiceEveryOperationFailsWithItsText) {
  PrivateBus bus(false);
  platform::gtk::SecretServiceStore store;
  auto read = store.read(kEntry);
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().empty());
  auto written = store.write(kEntry, "{}");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
}

}  // namespace
}  // namespace kelvo
