// A window test with a publisher service of its own (every route, on a free
// loopback port) and a Secret Service of its own that the programs it starts
// share, so a sign-in outlives a restart of the program.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "launcher_fixture.h"
#include "service/test_keyring.h"
#include "sign_in.h"

namespace bm::e2e {

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(keyring_.start());
    devserver::add_all_routes(service_);
    ASSERT_TRUE(service_.start());
  }

  // A program with the test's own keyring, pointed at the local service.
  LaunchOptions options() const {
    return {.service_origin = service_.origin(),
            .env = {{"DBUS_SESSION_BUS_ADDRESS", keyring_.bus_address()}}};
  }

  bm::testing::PrivateKeyring keyring_;
  devserver::DevServer service_{devserver::Options{}};
};

// The same, with the program started and signed in at the local service.
class SignedInTest : public ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    app_ = std::make_unique<Launcher>(options());
    ASSERT_OK(app_->start());
    sign_in(*app_, service_.origin());
  }

  std::unique_ptr<Launcher> app_;
};

}  // namespace bm::e2e
