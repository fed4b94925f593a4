// appconfig_gen: turns the configuration data in appconfig/ into the constant tables of the program.
//
// appconfig_gen --data <appconfig dir> --version <project version> [--default-icon <file>] --output
// <file.cpp>
//
// Checks the data as it goes (names, references, default sets) and fails with a clear message.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Json read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string());
  try {
    return Json::parse(in);
  } catch (const std::exception& e) {
    throw Failure(path.string() + ": " + e.what());
  }
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A C++ string literal; octal escapes for everything outside printable ASCII.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string text_field(const Json& object, const char* key, const std::string& where) {
  if (!object.contains(key) || !object[key].is_string())
    throw Failure(where + ": \"" + key + "\" must be a string");
  return object[key].get<std::string>();
}

std::vector<std::string> text_list(const Json& value, const std::string& where) {
  if (!value.is_array()) throw Failure(where + " must be an array of strings");
  std::vector<std::string> out;
  for (const Json& item : value) {
    if (!item.is_string()) throw Failure(where + " must be an array of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

bool is_command_name(const std::string& name) {
  if (name.empty() || name.front() == '_' || name.back() == '_') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::string permission_text(const std::string& command) {
  std::string out = command;
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

struct Manifest {
  std::string key;
  std::string host_component;
  std::vector<std::string> commands;
  bool has_default_set = false;
  std::vector<std::string> default_set;
};

std::string string_array(std::ostream& out, const std::string& name, const std::vector<std::string>& items) {
  if (items.empty()) return "{}";
  out << "constexpr std::string_view " << name << "[] = {";
  for (const std::string& item : items) out << "\n    " << literal(item) << ",";
  out << "\n};\n";
  return name;
}

void generate(const fs::path& data_dir, const std::string& project_version, const fs::path* icon_path,
              std::ostream& out) {
  const Json identity = read_json(data_dir / "identity.json");
  const Json security = read_json(data_dir / "security.json");
  const Json updater = read_json(data_dir / "updater.json");
  const Json manifests_json = read_json(data_dir / "manifests.json");
  const Json access = read_json(data_dir / "access.json");

  // Identity.
  const std::string version = text_field(identity, "version", "identity.json");
  if (version != project_version)
    throw Failure("identity.json: version " + version + " differs from the project version " +
                  project_version);

  // Manifests.
  std::vector<Manifest> manifests;
  std::map<std::string, std::size_t> manifest_index;
  for (const Json& m : manifests_json.at("manifests")) {
    Manifest manifest;
    manifest.key = text_field(m, "key", "manifests.json");
    const std::string where = "manifests.json: " + manifest.key;
    if (m.contains("host_component")) manifest.host_component = text_field(m, "host_component", where);
    manifest.commands = text_list(m.at("commands"), where + " commands");
    std::set<std::string> seen;
    for (const std::string& c : manifest.commands) {
      if (!is_command_name(c)) throw Failure(where + ": bad command name \"" + c + "\"");
      if (!seen.insert(c).second) throw Failure(where + ": command \"" + c + "\" listed twice");
    }
    if (!m.at("default_set").is_null()) {
      manifest.has_default_set = true;
      manifest.default_set = text_list(m.at("default_set"), where + " default_set");
    }
    if (!manifests.empty() && manifests.back().key >= manifest.key)
      throw Failure("manifests.json: manifests must be listed in the order of their keys (" + manifest.key +
                    ")");
    manifest_index[manifest.key] = manifests.size();
    manifests.push_back(std::move(manifest));
  }
  // Default sets name permissions of their own manifest, or other manifests' sets as "<key>:default".
  for (const Manifest& m : manifests) {
    for (const std::string& entry : m.default_set) {
      const bool is_allow = entry.rfind("allow-", 0) == 0;
      const bool is_deny = entry.rfind("deny-", 0) == 0;
      if (is_allow || is_deny) {
        const std::string rest = entry.substr(is_allow ? 6 : 5);
        const bool found = std::any_of(m.commands.begin(), m.commands.end(),
                                       [&](const std::string& c) { return permission_text(c) == rest; });
        if (!found)
          throw Failure("manifests.json: " + m.key + ": default set names unknown permission " + entry);
      } else {
        const std::string suffix = ":default";
        if (entry.size() <= suffix.size() ||
            entry.compare(entry.size() - suffix.size(), suffix.size(), suffix))
          throw Failure("manifests.json: " + m.key + ": bad default set entry " + entry);
        const std::string key = entry.substr(0, entry.size() - suffix.size());
        auto it = manifest_index.find(key);
        if (it == manifest_index.end() || !manifests[it->second].has_default_set)
          throw Failure("manifests.json: " + m.key + ": default set names unknown set " + entry);
      }
    }
  }

  // Host commands by full name ("window.start_drag").
  std::set<std::string> host_commands;
  for (const Manifest& m : manifests)
    if (!m.host_component.empty())
      for (const std::string& c : m.commands) host_commands.insert(m.host_component + "." + c);

  // Access groups.
  struct Group {
    std::string name;
    std::vector<std::string> webviews;
    bool remote;
  };
  std::vector<Group> groups;
  std::map<std::string, std::size_t> group_index;
  for (const Json& g : access.at("groups")) {
    Group group;
    group.name = text_field(g, "name", "access.json group");
    group.webviews = text_list(g.at("webviews"), "access.json: " + group.name + " webviews");
    const std::string context = text_field(g, "context", "access.json: " + group.name);
    if (context != "local" && context != "remote")
      throw Failure("access.json: " + group.name + ": context must be \"local\" or \"remote\"");
    group.remote = context == "remote";
    group_index[group.name] = groups.size();
    groups.push_back(std::move(group));
  }
  const std::vector<std::string> remote_patterns =
      text_list(access.at("remote_url_patterns"), "access.json remote_url_patterns");
  for (const std::string& p : remote_patterns)
    if (p.rfind("https://{public_crm_host}", 0) != 0 && p.rfind("https://{test_crm_host}", 0) != 0)
      throw Failure("access.json: remote pattern " + p + " must start with a built-in CRM host");

  auto group_of = [&](const std::string& name, const std::string& where) {
    auto it = group_index.find(name);
    if (it == group_index.end()) throw Failure("access.json: " + where + ": unknown group " + name);
    return it->second;
  };

  // Grants: the program's commands, then the host's commands from the default sets.
  std::vector<std::pair<std::string, std::size_t>> grants;
  const Manifest& app = manifests.at(manifest_index.at("__app-acl__"));
  for (const auto& [command, list] : access.at("program_commands").items()) {
    if (std::find(app.commands.begin(), app.commands.end(), command) == app.commands.end())
      throw Failure("access.json: program command " + command + " is not in __app-acl__");
    for (const std::string& g : text_list(list, "access.json: " + command))
      grants.emplace_back(command, group_of(g, command));
  }
  const Json& host = access.at("host_commands");
  const std::size_t host_group =
      group_of(text_field(host, "group", "access.json host_commands"), "host_commands");
  const std::string root = text_field(host, "from_default_set", "access.json host_commands");
  if (!manifest_index.count(root)) throw Failure("access.json: unknown manifest " + root);
  for (const std::string& set_ref : manifests[manifest_index.at(root)].default_set) {
    const Manifest& m = manifests[manifest_index.at(set_ref.substr(0, set_ref.size() - 8))];
    if (m.host_component.empty()) throw Failure("access.json: " + m.key + " is not a host manifest");
    for (const std::string& permission : m.default_set) {
      if (permission.rfind("allow-", 0) != 0) continue;
      for (const std::string& c : m.commands)
        if (permission_text(c) == permission.substr(6))
          grants.emplace_back(m.host_component + "." + c, host_group);
    }
  }
  for (const std::string& extra : text_list(host.at("extra_grants"), "access.json extra_grants")) {
    if (!host_commands.count(extra))
      throw Failure("access.json: extra grant names unknown host command " + extra);
    grants.emplace_back(extra, host_group);
  }

  // The default icon.
  std::string icon;
  if (icon_path) {
    icon = read_bytes(*icon_path);
    if (icon.size() != 16 * 16 * 4)
      throw Failure(icon_path->string() + ": the default icon must be 1024 bytes (16x16 RGBA), found " +
                    std::to_string(icon.size()));
  }

  // Output.
  out << "// Generated by appconfig_gen from appconfig/*.json. Do not edit.\n"
      << "#include \"appconfig/appconfig_data.h\"\n\n"
      << "namespace kelvo::appconfig::data {\nnamespace {\n\n";
  const std::string icons =
      string_array(out, "kBundleIcons", text_list(identity.at("bundle_icons"), "identity.json bundle_icons"));
  out << "constexpr Directive kPolicy[] = {\n";
  for (const auto& [name, sources] : security.at("content_security_policy").items())
    out << "    {" << literal(name) << ", " << literal(sources.get<std::string>()) << "},\n";
  out << "};\n\n";

  for (std::size_t i = 0; i < manifests.size(); ++i) {
    const Manifest& m = manifests[i];
    const std::string prefix = "kManifest" + std::to_string(i);
    std::vector<std::pair<std::string, std::pair<std::string, bool>>> permissions;
    for (const std::string& c : m.commands) {
      permissions.push_back({"allow-" + permission_text(c), {c, true}});
      permissions.push_back({"deny-" + permission_text(c), {c, false}});
    }
    std::sort(permissions.begin(), permissions.end());
    const std::string commands = string_array(out, prefix + "Commands", m.commands);
    std::string perms = "{}";
    if (!permissions.empty()) {
      perms = prefix + "Permissions";
      out << "constexpr PermissionRow " << perms << "[] = {\n";
      for (const auto& [id, row] : permissions)
        out << "    {" << literal(id) << ", " << literal(row.first) << ", " << (row.second ? "true" : "false")
            << "},\n";
      out << "};\n";
    }
    const std::string defaults = string_array(out, prefix + "Default", m.default_set);
    out << "\n";
    out << "constexpr ManifestRow " << prefix << " = {" << literal(m.key) << ", " << literal(m.host_component)
        << ", " << commands << ", " << perms << ", " << (m.has_default_set ? "true" : "false") << ", "
        << defaults << "};\n\n";
  }
  out << "constexpr ManifestRow kManifests[] = {";
  for (std::size_t i = 0; i < manifests.size(); ++i) out << "kManifest" << i << ", ";
  out << "};\n\n";

  for (std::size_t i = 0; i < groups.size(); ++i)
    string_array(out, "kGroup" + std::to_string(i), groups[i].webviews);
  out << "constexpr GroupRow kGroups[] = {\n";
  for (std::size_t i = 0; i < groups.size(); ++i)
    out << "    {" << literal(groups[i].name) << ", kGroup" << i << ", "
        << (groups[i].remote ? "true" : "false") << "},\n";
  out << "};\n\n";
  const std::string patterns = string_array(out, "kRemotePatterns", remote_patterns);
  out << "constexpr GrantRow kGrants[] = {\n";
  for (const auto& [command, group] : grants) out << "    {" << literal(command) << ", " << group << "},\n";
  out << "};\n\n";

  std::string icon_span = "{}";
  if (!icon.empty()) {
    icon_span = "kDefaultIcon";
    out << "constexpr uint8_t kDefaultIcon[] = {";
    for (std::size_t i = 0; i < icon.size(); ++i)
      out << (i % 16 ? " " : "\n    ") << static_cast<unsigned>(static_cast<unsigned char>(icon[i])) << ",";
    out << "\n};\n\n";
  }

  const Json& windows = updater.at("windows");
  out << "constexpr Tables kTables = {\n"
      << "    {" << literal(text_field(identity, "product_name", "identity.json")) << ", " << literal(version)
      << ", " << literal(text_field(identity, "identifier", "identity.json")) << ", "
      << literal(text_field(identity, "publisher", "identity.json")) << ", "
      << literal(text_field(identity, "description", "identity.json")) << ", "
      << literal(text_field(identity, "package_name", "identity.json")) << "},\n"
      << "    kPolicy,\n"
      << "    " << literal(text_field(identity, "frontend_dist", "identity.json")) << ",\n"
      << "    " << icons << ",\n"
      << "    " << literal(text_field(updater, "endpoint_scheme", "updater.json")) << ",\n"
      << "    " << literal(text_field(updater, "endpoint_path", "updater.json")) << ",\n"
      << "    " << literal(text_field(windows, "installMode", "updater.json windows")) << ",\n"
      << "    kManifests,\n    kGroups,\n    " << patterns << ",\n    kGrants,\n    " << icon_span
      << ",\n};\n\n"
      << "}  // namespace\n\nconst Tables& tables() { return kTables; }\n\n}  // namespace "
         "kelvo::appconfig::data\n";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data_dir, output, icon;
  std::string version;
  bool have_icon = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--data")
      data_dir = argv[i + 1];
    else if (flag == "--output")
      output = argv[i + 1];
    else if (flag == "--version")
      version = argv[i + 1];
    else if (flag == "--default-icon")
      icon = argv[i + 1], have_icon = true;
    else {
      std::cerr << "appconfig_gen: unknown option " << flag << "\n";
      return 2;
    }
  }
  if (data_dir.empty() || output.empty() || version.empty()) {
    std::cerr << "usage: appconfig_gen --data <dir> --version <x.y.z> [--default-icon <file>] --output "
                 "<file.cpp>\n";
    return 2;
  }
  if (have_icon && !fs::exists(icon)) {
    std::cerr
        << "appconfig_gen: warning: " << icon.string()
        << " does not exist yet; this build has no default icon (its test fails until the file is there)\n";
    have_icon = false;
  }
  try {
    std::ostringstream text;
    generate(data_dir, version, have_icon ? &icon : nullptr, text);
    const fs::path temp = output.string() + ".tmp";
    {
      std::ofstream file(temp, std::ios::binary);
      file << text.str();
      if (!file) throw Failure("cannot write " + temp.string());
    }
    fs::rename(temp, output);
  } catch (const std::exception& e) {
    std::cerr << "appconfig_gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
