// minisign.cpp: reading minisign key and signature files and checking signatures with libsodium.
#include "integrations/update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "foundation/text.h"

namespace kelvo::minisign {

using platform::Result;
using platform::Status;

namespace {

// The prefixes a comment line must start with. Only the trusted comment's text is kept, with this
// prefix removed; the untrusted comment is checked for its prefix and length and then dropped.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// A comment line longer than this is refused (the files are a few hundred bytes).
constexpr std::size_t kMaxLine = 8192;

// The function-local static runs sodium_init once, on the first call. Its result is remembered, so
// a failed initialisation makes every later verify fail the same way. libsodium returns 1 when it
// is already initialised, and ">= 0" counts that as ready.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits the text into lines (\n, with an optional \r before it); the last line may lack its end.
std::vector<std::string_view> split_lines(std::string_view text) {
  // Each line is a view into text, so the text must outlive the result. An empty text gives no
  // lines. A text ending in "\n" gives no trailing empty line, because the loop stops once text is
  // empty. "a\r\n\nb" gives "a", "", "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes a base64 line into exactly `size` bytes.
bool decode_exact(std::string_view line, uint8_t* out, std::size_t size) {
  // The buffer is three bytes larger than size. A line that decodes to a few more bytes than
  // expected still decodes, and the written check then refuses it.
  std::vector<uint8_t> buffer(size + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(buffer.data(), buffer.size(), line.data(), line.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // No characters are ignored, so a space or any other non-base64 character stops decoding early.
  // Such a line is refused here because end falls short of the line's end.
  if (end != line.data() + line.size() || written != size) return false;
  std::memcpy(out, buffer.data(), size);
  return true;
}

// Bytes are printed from the last to the first. An id of 01 02 03 04 05 06 07 08 shows as
// "0807060504030201".
std::string hex_id(const KeyId& id) {
  // Shown as minisign shows it: a little-endian number in upper-case hexadecimal.
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  return out;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // With two lines, the first must be the untrusted comment and is then dropped. A single line is
  // taken as the key alone.
  if (lines.size() == 2) {
    if (!lines[0].starts_with(kUntrusted) || lines[0].size() > kMaxLine)
      return Result<PublicKey>::failure(
          "the public key's first line must begin with \"untrusted comment: \"");
    lines.erase(lines.begin());
  }
  if (lines.size() != 1)
    return Result<PublicKey>::failure("a minisign public key is a comment line followed by the key line");
  // The 42 decoded bytes are 2 algorithm bytes, an 8-byte key id and the 32-byte Ed25519 key,
  // matching the copy offsets below.
  uint8_t raw[42];
  if (!decode_exact(lines[0], raw, sizeof raw))
    return Result<PublicKey>::failure("the public key line is not the base64 of a 42-byte minisign key");
  // Only "Ed" is accepted for a key, while a signature may be either "Ed" or "ED".
  if (raw[0] != 'E' || raw[1] != 'd')
    return Result<PublicKey>::failure("the public key is not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw + 2, 8);
  std::memcpy(key.key.data(), raw + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  using R = Result<Signature>;
  std::vector<std::string_view> lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The count is taken after trailing empty lines are dropped. An empty line inside the file still
  // counts as one of the four.
  if (lines.size() != 4)
    return R::failure(
        "a minisign signature has four lines: untrusted comment, signature, trusted comment, global "
        "signature");
  if (!lines[0].starts_with(kUntrusted) || lines[0].size() > kMaxLine)
    return R::failure("the signature's first line must begin with \"untrusted comment: \"");
  // The 74 decoded bytes are 2 algorithm bytes, the 8-byte key id and the 64-byte signature.
  uint8_t raw[74];
  if (!decode_exact(lines[1], raw, sizeof raw))
    return R::failure("the signature line is not the base64 of a 74-byte minisign signature");
  Signature out;
  if (raw[0] == 'E' && raw[1] == 'D')
    out.prehashed = true;
  else if (raw[0] == 'E' && raw[1] == 'd')
    out.prehashed = false;
  else
    return R::failure("the signature's algorithm is neither \"Ed\" nor \"ED\"");
  std::memcpy(out.key_id.data(), raw + 2, 8);
  std::memcpy(out.signature.data(), raw + 10, 64);
  if (!lines[2].starts_with(kTrusted) || lines[2].size() > kMaxLine)
    return R::failure("the signature's third line must begin with \"trusted comment: \"");
  // The comment is kept byte for byte after its prefix, with a "\r" already stripped. The global
  // signature is checked over exactly these bytes.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (!decode_exact(lines[3], out.global_signature.data(), out.global_signature.size()))
    return R::failure("the global signature line is not the base64 of a 64-byte signature");
  return out;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  // Key ids are compared before any cryptography runs, so a package signed with another key gets
  // an error naming both ids rather than a plain verification failure.
  if (!sodium_ready()) return Status::failure("the signature library could not be initialised");
  if (key.key_id != signature.key_id)
    return Status::failure("the package was signed with the key " + hex_id(signature.key_id) +
                           ", not with the configured key " + hex_id(key.key_id));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int verified;
  if (signature.prehashed) {
    // For a prehashed signature, the data is hashed with unkeyed BLAKE2b at its largest output
    // size of 64 bytes. The signature is then checked over that hash.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
  }
  if (verified != 0)
    return Status::failure("the package's signature does not verify with the configured key");
  // The global signature covers the 64 signature bytes followed by the trusted comment. It ties
  // the comment to this signature, so an edited comment fails here even when the data verifies.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0)
    return Status::failure("the signature's trusted comment does not verify with the configured key");
  return Status::success();
}

Result<std::string> decode_base64(std::string_view text, std::string_view what) {
  // Every 4 base64 characters yield at most 3 bytes, and 3 bytes are spare. For example, 8
  // characters get a 9-byte buffer. Ignored line ends only make the output shorter.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t written = 0;
  const char* end = nullptr;
  // Only "\r" and "\n" are skipped, so base64 wrapped over several lines still decodes. Any other
  // stray character stops the decoder, and the end check refuses it.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        "\r\n", &written, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return Result<std::string>::failure(std::string(what) + " is not valid standard base64");
  out.resize(written);
  return out;
}

Status verify_package(std::string_view public_key_base64, std::string_view signature_base64,
                      std::string_view data) {
  // The configured key is decoded and parsed first, so a bad key is reported before anything about
  // the signature.
  Result<std::string> key_text = decode_base64(public_key_base64, "the configured public key");
  if (!key_text) return key_text.status();
  Result<PublicKey> key = parse_public_key(*key_text);
  if (!key) return key.status();
  Result<std::string> signature_text = decode_base64(signature_base64, "the package signature");
  if (!signature_text) return signature_text.status();
  // Base64 of a binary file can decode without error and still not be the signature file's text.
  // The message quotes at most the first 96 characters of the base64 input, with "..." added when
  // it was longer.
  if (!is_valid_utf8(*signature_text)) {
    constexpr std::size_t kShown = 96;
    std::string shown(signature_base64.substr(0, kShown));
    if (signature_base64.size() > kShown) shown += "...";
    return Status::failure("the signature `" + shown +
                           "` could not be decoded as text: it must be the contents of the signature file "
                           "made by the packaging tool");
  }
  Result<Signature> signature = parse_signature(*signature_text);
  if (!signature) return signature.status();
  return verify(*key, *signature, data);
}

}  // namespace kelvo::minisign
