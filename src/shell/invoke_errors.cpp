// invoke_errors.cpp: the command bridge's standard error texts.
#include "shell/invoke_errors.h"

namespace kelvo::invoke_errors {

// The key comes before the command. For example, ("open", "id", "missing required key id") gives
// "invalid args `id` for command `open`: missing required key id".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view complaint) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(complaint);
}

std::string missing_key_complaint(std::string_view key) {
  return "missing required key " + std::string(key);
}

std::string unregistered_state_text(std::string_view command) {
  return "command `" + std::string(command) + "` needs the application state, which is not registered yet";
}

std::string not_available_text(std::string_view command) {
  return "command " + std::string(command) + " is not available in this build";
}

// Numbers are shown in backticks. Strings go through to_json_text, so they keep their JSON quotes
// and escapes: the value "a" is named `string "a"`.
std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    // Signed and unsigned integers are named alike, so 5 reads "integer `5`" whichever way it was
    // stored.
    case Json::value_t::number_unsigned:
      return "integer `" + to_json_text(v) + "`";
    case Json::value_t::number_float:
      return "floating point `" + to_json_text(v) + "`";
    case Json::value_t::string:
      return "string " + to_json_text(v);
    case Json::value_t::array:
      return "sequence";
    // Every remaining type, objects included, is named "map".
    default:
      return "map";
  }
}

// For example, Json("5") with the expected text "u32" gives: invalid type: string "5", expected
// u32.
std::string type_complaint(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

std::string value_complaint(const Json& v, std::string_view expected) {
  return "invalid value: " + describe_json_value(v) + ", expected " + std::string(expected);
}

}  // namespace kelvo::invoke_errors
