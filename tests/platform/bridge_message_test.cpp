// bridge_message_test.cpp: a page's bridge message read into a call: its members, its bounds and the
// key of a message that cannot be read.
#include <gtest/gtest.h>

#include "platform/bridge_message.h"

namespace kelvo::platform {
namespace {

const std::string kKey(64, 'a');

std::string message(const std::string& args, const std::string& command = "c") {
  return R"({"key":")" + kKey + R"(","command":")" + command + R"(","href":"https://crm.test/p","args":)" +
         args + "}";
}

// The bridge hands the dispatcher the arguments exactly as the page wrote them, repeated keys included.
TEST(BridgeMessage, ArgsTextIsThePagesOwnText) {
  struct Row {
    const char* message;
    std::optional<std::string> args;
  };
  const Row rows[] = {
      {R"({"key":"k","command":"c","args":{"report":{"scheme":"dark","scheme":"light"}}})",
       R"({"report":{"scheme":"dark","scheme":"light"}})"},
      {" {\"args\" : { \"a\" : \"}\\\"]\" } ,\"key\":\"k\"}\n", R"({ "a" : "}\"]" })"},
      {R"({"key":"{\"args\":1}","args":[1,{"b":[2]}],"command":"c"})", R"([1,{"b":[2]}])"},
      {R"({"\u0061rgs":12.5e3,"key":"k"})", "12.5e3"},
      {R"({"args":null})", "null"},
      {R"({"args":1,"args":{"x":true}})", R"({"x":true})"},  // the last, as parsing keeps
      {"\xEF\xBB\xBF{\"args\":{}}", "{}"},
      {R"({"key":"k","command":"c"})", std::nullopt},
      {R"({"x":{"args":5}})", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(bridge_args_text(row.message), row.args);
  }
}

TEST(BridgeMessage, ReadsTheMembersOfACall) {
  InvokeRequest call = read_bridge_message(message(R"({"count":3})", "report_tab_unread"));
  EXPECT_FALSE(call.message_error);
  EXPECT_EQ(call.invoke_key, kKey);
  EXPECT_EQ(call.command, "report_tab_unread");
  EXPECT_EQ(call.document_url, "https://crm.test/p");
  EXPECT_EQ(call.args, Json::parse(R"({"count":3})"));
  EXPECT_EQ(call.args_text, R"({"count":3})");
  // Without args the call has an empty object; without href no document address.
  call = read_bridge_message(R"({"command":"c","key":"k"})");
  EXPECT_FALSE(call.message_error);
  EXPECT_EQ(call.args, Json::object());
  EXPECT_FALSE(call.document_url);
}

// A page title cut inside an emoji leaves a lone surrogate escape: it reads as U+FFFD, in the parsed
// arguments and in their text alike, and the call goes through.
TEST(BridgeMessage, LoneSurrogateEscapeReadsAsReplacementCharacter) {
  InvokeRequest call = read_bridge_message(message(R"({"report":{"title":"Ay \ud83d","url":"x"}})"));
  ASSERT_FALSE(call.message_error);
  EXPECT_EQ(call.args["report"]["title"], "Ay \xEF\xBF\xBD");
  EXPECT_EQ(call.args_text, R"({"report":{"title":"Ay \uFFFD","url":"x"}})");
}

// Too large, too deep or not a call: refused with a reason; the key is read from the start of the text
// (where the bridge script writes it) so that a message without the run's key stays unanswered.
TEST(BridgeMessage, UnreadableMessagesCarryTheirReasonAndTheirLeadingKey) {
  const std::string deep_args =
      std::string(kMaxBridgeMessageDepth, '[') + std::string(kMaxBridgeMessageDepth, ']');
  const std::string deepest_allowed =
      std::string(kMaxBridgeMessageDepth - 1, '[') + std::string(kMaxBridgeMessageDepth - 1, ']');
  std::string large = message("\"" + std::string(kMaxBridgeMessageBytes, 'x') + "\"");
  std::string largest = message("\"\"");
  largest = message("\"" + std::string(kMaxBridgeMessageBytes - largest.size(), 'x') + "\"");
  struct Row {
    std::string text;
    std::optional<std::string_view> error;
    std::string key;
  };
  const Row rows[] = {
      {message(deepest_allowed), std::nullopt, kKey},
      {message(deep_args), kBridgeMessageTooDeep, kKey},
      {message(std::string(50000, '[')), kBridgeMessageTooDeep, kKey},
      {message("\"" + std::string(100, '[') + "\""), std::nullopt, kKey},  // brackets inside a string
      {large, kBridgeMessageTooLarge, kKey},
      {largest, std::nullopt, kKey},
      {message("[1,"), kMalformedBridgeMessage, kKey},
      {R"({"command":"c","args":{}})", kMalformedBridgeMessage, ""},
      {R"({"key":"k","command":7})", kMalformedBridgeMessage, "k"},
      {"[" + std::string(70, '[') + R"({"key":"k"})", kBridgeMessageTooDeep, ""},
      {"", kMalformedBridgeMessage, ""},
      {"\"text\"", kMalformedBridgeMessage, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 120));
    const InvokeRequest call = read_bridge_message(row.text);
    EXPECT_EQ(call.message_error,
              row.error ? std::optional<std::string>(std::string(*row.error)) : std::nullopt);
    EXPECT_EQ(call.invoke_key, row.key);
    if (row.error) {
      EXPECT_EQ(call.command, "");
      EXPECT_EQ(call.args, Json::object());
    }
  }
  EXPECT_EQ(bridge_message_key(R"({"key":")" + kKey), "");  // cut before its closing quote
  EXPECT_EQ(bridge_message_key(R"({"key":"a\"b",)"), "");   // an escape is not the bridge script's
  EXPECT_EQ(bridge_message_key(R"({ "key":"k"})"), "");
}

// Only a message that starts with the run's key is read at all; any other is dropped unread.
TEST(BridgeMessage, OnlyTheRunsKeyAtTheStartCounts) {
  const struct Row {
    std::string start;
    std::string run_key;
    bool has;
  } rows[] = {
      {message("{}"), kKey, true},
      {message("{}").substr(0, 80), kKey, true},  // the start alone is enough
      {message("{}"), std::string(64, 'b'), false},
      {message("{}"), kKey + "a", false},
      {message("{}"), kKey.substr(1), false},
      {R"({"command":"c","key":")" + kKey + R"("})", kKey, false},  // not where the bridge script writes it
      {R"({"key":"","command":"c"})", "", false},                   // no run key admits nothing
      {"", kKey, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start.substr(0, 90));
    EXPECT_EQ(bridge_message_has_key(row.start, row.run_key), row.has);
  }
}

// A message as the bridge script lays it out is read by its head first and its arguments afterwards; the
// two steps give what one whole read gives, bounds and errors included. Other layouts are read whole.
TEST(BridgeMessage, AHeadReadThenItsArgumentsIsTheWholeRead) {
  const std::string deepest = std::string(63, '[') + std::string(63, ']');
  const struct Row {
    std::string text;
    bool head_only;
  } rows[] = {
      {message(R"({"count":3,"count":4})"), true},
      {message(R"({"report":{"title":"Ay \ud83d"}})"), true},
      {message(deepest), true},
      {message("[" + deepest + "]"), true},  // one level too deep
      {message("[1,"), true},
      {message("{}} ,\"x\":1"), true},
      {message("null"), true},
      {R"({"key":"k","command":"a\"b","href":"h","args":[]})", true},
      {R"({"key":"k","command":"c","href":"h"})", true},
      {R"({"key":"k","command":"c","href":"h"} )", false},
      {R"({"key":"k","command":"c","args":[],"href":"h"})", false},
      {R"({"key":"k","command":"\ud83d","href":"h","args":[]})", false},
      {R"({ "key":"k","command":"c","href":"h","args":[]})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 120));
    InvokeRequest two = read_bridge_message_head(row.text);
    EXPECT_EQ(two.args_unread, row.head_only && two.args_text.has_value());
    read_unread_args(two);
    const InvokeRequest whole = read_bridge_message(row.text);
    EXPECT_FALSE(two.args_unread);
    EXPECT_EQ(two.message_error, whole.message_error);
    EXPECT_EQ(two.invoke_key, whole.invoke_key);
    EXPECT_EQ(two.command, whole.command);
    EXPECT_EQ(two.args, whole.args);
    if (!whole.message_error) {
      EXPECT_EQ(two.document_url, whole.document_url);
      EXPECT_EQ(two.args_text, whole.args_text);
    }
  }
}

}  // namespace
}  // namespace kelvo::platform
