/*
 * Signs a small file with a key pair made for the test, then passes the signature text, the
 * content and the parsed public key through verify_signature and compares either the trusted
 * comment or the exact error text. The failure tests start from a good signature or key setting
 * and damage one part of it, so the message shows which check stopped it. The fixture's key helper
 * turns a key pair's setting into a MinisignKey through parse_public_key, so the tests depend on
 * that parser as well.
 */
#include "service/update/minisign.h"

#include <gtest/gtest.h>

#include "service/update/test_support.h"

namespace bm::service::update {
namespace {

namespace fs = std::filesystem;

using testing::KeyPair;
using testing::TempDir;

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.root() / "build";
    // The tests pass this same text to verify_signature as a literal, so the two must stay equal
    // byte for byte, line end included.
    testing::spit(file_, "the new launcher\n");
  }

  MinisignKey key(const KeyPair& pair) {
    Result<MinisignKey> k = parse_public_key(pair.setting);
    EXPECT_TRUE(k.ok()) << k.error();
    // A failed parse is recorded without ending the test, and the zeroed key returned here avoids
    // reading a result that holds no value.
    return k.ok() ? *k : MinisignKey{};
  }

  TempDir dir_;
  fs::path file_;
  KeyPair pair_;
};

TEST_F(Minisign, BothSignatureFormsVerifyTheContentAndAnswerTheTrustedComment) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::string sig = pair_.sign(file_, legacy);
    // Base64 turns 'E' (0x45) into 'R' plus two left-over bits. Those bits and the high half of
    // the second byte give 'W' for 'd' (0x64) and 'U' for 'D' (0x44).
    EXPECT_EQ(sig.substr(sig.find('\n') + 1, 2), legacy ? "RW" : "RU");  // "Ed" / "ED"
    Result<std::string> comment = verify_signature(key(pair_), "the new launcher\n", sig);
    ASSERT_TRUE(comment.ok()) << comment.error();
    EXPECT_EQ(*comment, "timestamp:1700000000");
    for (const char* tampered : {"the new launcher!\n", "the new launcher", ""})
      EXPECT_EQ(verify_signature(key(pair_), tampered, sig).error(),
                "the update's signature does not match its content")
          << tampered;
  }
}

TEST_F(Minisign, RefusesTamperedCommentAndForeignKeys) {
  std::string sig = pair_.sign(file_);

  // The replacement has the same length and leaves the content's signature intact, so only the
  // signature over the trusted comment can fail.
  std::string forged = sig;
  forged.replace(forged.find("timestamp"), 9, "timestamq");
  EXPECT_EQ(verify_signature(key(pair_), "the new launcher\n", forged).error(),
            "the update signature's trusted comment does not match");

  KeyPair other;
  MinisignKey theirs = key(other);
  // The content is untouched here; the differing key id alone must stop the check, with a message
  // that names both ids.
  std::string error = verify_signature(theirs, "the new launcher\n", sig).error();
  EXPECT_EQ(error, "the update is signed with key " + key_id_text(key(pair_).key_id) +
                       ", not with this build's update key " + key_id_text(theirs.key_id));

  // Another public key under the right key id still fails the signature.
  theirs.key_id = key(pair_).key_id;
  EXPECT_EQ(verify_signature(theirs, "the new launcher\n", sig).error(),
            "the update's signature does not match its content");
}

TEST_F(Minisign, KeyIdReadsAsThePublicKeyFileNamesIt) {
  std::string pub = testing::slurp(pair_.pub);
  // The search text is 11 characters long, and the 16 hex digits of the id follow it directly.
  std::string named = pub.substr(pub.find("public key ") + 11, 16);
  EXPECT_EQ(key_id_text(key(pair_).key_id), named);
}

TEST_F(Minisign, MalformedSignatureFiles) {
  std::string sig = pair_.sign(file_);
  // Offsets of the starts of the second, third and fourth lines; the cases below cut and join the
  // file at them.
  size_t l2 = sig.find('\n') + 1, l3 = sig.find('\n', l2) + 1, l4 = sig.find('\n', l3) + 1;
  std::string alien = sig;
  // With 'S' the second decoded byte falls in 0x20 to 0x2F, neither 'D' nor 'd', while the line
  // stays valid base64 of the same length.
  alien[l2 + 1] = 'S';  // "RS..." decodes to another algorithm tag
  const std::string cases[] = {
      "",
      sig.substr(0, l3),  // no trusted comment
      sig.substr(l2),     // no untrusted comment line
      sig.substr(0, l3) + "untrusted comment: x\n" + sig.substr(l4),
      sig.substr(0, l2) + "not base64\n" + sig.substr(l3),
      sig.substr(0, l4) + "AAAA\n",  // short global signature
      sig + "extra line\n",
  };
  for (const std::string& c : cases)
    EXPECT_EQ(verify_signature(key(pair_), "the new launcher\n", c).error(),
              "the update signature is malformed")
        << c;
  EXPECT_EQ(verify_signature(key(pair_), "the new launcher\n", alien).error(),
            "the update signature uses an unsupported algorithm");
  // Windows line ends are read like plain ones.
  std::string crlf;
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify_signature(key(pair_), "the new launcher\n", crlf).ok());
}

TEST_F(Minisign, PublicKeySetting) {
  EXPECT_EQ(pair_.setting.size(), 152u);
  EXPECT_EQ(parse_public_key("").error(),
            "self-update is not configured: this build has no update public key");
  std::string pub = testing::slurp(pair_.pub);
  std::string key_line = pub.substr(pub.find('\n') + 1);
  // Cutting 152 characters to 148 keeps a multiple of four, so that case still decodes and must
  // fail on the shortened key file itself.
  const std::string cases[] = {
      "not base64!",
      pair_.setting + "\n",
      pair_.setting.substr(0, 148),
      KeyPair::base64(key_line),                        // the key line without its comment
      KeyPair::base64("untrusted comment: x\nAAAA\n"),  // a key of the wrong length
      KeyPair::base64(pub + "more\n"),
  };
  for (const std::string& c : cases)
    EXPECT_EQ(parse_public_key(c).error(), "the update public key of this build is malformed") << c;
}

}  // namespace
}  // namespace bm::service::update
