// gtk/autostart.cpp: reading, writing and removing the XDG autostart entry with GLib's key files.
#include "platform/gtk/autostart.h"

#include <glib.h>

#include <system_error>

#include "platform/gtk/owned.h"
#include "platform/posix/desktop_exec.h"

namespace kelvo::platform::gtk {

namespace {

// Every key is read and written in this one group; other groups in a loaded entry are kept as they
// are and never looked at.
constexpr const char* kGroup = "Desktop Entry";
// Only an explicit false here switches the entry off; a missing or unparsable value counts as on
// (value_or(true) in is_enabled).
constexpr const char* kGnomeEnabled = "X-GNOME-Autostart-enabled";
// With an empty dir_, each of is_enabled, enable and disable fails with this text before touching
// the disk.
constexpr const char* kNoFolderText = "no per-user config folder (neither XDG_CONFIG_HOME nor HOME is set)";

// Owns one GKeyFile, unref'd when the KeyFile goes; both readers look only in kGroup.
struct KeyFile {
  Owned<GKeyFile, g_key_file_unref> owned{g_key_file_new()};
  GKeyFile* get() const { return owned.get(); }
  std::optional<std::string> string(const char* key) const {
    g_autofree gchar* value = g_key_file_get_string(get(), kGroup, key, nullptr);
    if (!value) return std::nullopt;
    return std::string(value);
  }
  // The boolean value, nothing when it is missing or not a boolean.
  std::optional<bool> boolean(const char* key) const {
    // GLib sets the error both for a missing key and for a value it cannot parse as a boolean, so
    // both give nothing.
    g_autoptr(GError) error = nullptr;
    gboolean value = g_key_file_get_boolean(get(), kGroup, key, &error);
    if (error) return std::nullopt;
    return value != FALSE;
  }
};

class XdgAutostart final : public AutostartSwitch {
 public:
  // The constructor does no file work; with an empty dir the entry path is empty too, otherwise an
  // identifier "app" gives dir/app.desktop.
  XdgAutostart(Files& files, std::filesystem::path dir, std::string executable, AutostartSettings settings)
      : files_(files),
        dir_(std::move(dir)),
        entry_(dir_.empty() ? std::filesystem::path() : dir_ / (settings.identifier + ".desktop")),
        executable_(std::move(executable)),
        settings_(std::move(settings)) {}

  std::string_view name() const override { return "autostart"; }
  Status initialize(Host&) override { return Status::success(); }

  // Absence is not an error: a missing file or unparsable text reads as off, while a failed
  // existence check or read is a failure.
  Result<bool> is_enabled() override {
    if (dir_.empty()) return Result<bool>::failure(kNoFolderText);
    std::error_code code;
    if (!std::filesystem::exists(entry_, code)) {
      if (code) return Result<bool>::failure(code.message());
      return false;
    }
    Result<std::string> text = files_.read(entry_, kMaxSettingsFileBytes);
    if (!text) return Result<bool>::failure(text.error());
    KeyFile key_file;
    if (!g_key_file_load_from_data(key_file.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr))
      return false;  // not an entry the desktop would start
    std::optional<std::string> exec = key_file.string("Exec");
    if (!exec) return false;
    std::optional<std::vector<std::string>> arguments = posix::split_exec_value(*exec);
    // The first Exec word must equal executable_ exactly, so an entry starting another copy of the
    // program reads as off.
    if (!arguments || arguments->empty() || arguments->front() != executable_) return false;
    if (key_file.boolean("Hidden").value_or(false)) return false;
    if (!key_file.boolean(kGnomeEnabled).value_or(true)) return false;
    return true;
  }

  // Rewrites the whole entry: Type, Exec, Terminal and the switches are forced, while Name and
  // Icon are set only when the entry lacks them.
  Status enable() override {
    if (dir_.empty()) return Status::failure(kNoFolderText);
    if (executable_.empty()) return Status::failure("the running executable's path is unknown");
    KeyFile key_file;
    // An entry that is there keeps what else it holds (comments, translations, the user's keys).
    // One larger than a settings file is not read: a fresh entry takes its place.
    if (Result<std::string> text = files_.read(entry_, kMaxSettingsFileBytes); text) {
      (void)g_key_file_load_from_data(
          key_file.get(), text->data(), text->size(),
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr);
    }
    g_key_file_set_string(key_file.get(), kGroup, "Type", "Application");
    if (!key_file.string("Name"))
      g_key_file_set_string(key_file.get(), kGroup, "Name", settings_.app_name.c_str());
    g_key_file_set_string(key_file.get(), kGroup, "Exec", exec_value().c_str());
    if (!key_file.string("Icon"))
      g_key_file_set_string(key_file.get(), kGroup, "Icon", settings_.identifier.c_str());
    g_key_file_set_boolean(key_file.get(), kGroup, "Terminal", FALSE);
    (void)g_key_file_remove_key(key_file.get(), kGroup, "Hidden", nullptr);
    g_key_file_set_boolean(key_file.get(), kGroup, kGnomeEnabled, TRUE);
    gsize length = 0;
    g_autofree gchar* data = g_key_file_to_data(key_file.get(), &length, nullptr);
    std::string text(data ? data : "", data ? length : 0);
    // Folders are made only once the text is ready; a failure there returns before the entry is
    // replaced.
    if (Status made = files_.create_dirs(dir_); !made) return made;
    return files_.replace(entry_, text);
  }

  // std::filesystem::remove returns false without an error code when there is no file, so
  // disabling an absent entry fails with the no-such-file message.
  Status disable() override {
    if (dir_.empty()) return Status::failure(kNoFolderText);
    std::error_code code;
    if (!std::filesystem::remove(entry_, code)) {
      if (code) return Status::failure(code.message());
      return Status::failure(std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
    return Status::success();
  }

 private:
  // The quoted executable, then each argument quoted only when it needs it.
  std::string exec_value() const {
    // With launch args {"--hidden", "a b"} this gives the quoted executable, then " --hidden",
    // then the quoted "a b"; an empty argument is always quoted.
    std::string value = posix::quote_exec_argument(executable_);
    for (const std::string& argument : settings_.launch_args) {
      const bool plain =
          !argument.empty() && argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos;
      value += " " + (plain ? argument : posix::quote_exec_argument(argument));
    }
    return value;
  }

  Files& files_;
  std::filesystem::path dir_;
  std::filesystem::path entry_;
  std::string executable_;
  AutostartSettings settings_;
};

}  // namespace

std::unique_ptr<AutostartSwitch> make_xdg_autostart(Files& files, std::filesystem::path autostart_dir,
                                                    std::string executable, AutostartSettings settings) {
  return std::make_unique<XdgAutostart>(files, std::move(autostart_dir), std::move(executable),
                                        std::move(settings));
}

// Follows the /proc/self/exe link, so it yields nothing where that link cannot be read; invalid
// UTF-8 bytes are replaced, not dropped.
std::optional<std::string> running_executable() {
  std::error_code code;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) return std::nullopt;
  g_autofree gchar* valid = g_utf8_make_valid(path.c_str(), -1);
  return std::string(valid);
}

}  // namespace kelvo::platform::gtk
