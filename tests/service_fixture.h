// A window test with a publisher service of its own (every route, on a free
// loopback port) and, unless it asks otherwise, a Secret Service of its own
// that the programs it starts share, so a sign-in outlives a restart of the
// program.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "launcher_fixture.h"
#include "library/test_folder.h"
#include "service/test_keyring.h"
#include "sign_in.h"

namespace bm::e2e {

// What the window tests' set-up differs in.
struct WindowSetUp {
  // The programs share the test's keyring; without, each has one of its own.
  bool test_keyring = true;
  // The service keeps its data in the test's folder `service_data_`.
  bool service_data = false;
  // Signed in, the page starts again as the member's does (it booted signed
  // out), and the set-up waits for the library's shell.
  bool reload = false;
};

class ServiceTest : public ::testing::Test {
 protected:
  explicit ServiceTest(WindowSetUp setup = {}) : setup_(setup) {}

  void SetUp() override {
    if (setup_.test_keyring) ASSERT_OK(keyring_.start());
    devserver::add_all_routes(service_);
    ASSERT_TRUE(service_.start());
  }

  // A program pointed at the local service, with the test's keyring if it has one.
  LaunchOptions options() const {
    LaunchOptions o{.service_origin = service_.origin()};
    if (setup_.test_keyring) o.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", keyring_.bus_address());
    return o;
  }

  const WindowSetUp setup_;
  library::TestFolder service_data_{"bm-service"};
  bm::testing::PrivateKeyring keyring_;
  devserver::DevServer service_{setup_.service_data
                                    ? devserver::Options{.data_dir = service_data_.root()}
                                    : devserver::Options{}};
};

// The same, with the program started and signed in at the local service.
class SignedInTest : public ServiceTest {
 protected:
  using ServiceTest::ServiceTest;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(before_start());
    app_ = std::make_unique<Launcher>(launch_options());
    ASSERT_OK(app_->start());
    if (!setup_.reload) {
      sign_in(*app_, service_.origin());
      return;
    }
    ASSERT_NO_FATAL_FAILURE(sign_in_and_reload(*app_, service_.origin()));
    const Status shell = app_->wait_until("document.querySelector('.app-shell')", 60000);
    if (!shell.ok()) {
      auto body = app_->script("return document.body ? document.body.innerText : '';");
      FAIL() << "the shell did not open: " << (body.ok() ? body->dump() : body.error());
    }
  }

  // The program ends before the test's own members (its X display, say) go.
  void TearDown() override { app_.reset(); }

  // What the program starts with: `options()` and whatever the test adds.
  virtual LaunchOptions launch_options() const { return options(); }
  // What the test puts in place before the program starts (releases, say).
  virtual void before_start() {}

  std::unique_ptr<Launcher> app_;
};

}  // namespace bm::e2e
