// The session token in a real Secret Service (a gnome-keyring of the test's own).
#include "service/session.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/credential_store.h"
#include "service/keyring_suite.h"

namespace bm::service {
namespace {

// Items under the token's attributes, found the way other Secret Service tools find them.
int stored_items() {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"),
                      const_cast<char*>(kCredentialService));
  g_hash_table_insert(attributes, const_cast<char*>("account"),
                      const_cast<char*>(kCredentialAccount));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  int count = -1;
  if (service) {
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL,
                                              nullptr, &error);
    count = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
  }
  if (error) g_error_free(error);
  g_hash_table_unref(attributes);
  return count;
}

class SessionStore : public bm::testing::KeyringSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start_.ok()) << start_.error();
    char tmpl[] = "/tmp/bm-session-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    data_ = tmpl;
    ASSERT_EQ(cleared(), "none");
  }
  void TearDown() override { std::filesystem::remove_all(data_); }

  // What load_token gave: the token, "none", or "error: " and the failure.
  std::string loaded() const {
    Result<std::optional<std::string>> token = load_token(data_);
    if (!token.ok()) return "error: " + token.error();
    return token->value_or("none");
  }
  // What clear_token gave: "none", the words of a kept sign-in, or "error: " and the failure.
  std::string cleared() const {
    Result<std::optional<std::string>> kept = clear_token(data_);
    if (!kept.ok()) return "error: " + kept.error();
    return kept->value_or("none");
  }
  bool record_stands() const { return std::filesystem::exists(sign_out_record(data_)); }

  std::filesystem::path data_;
};

TEST_F(SessionStore, StoreReplaceLoadAndClearOneItem) {
  EXPECT_EQ(loaded(), "none");
  ASSERT_TRUE(store_token(data_, "first").ok());
  EXPECT_EQ(loaded(), "first");
  Status second = store_token(data_, "second");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(loaded(), "second");
  EXPECT_EQ(stored_items(), 1);

  EXPECT_EQ(cleared(), "none");
  EXPECT_EQ(loaded(), "none");
  EXPECT_EQ(stored_items(), 0);
  EXPECT_FALSE(record_stands());
  EXPECT_EQ(cleared(), "none");  // nothing left to delete is no failure
}

// A sign-out the keyring could not carry out, as a start finds it: the item is
// never used, and goes with the record once the keyring lets it.
TEST_F(SessionStore, AStoredSignInIsNotUsedWhileTheSignOutRecordStands) {
  ASSERT_TRUE(store_token(data_, "left behind").ok());
  std::ofstream(sign_out_record(data_)) << "signed out\n";
  EXPECT_EQ(loaded(), "none");
  EXPECT_EQ(stored_items(), 0);
  EXPECT_FALSE(record_stands());

  // Pairing again drops the record, so the new sign-in is used.
  std::ofstream(sign_out_record(data_)) << "signed out\n";
  ASSERT_TRUE(store_token(data_, "paired again").ok());
  EXPECT_FALSE(record_stands());
  EXPECT_EQ(loaded(), "paired again");
}

TEST_F(SessionStore, ASignOutTheKeyringCarriesOutNeedsNoRecord) {
  ASSERT_TRUE(store_token(data_, "kept").ok());
  std::filesystem::path gone = data_ / "no-such-folder";
  Result<std::optional<std::string>> kept = clear_token(gone);
  // The keyring is unlocked here: the item goes, and the record is not needed.
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(*kept, std::nullopt);
  EXPECT_EQ(stored_items(), 0);
}

TEST_F(SessionStore, KeepsAnyTextExactly) {
  const std::string tokens[] = {"", " spaced \t", "\xC3\xA9t\xC3\xA9/+=", std::string(4096, 'k')};
  for (const std::string& token : tokens) {
    ASSERT_TRUE(store_token(data_, token).ok());
    EXPECT_EQ(loaded(), token);
  }
  Status nul = store_token(data_, std::string("a\0b", 3));
  EXPECT_FALSE(nul.ok());
}

// Last of the suite: the keyring stays locked for good.
TEST_F(SessionStore, ALockedKeyringIsARefusalNotAMissingItem) {
  ASSERT_TRUE(store_token(data_, "kept").ok());
  ASSERT_TRUE(keyring_->lock().ok());
  // The keyring cannot ask for its password here (no display), so the item stays locked.
  EXPECT_EQ(loaded(), std::string("error: ") + kKeyringRefusedRead + credentials::kLocked);
  EXPECT_EQ(loaded().rfind(std::string("error: ") + kKeyringRefused, 0), 0u);
  Status write = store_token(data_, "other");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error(),
            std::string(kKeyringRefusedWrite) + "Cannot create an item in a locked collection");

  // Signing out of a keyring that cannot unlock: said so, noted, and never used again.
  EXPECT_EQ(cleared(), kSignedOutKeptLocked);
  EXPECT_EQ(stored_items(), 1);
  EXPECT_TRUE(record_stands());
  EXPECT_EQ(loaded(), "none");
  EXPECT_TRUE(record_stands());  // still locked: the item stays, and so does the record

  // Without a place for the record either, the sign-out fails and says why.
  Result<std::optional<std::string>> failed = clear_token(data_ / "no-such-folder");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("The keyring did not let the launcher remove its sign-in (" +
                                     std::string(credentials::kLocked) +
                                     "), and the launcher "
                                     "could not note the sign-out: Cannot write ",
                                 0),
            0u)
      << failed.error();
}

}  // namespace
}  // namespace bm::service
