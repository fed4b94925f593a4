// handover.h: the message a second start of the program hands to the running instance: its current
// folder and its command line as one tagged text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/activation.h"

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

// A start's activation tokens travel as the last arguments of its command line,
// "--activation-token=<token>" and then "--startup-id=<id>", each only when the start has one that
// is_activation_token admits; an instance that knows nothing of them takes them for arguments it ignores.
std::vector<std::string> with_activation_arguments(std::vector<std::string> args,
                                                   const ActivationToken& token);
// Removes those last arguments from a received command line and gives their tokens; one that
// is_activation_token refuses is removed and not given.
ActivationToken take_activation_arguments(std::vector<std::string>& args);

}  // namespace kelvo::platform
