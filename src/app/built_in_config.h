// Everything the application is built from, produced once at start-up.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/deployment.h"
#include "platform/result.h"

namespace bm {

struct WindowConfig {
  std::string label = "main";
  std::string start_page = "index.html";
  std::string title = kWindowTitle;
  int width = 1380;
  int height = 880;
  int min_width = 1080;
  int min_height = 720;
  bool resizable = true;
  bool centred = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // exactly one: the update address
  std::string pubkey;
};

struct BuiltInConfig {
  std::string product_name = kProductName;
  std::string version = kVersion;
  std::string identifier;
  WindowConfig window;
  std::vector<std::string> deep_link_schemes;  // "brindlemoth"
  UpdaterConfig updater;
  Deployment deployment;
};

inline constexpr char kDeepLinkScheme[] = "brindlemoth";

BuiltInConfig make_built_in_config(const Deployment& deployment);

// Runs `produce` on a thread with a stack of `stack_bytes` and waits for it.
// An exception that ends the thread comes back as the error.
Result<BuiltInConfig> produce_on_thread(const std::function<BuiltInConfig()>& produce,
                                        size_t stack_bytes);

inline constexpr size_t kConfigStackBytes = 8 * 1024 * 1024;

}  // namespace bm
