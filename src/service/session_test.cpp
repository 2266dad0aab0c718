// The session token in a real Secret Service (a gnome-keyring of the test's own).
#include "service/session.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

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

// What load_token gave: the token, "none", or "error: " and the failure.
std::string loaded() {
  Result<std::optional<std::string>> token = load_token();
  if (!token.ok()) return "error: " + token.error();
  return token->value_or("none");
}

class SessionStore : public bm::testing::KeyringSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start_.ok()) << start_.error();
    ASSERT_TRUE(clear_token().ok());
  }
};

TEST_F(SessionStore, StoreReplaceLoadAndClearOneItem) {
  EXPECT_EQ(loaded(), "none");
  ASSERT_TRUE(store_token("first").ok());
  EXPECT_EQ(loaded(), "first");
  Status second = store_token("second");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(loaded(), "second");
  EXPECT_EQ(stored_items(), 1);

  ASSERT_TRUE(clear_token().ok());
  EXPECT_EQ(loaded(), "none");
  EXPECT_EQ(stored_items(), 0);
  EXPECT_TRUE(clear_token().ok());  // nothing left to delete is no failure
}

TEST_F(SessionStore, KeepsAnyTextExactly) {
  const std::string tokens[] = {"", " spaced \t", "\xC3\xA9t\xC3\xA9/+=", std::string(4096, 'k')};
  for (const std::string& token : tokens) {
    ASSERT_TRUE(store_token(token).ok());
    EXPECT_EQ(loaded(), token);
  }
  Status nul = store_token(std::string("a\0b", 3));
  EXPECT_FALSE(nul.ok());
}

// Last of the suite: the keyring stays locked for good.
TEST_F(SessionStore, ALockedKeyringIsARefusalNotAMissingItem) {
  ASSERT_TRUE(store_token("kept").ok());
  ASSERT_TRUE(keyring_->lock().ok());
  // The keyring cannot ask for its password here (no display), so the item stays locked.
  EXPECT_EQ(loaded(), std::string("error: ") + kKeyringRefusedRead + credentials::kLocked);
  EXPECT_EQ(loaded().rfind(std::string("error: ") + kKeyringRefused, 0), 0u);
  Status write = store_token("other");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error(),
            std::string(kKeyringRefusedWrite) + "Cannot create an item in a locked collection");
}

}  // namespace
}  // namespace bm::service
