// For test suites whose process talks to a Secret Service of its own: the
// keyring starts before libsecret first connects, and its bus becomes the
// process's session bus.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "service/test_keyring.h"

namespace bm::testing {

class KeyringSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new PrivateKeyring();
    start_ = keyring_->start();
    if (start_.ok()) setenv("DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  static inline PrivateKeyring* keyring_ = nullptr;
  static inline Status start_;
};

}  // namespace bm::testing
