// desktop_exec.h: the Exec value of a desktop entry: one argument quoted for it, and a value split back
// into its arguments.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform::posix {

// The argument in double quotes, with ", `, $ and \ escaped by a backslash and % doubled, so that the
// desktop reads it back as exactly one argument (before the key file's own escaping of the value).
std::string quote_exec_argument(std::string_view argument);
// The arguments of an Exec value (after the key file's unescaping): quoted and plain arguments separated
// by blanks, %% read as %. Nothing for a value the rules do not allow (an open quote, a lone backslash).
std::optional<std::vector<std::string>> split_exec_value(std::string_view value);

}  // namespace kelvo::platform::posix
