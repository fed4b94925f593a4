// bridge_message.h: the text a page posts to the command bridge, read into a call with bounds on its size
// and depth.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge.h"

namespace kelvo::platform {

// The largest message read and the deepest nesting of its arrays and objects. No call a page makes
// carries more than a few kilobytes (pasted images and dropped files go the other way, in answers): a
// message is read, parsed and copied on the UI thread, and one of 32 MiB held it for seconds and took a
// gigabyte and more while it was parsed.
inline constexpr std::size_t kMaxBridgeMessageBytes = 1024u * 1024;
inline constexpr std::size_t kMaxBridgeMessageDepth = 64;

inline constexpr std::string_view kMalformedBridgeMessage = "malformed bridge message";
inline constexpr std::string_view kBridgeMessageTooLarge = "bridge message refused: larger than 1 MiB";
inline constexpr std::string_view kBridgeMessageTooDeep =
    "bridge message refused: nested deeper than 64 levels";

// The call a message carries: {"key":..., "command":..., "href":..., "args":...}. The command, key, args,
// args_text and document_url of the request are filled in; the caller adds the webview, window and page.
// A message that cannot be read leaves message_error set (one of the three texts above) and the command
// and args empty; its key is then taken from the start of the text, where the bridge script writes it,
// without reading the rest. A lone UTF-16 surrogate escape in a string reads as U+FFFD.
InvokeRequest read_bridge_message(std::string_view text);

// A message laid out as the bridge script writes it ({"key":...,"command":...,"href":...,"args":...}, no
// white space) is read by its head alone: key, command and document address, with the arguments' text
// kept unread in args_text and args_unread set. Any other text is read whole, as read_bridge_message.
InvokeRequest read_bridge_message_head(std::string_view text);

// Reads the arguments of a call read by its head alone, with the bounds of a whole message: args (and
// args_text, lone surrogates replaced) as read_bridge_message gives them, or message_error. A call read
// whole is left as it is.
void read_unread_args(InvokeRequest& request);

// The key at the start of a message as the bridge script writes it ({"key":"...), read from that start
// alone; empty when the text does not start that way.
std::string bridge_message_key(std::string_view start);

// Whether the start of a message carries the run's key (non-empty) as the bridge script writes it, compared
// in constant time. A frame of any origin can post to the bridge, messages of any size as often as it
// likes, but only the bridge script has the key: a message without it is dropped before it is read.
bool bridge_message_has_key(std::string_view start, std::string_view run_key);

// The text of the member "args" of a bridge message (a JSON object text that has already parsed), exactly
// as the page wrote it; nothing when the message has none. A member given twice gives the last, as parsing
// does.
std::optional<std::string> bridge_args_text(std::string_view message);

}  // namespace kelvo::platform
