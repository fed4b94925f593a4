// minisign.h: minisign public keys and signatures: reading their files and checking a signature.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kelvo::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};  // Ed25519
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the data; "Ed": the data
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;                 // after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};  // over signature followed by the trusted comment
};

// A public-key file: "untrusted comment: ..." and the base64 key line (line ends \n or \r\n; a key
// line alone is accepted too).
platform::Result<PublicKey> parse_public_key(std::string_view text);
// A signature file: untrusted comment, signature line, "trusted comment: ...", global signature line.
platform::Result<Signature> parse_signature(std::string_view text);

// Checks the key id, the signature over the data and the global signature over the trusted comment.
platform::Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The update package check: key and signature as the standard base64 of their files' text.
platform::Status verify_package(std::string_view public_key_base64, std::string_view signature_base64,
                                std::string_view data);

// The standard base64 decoding of the text, or the decoder's error naming what it decoded.
platform::Result<std::string> decode_base64(std::string_view text, std::string_view what);

}  // namespace kelvo::minisign
