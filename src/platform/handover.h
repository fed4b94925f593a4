// handover.h: the message a second start of the program hands to the running instance: its current
// folder and its command line as one tagged text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

// The tag of a hand-over message; a message with any other tag is answered and ignored.
inline constexpr uint32_t kHandoverTag = 1542;
// The most a receiver reads of one message, whatever length the sender states.
inline constexpr std::size_t kHandoverMaxBytes = 64 * 1024;

// The message: the folder, "|", the arguments (program path first) joined with "|", then one NUL.
// A missing folder, and a folder or argument that is not valid UTF-8, is written as empty text.
// Nothing is quoted: an argument holding "|" arrives as several.
std::string handover_text(const std::optional<std::string>& cwd, const std::vector<std::string>& args);

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
};
// Reads a received message up to its first NUL, decodes it with invalid UTF-8 replaced by U+FFFD and
// splits it at every "|": the first piece is the folder, the others are the arguments (none without "|").
Handover read_handover(std::string_view message);

}  // namespace kelvo::platform
