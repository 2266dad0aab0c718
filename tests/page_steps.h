// Reading the page of the real window, and its message dialogs, in window tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "launcher_fixture.h"

namespace bm::e2e {

inline std::string js_string(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// The script expression of the first element matching `selector`.
inline std::string shown(const std::string& selector) {
  return "document.querySelector(" + js_string(selector) + ")";
}

// Whether a page expression became true in time.
inline bool until(Launcher& app, const std::string& expression, int timeout_ms = 20000) {
  return app.wait_until(expression, timeout_ms).ok();
}

// The shown text of the element, or "<none>".
inline std::string text_of(Launcher& app, const std::string& selector) {
  auto v = app.script("const e = " + shown(selector) + "; return e ? e.innerText : null;");
  return v.ok() && v->is_string() ? v->as_string() : "<none>";
}

// Whether the game page's primary button came to read `label` in time.
inline bool primary_reads(Launcher& app, const std::string& label, int timeout_ms = 20000) {
  return until(app, shown("#detail-primary-btn") + "?.innerText === " + js_string(label),
               timeout_ms);
}

// The message dialog on top: its title and text.
inline std::pair<std::string, std::string> take_message(Launcher& app) {
  EXPECT_TRUE(until(app, shown(".modal-overlay.show .modal-body")));
  auto v = app.script(
      "const d = [...document.querySelectorAll('.modal-overlay.show .modal')].pop();"
      "return JSON.stringify([d.querySelector('h3').innerText,"
      " d.querySelector('.modal-body').innerText]);");
  std::pair<std::string, std::string> out;
  if (v.ok() && v->is_string()) {
    auto parsed = json::parse(v->as_string());
    if (parsed.ok() && parsed->is_array() && parsed->as_array().size() == 2)
      out = {parsed->as_array()[0].as_string(), parsed->as_array()[1].as_string()};
  }
  return out;
}

// Closes the dialog on top with Escape.
inline void close_dialog(Launcher& app) {
  ASSERT_OK(app.press(key::kEscape));
  EXPECT_TRUE(until(app, "!document.querySelector('.modal-overlay')"));
}

// Nothing asks the program anything for `quiet` (long enough for WebKit to
// drop the script context it keeps for its own values when idle); the
// program lives through it and answers at the end.
inline void lives_and_answers_after_quiet(Launcher& app, pid_t program,
                                          std::chrono::seconds quiet) {
  const auto until = std::chrono::steady_clock::now() + quiet;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(kill(program, 0), 0) << "the launcher ended while nothing was asked";
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(kill(program, 0), 0) << "the launcher ended while nothing was asked";
  Answer a = app.invoke("os_platform");
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(app.program_pid(), program);
}

}  // namespace bm::e2e
