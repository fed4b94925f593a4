// update_signing.h: a minisign key pair made at test time and signatures in both forms, for the update
// tests (the repository holds no secret key).
#pragma once
#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace kelvo::testing {

// Returns standard padded base64 with no terminator. For example, the 42-byte key line gives 56
// characters, while sodium_base64_ENCODED_LEN reserves 57, one of them for the NUL.
inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Holds a random 8-byte key id and an Ed25519 key pair. The same id is written into both the key
// line and each signature line, so a verifier can match them.
struct TestKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

  static TestKey make() {
    // libsodium must be initialised before randombytes_buf and crypto_sign_keypair are used. If
    // that fails, the test aborts rather than go on with unusable keys.
    if (sodium_init() < 0) std::abort();
    TestKey key;
    randombytes_buf(key.key_id.data(), key.key_id.size());
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    return key;
  }

  // The base64 key line (algorithm, key id, key).
  std::string key_line() const {
    // The raw key line is 2 + 8 + 32 = 42 bytes: the "Ed" algorithm tag, the key id, then the
    // public key.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    return base64(raw);
  }
  std::string public_key_file() const {
    return "untrusted comment: minisign public key\n" + key_line() + "\n";
  }

  // A signature file over the data: pre-hashed ("ED") or legacy ("Ed").
  std::string sign(std::string_view data, bool prehashed,
                   std::string_view trusted = "timestamp:1\tfile:p") const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    // In prehashed mode, the data is first hashed to 64 bytes with crypto_generichash (BLAKE2b),
    // and that hash is signed instead of the data.
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      crypto_sign_detached(signature.data(), nullptr, hash, sizeof hash, secret_key.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), secret_key.data());
    }
    // The signature line is 2 + 8 + 64 = 74 bytes: the tag, the key id, then the detached
    // signature. The tag ("ED" or "Ed") tells the verifier which mode was used.
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    // The second, global signature covers the first signature's bytes followed by the trusted
    // comment. Changing the trusted comment line in the file therefore breaks verification.
    std::string global_input(reinterpret_cast<const char*>(signature.data()), signature.size());
    global_input += trusted;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key.data());
    return "untrusted comment: signature from a test key\n" + base64(line) +
           "\ntrusted comment: " + std::string(trusted) + "\n" +
           base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
  }
};

}  // namespace kelvo::testing
