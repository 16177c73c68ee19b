// Minisign signatures made by Debian's minisign, checked by the program: both algorithms, bytes
// changed, another key, a forged key id, the trusted comment, and texts that do not decode.
#include "update/signature.h"

#include "platform/process.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tw;
using tw::test::get;
using tw::test::put;

// The encoded length counts the closing NUL that libsodium writes, so the string is made one
// longer and cut afterwards: three bytes need a buffer of 5 and leave 4 characters.
std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Strict decoding: no characters are set to be ignored and no end pointer is passed, so a line
// break or trailing text makes the call fail and this throws. The input length is enough room
// because decoded bytes are always fewer than their text.
std::string unb64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t n = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("not base64");
  out.resize(n);
  return out;
}

// Failure is thrown, not recorded as an expectation, so the shared fixture is never used half
// built. The message carries the last part of the tool's error output.
void minisign(std::vector<std::string> args) {
  platform::Launch l;
  l.program = *platform::find_program("minisign");
  l.args = std::move(args);
  l.err = platform::Output::tail(4096);
  auto r = platform::run(std::move(l));
  if (!r || !r->ok()) throw std::runtime_error("minisign failed: " + (r ? r->err : r.error()));
}

// Two key pairs, a file, and its signatures, made once.
struct Made {
  test::TempDir dir{"tw-update-sig"};
  // The keys and signatures are base64 of the whole minisign text files, comment lines included.
  // The key and signature lines inside are base64 themselves, so reaching their bytes takes two
  // decodings.
  std::string key, other_key, bytes, hashed, legacy, by_other, no_version;

  Made() {
    // -W leaves the secret keys without a password, so neither this step nor the later signing
    // stops at a prompt.
    for (const char* k : {"a", "b"})
      minisign({"-G", "-W", "-p", (dir.root / k).string() + ".pub", "-s", (dir.root / k).string() + ".key"});
    key = b64(get(dir.root / "a.pub"));
    other_key = b64(get(dir.root / "b.pub"));
    // The factor is odd, so each run of 256 bytes holds every byte value once: 0x00, 0xef, 0xde
    // and so on. The largest product, 69999 * 7919, still fits an int.
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>((i * 7919) & 0xff);
    put(dir.root / "file", bytes);
    // Signing needs the keys and the file on disk, so it comes after both.
    hashed = sign("a", {});
    legacy = sign("a", {"-l"});
    by_other = sign("b", {});
    // The version's digits do appear in this comment, but only inside a file name, and that must
    // not be read as a signed version.
    no_version = sign("a", {}, "timestamp:1700000000\tfile:corvel-setup-1.0.28");
  }
  // Each call writes the same file.minisig, so the text is read back and returned before the next
  // call replaces it.
  std::string sign(const char* k, std::vector<std::string> more, const std::string& comment = "Tarnwick Corvel 1.0.28") {
    std::vector<std::string> args = {"-S"};
    args.insert(args.end(), more.begin(), more.end());
    const fs::path sig = dir.root / "file.minisig";
    args.insert(args.end(), {"-s", (dir.root / k).string() + ".key", "-m", (dir.root / "file").string(), "-x",
                             sig.string(), "-t", comment});
    minisign(std::move(args));
    return b64(get(sig));
  }
  // Built on first use and then shared, so the tests must not change it. If the constructor
  // throws, the next call tries again.
  static Made& get_once() {
    static Made m;
    return m;
  }
};

// The signature file's text with line `i` replaced.
std::string with_line(const std::string& sig_b64, std::size_t i, const std::string& line) {
  std::string text = unb64(sig_b64);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text closed by a line break becomes a line; anything after the last break is dropped.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  // An index past the last line throws, so a bad test row cannot quietly leave the signature
  // unchanged.
  lines.at(i) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return b64(out);
}

