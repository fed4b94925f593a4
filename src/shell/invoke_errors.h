// invoke_errors.h: the command bridge's standard error texts, shared by the dispatcher and by the theme's
// decoder of "report_page_state".
#pragma once
#include <string>
#include <string_view>

#include "foundation/json.h"

namespace kelvo::invoke_errors {

// "invalid args `<key>` for command `<command>`: <the JSON reader's complaint>"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view complaint);
// The complaint for a required key that is absent.
std::string missing_key_complaint(std::string_view key);
// A command that needs the application state before it was registered.
std::string unregistered_state_text(std::string_view command);
// A command whose body is not part of this build yet.
std::string not_available_text(std::string_view command);

// How a JSON value is named in a complaint ("integer `5`", "string \"a\"", "map", ...).
std::string describe_json_value(const Json& value);
// The JSON reader's complaints: "invalid type: <value>, expected <what>" for a value of another type,
// "invalid value: <value>, expected <what>" for a number out of range.
std::string type_complaint(const Json& value, std::string_view expected);
std::string value_complaint(const Json& value, std::string_view expected);

}  // namespace kelvo::invoke_errors
