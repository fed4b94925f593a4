// update_test_key: the update key of the end-to-end test build, made when that build is built, and
// the signatures its desktop tests serve. The release build never sees it: it keeps its own public key.
//
//   update_test_key make <folder>                          a new key pair: key.pub, key.sec (0600)
//   update_test_key fill <folder> <template> <output>      the template with @KELVO_UPDATE_PUBKEY@ set
//   update_test_key sign <folder> <file> <output> [--legacy]   a signature file over the file's bytes
//
// Exit 0 when done; 1 with a message on standard error otherwise. Every file is replaced whole.
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tests/integrations/update/update_signing.h"

namespace {

using kelvo::testing::base64;
using kelvo::testing::TestKey;

constexpr std::string_view kPlaceholder = "@KELVO_UPDATE_PUBKEY@";

int fail(const std::string& message) {
  std::fprintf(stderr, "update_test_key: %s\n", message.c_str());
  return 1;
}

std::optional<std::string> read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Writes a temporary file beside the path (private when asked), then renames it over the path.
bool replace(const std::filesystem::path& path, const std::string& bytes, bool secret = false) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    if (secret) ::chmod(temporary.c_str(), 0600);
    out << bytes;
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

std::string secret_file(const TestKey& key) {
  std::string raw(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
  raw.append(reinterpret_cast<const char*>(key.secret_key.data()), key.secret_key.size());
  return "untrusted comment: test update key, secret half\n" + base64(raw) + "\n";
}

// The key pair kept in the folder (the public half is the secret key's last 32 bytes).
std::optional<TestKey> load(const std::filesystem::path& folder) {
  std::optional<std::string> text = read(folder / "key.sec");
  if (!text) return std::nullopt;
  const std::size_t line = text->find('\n');
  if (line == std::string::npos) return std::nullopt;
  std::string encoded = text->substr(line + 1);
  while (!encoded.empty() && (encoded.back() == '\n' || encoded.back() == '\r')) encoded.pop_back();
  TestKey key;
  unsigned char raw[8 + crypto_sign_SECRETKEYBYTES];
  std::size_t size = 0;
  if (sodium_base642bin(raw, sizeof raw, encoded.data(), encoded.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      size != sizeof raw)
    return std::nullopt;
  std::memcpy(key.key_id.data(), raw, key.key_id.size());
  std::memcpy(key.secret_key.data(), raw + key.key_id.size(), key.secret_key.size());
  crypto_sign_ed25519_sk_to_pk(key.public_key.data(), key.secret_key.data());
  return key;
}

int make(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("cannot make " + folder.string() + ": " + error.message());
  ::chmod(folder.c_str(), 0700);
  const TestKey key = TestKey::make();
  if (!replace(folder / "key.sec", secret_file(key), true))
    return fail("cannot write " + (folder / "key.sec").string());
  if (!replace(folder / "key.pub", key.public_key_file()))
    return fail("cannot write " + (folder / "key.pub").string());
  return 0;
}

int fill(const std::filesystem::path& folder, const std::filesystem::path& input,
         const std::filesystem::path& output) {
  std::optional<TestKey> key = load(folder);
  if (!key) return fail("no key in " + folder.string());
  std::optional<std::string> text = read(input);
  if (!text) return fail("cannot read " + input.string());
  const std::size_t at = text->find(kPlaceholder);
  if (at == std::string::npos || text->find(kPlaceholder, at + 1) != std::string::npos)
    return fail(input.string() + " does not hold the key's placeholder exactly once");
  text->replace(at, kPlaceholder.size(), key->key_line());
  if (!replace(output, *text)) return fail("cannot write " + output.string());
  return 0;
}

int sign(const std::filesystem::path& folder, const std::filesystem::path& input,
         const std::filesystem::path& output, bool prehashed) {
  if (sodium_init() < 0) return fail("libsodium cannot start");
  std::optional<TestKey> key = load(folder);
  if (!key) return fail("no key in " + folder.string());
  std::optional<std::string> bytes = read(input);
  if (!bytes) return fail("cannot read " + input.string());
  const std::string trusted = "timestamp:1\tfile:" + input.filename().string();
  if (!replace(output, key->sign(*bytes, prehashed, trusted))) return fail("cannot write " + output.string());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "make" && argc == 3) return make(argv[2]);
  if (command == "fill" && argc == 5) return fill(argv[2], argv[3], argv[4]);
  if (command == "sign" && (argc == 5 || (argc == 6 && std::string_view(argv[5]) == "--legacy")))
    return sign(argv[2], argv[3], argv[4], argc == 5);
  return fail(
      "usage: update_test_key make <folder> | fill <folder> <template> <output> | "
      "sign <folder> <file> <output> [--legacy]");
}
