// appconfig_data.h: the constant tables that the build generates from the data files in appconfig/.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvo::appconfig::data {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view publisher;
  std::string_view description;
  std::string_view package_name;
};

struct Directive {
  std::string_view name;
  std::string_view sources;
};

// One permission: allows or denies exactly one command of its manifest.
struct PermissionRow {
  std::string_view identifier;
  std::string_view command;
  bool allow;
};

struct ManifestRow {
  std::string_view key;
  std::string_view host_component;  // "window" for "core:window"; empty for the others
  std::span<const std::string_view> commands;
  std::span<const PermissionRow> permissions;  // ordered by identifier
  bool has_default_set;
  std::span<const std::string_view> default_set;
};

struct GroupRow {
  std::string_view name;
  std::span<const std::string_view> webview_patterns;
  bool remote;
};

// One grant of the access table before its remote patterns are filled in: a remote group's row
// becomes one grant per remote URL pattern.
struct GrantRow {
  std::string_view command;
  std::size_t group;
};

struct Tables {
  Identity identity;
  std::span<const Directive> policy;
  std::string_view frontend_dist;
  std::span<const std::string_view> bundle_icons;
  std::string_view update_endpoint_scheme;
  std::string_view update_endpoint_path;
  std::string_view install_mode;
  std::span<const ManifestRow> manifests;
  std::span<const GroupRow> groups;
  // Patterns with "{public_crm_host}" and "{test_crm_host}" in place of the deployment's CRM hosts.
  std::span<const std::string_view> remote_url_patterns;
  std::span<const GrantRow> grants;
  std::span<const uint8_t> default_icon;  // 1,024 bytes, or empty when the icon file was missing
};

const Tables& tables();

}  // namespace kelvo::appconfig::data