std::string line_of(const std::string& b64_text, std::size_t i) {
  std::string text = unb64(b64_text);
  std::size_t start = 0;
  for (std::size_t n = 0; n < i; ++n) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Each row goes through both the in-memory check and the file check, which must agree. Rows change
// one thing at a time, so a failure points at the check concerned.
TEST(Signature, WhatVerifies) {
  const Made& m = Made::get_once();
  std::string flipped = m.bytes;
  flipped[12345] ^= 0x01;
  // The other key's file with this key's id: the id check passes, the Ed25519 check must not.
  std::string forged_key_line = unb64(line_of(m.other_key, 1));
  std::string our_key_line = unb64(line_of(m.key, 1));
  // Bytes 0 and 1 name the algorithm and bytes 2 to 9 are the key id. The 32 key bytes after them
  // remain the other key's.
  forged_key_line.replace(2, 8, our_key_line.substr(2, 8));
  const std::string forged = b64("untrusted comment: forged\n" + b64(forged_key_line) + "\n");
  // The global signature covers the signature and the trusted comment. Flipping one of its bits
  // leaves the signature over the file valid, so only the global check can refuse this row.
  std::string global_flipped = unb64(line_of(m.hashed, 3));
  global_flipped[0] ^= 0x01;
  std::string sig_line = unb64(line_of(m.hashed, 1));
  // Minisign marks its signatures "Ed" for legacy and "ED" for pre-hashed. "Ex" is neither, while
  // the line keeps its length and its key id.
  sig_line[0] = 'E';
  sig_line[1] = 'x';
  const std::string crlf_key = [&] {
    std::string t = unb64(m.key), out;
    for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return b64(out);
  }();

  struct C {
    const char* what;
    std::string bytes, sig, key;
    bool ok;
  };
  for (const C& c : std::vector<C>{
           {"pre-hashed", m.bytes, m.hashed, m.key, true},
           {"legacy", m.bytes, m.legacy, m.key, true},
           {"key with blanks around it", m.bytes, m.hashed, "\n  " + m.key + " \n", true},
           {"key file with CRLF lines", m.bytes, m.hashed, crlf_key, true},
           {"one byte flipped", flipped, m.hashed, m.key, false},
           {"one byte flipped, legacy", flipped, m.legacy, m.key, false},
           {"cut short", m.bytes.substr(0, m.bytes.size() - 1), m.hashed, m.key, false},
           {"one byte more", m.bytes + "x", m.hashed, m.key, false},
           {"empty", "", m.hashed, m.key, false},
           {"another key's signature", m.bytes, m.by_other, m.key, false},
           {"a key of this id that is not this key", m.bytes, m.hashed, forged, false},
           {"trusted comment changed", m.bytes, with_line(m.hashed, 2, "trusted comment: Tarnwick Corvel 9.9.9"), m.key, false},
           {"global signature changed", m.bytes, with_line(m.hashed, 3, b64(global_flipped)), m.key, false},
           {"unknown algorithm", m.bytes, with_line(m.hashed, 1, b64(sig_line)), m.key, false},
           {"no untrusted comment", m.bytes, with_line(m.hashed, 0, "comment: x"), m.key, false},
           {"no trusted comment", m.bytes, with_line(m.hashed, 2, "Tarnwick Corvel 1.0.28"), m.key, false},
           {"signature of three lines", m.bytes, b64(line_of(m.hashed, 0) + "\n" + line_of(m.hashed, 1) + "\n" + line_of(m.hashed, 2) + "\n"), m.key, false},
           {"signature not base64", m.bytes, "%%%", m.key, false},
           {"key not base64", m.bytes, m.hashed, "not a key!", false},
           {"no key", m.bytes, m.hashed, "", false},
           {"signature text as the key", m.bytes, m.hashed, m.hashed, false},
       }) {
    EXPECT_EQ(update::verify_update_signature(c.bytes, c.sig, c.key), c.ok) << c.what;
    test::TempDir d{"tw-update-sig-file"};
    put(d.root / "f", c.bytes);
    // The limit of 1048576 bytes is far above the longest row, 70001 bytes, so size never decides
    // the result here.
    EXPECT_EQ(update::verify_update_file(d.root / "f", c.sig, c.key, 1u << 20), c.ok) << c.what << " (file)";
  }
}

// The version comes from the trusted comment, and only when the global signature covers it.
TEST(Signature, SignedVersion) {
  // No file content is passed to signed_version, so what it can check is the global signature. A
  // changed comment must give no version at all, not the 9.9.9 it claims.
  const Made& m = Made::get_once();
  struct C {
    const char* what;
    std::string sig, key;
    std::optional<std::string> version;
  };
  for (const C& c : std::vector<C>{
           {"pre-hashed", m.hashed, m.key, "1.0.28"},
           {"legacy", m.legacy, m.key, "1.0.28"},
           {"comment changed to another version", with_line(m.hashed, 2, "trusted comment: Tarnwick Corvel 9.9.9"), m.key, std::nullopt},
           {"another key's signature", m.by_other, m.key, std::nullopt},
           {"a comment that names no version", m.no_version, m.key, std::nullopt},
           {"no key", m.hashed, "", std::nullopt},
       })
    EXPECT_EQ(update::signed_version(c.sig, c.key), c.version) << c.what;
}

TEST(Signature, FilesThatCannotBeRead) {
  const Made& m = Made::get_once();
  test::TempDir d{"tw-update-sig-file"};
  EXPECT_FALSE(update::verify_update_file(d.root / "missing", m.hashed, m.key, 1u << 20));
  // A folder exists and can be opened on Linux, yet it has no content to verify and must give
  // false like the missing file.
  EXPECT_FALSE(update::verify_update_file(d.root, m.hashed, m.key, 1u << 20));
  put(d.root / "f", m.bytes);
  fs::create_symlink(d.root / "f", d.root / "link");
  EXPECT_FALSE(update::verify_update_file(d.root / "link", m.hashed, m.key, 1u << 20)) << "never through a link";
  // The limit is inclusive: 70000 bytes pass with a limit of 70000 and fail with 69999.
  EXPECT_TRUE(update::verify_update_file(d.root / "f", m.hashed, m.key, m.bytes.size()));
  EXPECT_FALSE(update::verify_update_file(d.root / "f", m.hashed, m.key, m.bytes.size() - 1));
  // The size limit holds for legacy signatures too, where the signature covers the content itself
  // instead of its hash.
  EXPECT_FALSE(update::verify_update_file(d.root / "f", m.legacy, m.key, m.bytes.size() - 1));
}

}  // namespace
