// Minisign key and signature files and the update package check, with a key pair made by the test.
#include <gtest/gtest.h>

#include "integrations/update/minisign.h"
#include "update_signing.h"

namespace kelvo::minisign {
namespace {

using testing::base64;
using testing::TestKey;

const std::string kPackage = "MZ\x90\x00 an installer program";

TEST(Minisign, BothSignatureFormsVerifyWithTheirKey) {
  const TestKey key = TestKey::make();
  // Both signature forms must parse back to their form and trusted comment, and verify with the
  // public key file.
  for (bool prehashed : {true, false}) {
    const std::string signature = key.sign(kPackage, prehashed);
    auto parsed = parse_signature(signature);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->prehashed, prehashed);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1\tfile:p");
    EXPECT_TRUE(verify_package(base64(key.public_key_file()), base64(signature), kPackage).ok()) << prehashed;
    // Windows line ends are read as well.
    std::string crlf;
    // Every newline is turned into CRLF, so the reader must accept Windows line ends in all lines.
    for (char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify_package(base64(key.public_key_file()), base64(crlf), kPackage).ok());
  }
}

TEST(Minisign, RefusesWhatDoesNotVerify) {
  const TestKey key = TestKey::make();
  const TestKey other = TestKey::make();
  const std::string key64 = base64(key.public_key_file());
  const std::string good = key.sign(kPackage, true);

  auto changed = verify_package(key64, base64(good), kPackage + "!");
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "the package's signature does not verify with the configured key");

  // A signature from another key is caught by its key id first, and the error names that id.
  auto foreign = verify_package(key64, base64(other.sign(kPackage, true)), kPackage);
  ASSERT_FALSE(foreign.ok());
  EXPECT_TRUE(foreign.error().starts_with("the package was signed with the key ")) << foreign.error();

  // Same key id, other key: the signature itself fails.
  TestKey same_id = TestKey::make();
  same_id.key_id = key.key_id;
  // With a matching id the key check passes, and only the signature verification itself can fail.
  EXPECT_FALSE(verify_package(key64, base64(same_id.sign(kPackage, false)), kPackage).ok());

  // An edited trusted comment breaks the global signature.
  std::string edited = good;
  // The package signature is still valid here, so the error must come from the second check, over
  // the trusted comment.
  edited.replace(edited.find("timestamp:1"), 11, "timestamp:2");
  auto comment = verify_package(key64, base64(edited), kPackage);
  ASSERT_FALSE(comment.ok());
  EXPECT_EQ(comment.error(), "the signature's trusted comment does not verify with the configured key");
}

TEST(Minisign, ReadersRefuseMalformedFiles) {
  const TestKey key = TestKey::make();
  const std::string good = key.sign(kPackage, false);
  // Splits on '\n' and drops any text after the last newline; the signature ends with one, so l
  // holds its four lines.
  const auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  };
  const std::vector<std::string> l = lines_of(good);
  // The cases, in order: empty text, a missing fourth line, a wrong first line, a shortened
  // signature line, and a line that is valid base64 but of content the reader rejects. Then come a
  // wrong third-line prefix and extra padding on the last line.
  const std::string bad_signatures[] = {
      "",
      l[0] + "\n" + l[1] + "\n" + l[2] + "\n",
      "comment\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\n",
      l[0] + "\n" + l[1].substr(4) + "\n" + l[2] + "\n" + l[3] + "\n",
      l[0] + "\n" + base64("Xy12345678" + std::string(64, 'a')) + "\n" + l[2] + "\n" + l[3] + "\n",
      l[0] + "\n" + l[1] + "\n" + "comment: x\n" + l[3] + "\n",
      l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "==\n",
  };
  for (const std::string& text : bad_signatures) EXPECT_FALSE(parse_signature(text)) << text;

  EXPECT_TRUE(parse_public_key(key.public_key_file()));
  // A bare key line, without the comment line, is accepted as well.
  EXPECT_TRUE(parse_public_key(key.key_line()));
  // The bad keys are: empty text, a comment with no key, a wrong first line, a key line with a
  // stray character, a line that decodes to content the reader rejects, and three unrelated lines.
  const std::string bad_keys[] = {"",
                                  "untrusted comment: k\n",
                                  "comment\n" + key.key_line() + "\n",
                                  "untrusted comment: k\n" + key.key_line() + "x\n",
                                  "untrusted comment: k\n" + base64("Xx" + std::string(40, 'a')) + "\n",
                                  "a\nb\nc\n"};
  for (const std::string& text : bad_keys) EXPECT_FALSE(parse_public_key(text)) << text;
}

TEST(Minisign, SignatureThatIsNotBase64OrNotTextIsNamed) {
  const TestKey key = TestKey::make();
  const std::string key64 = base64(key.public_key_file());
  auto not_base64 = verify_package(key64, "not base64!", kPackage);
  ASSERT_FALSE(not_base64.ok());
  EXPECT_EQ(not_base64.error(), "the package signature is not valid standard base64");
  // These bytes are valid base64 but do not decode to text, so the error quotes the base64 given
  // and says what the signature should be.
  const std::string binary = base64("\xff\xfe\x00\x01");
  auto not_text = verify_package(key64, binary, kPackage);
  ASSERT_FALSE(not_text.ok());
  EXPECT_EQ(not_text.error(),
            "the signature `" + binary +
                "` could not be decoded as text: it must be the contents of the signature file "
                "made by the packaging tool");
}

}  // namespace
}  // namespace kelvo::minisign
