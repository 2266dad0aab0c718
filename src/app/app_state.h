// The one piece of memory that commands share.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bm {

using Flag = std::shared_ptr<std::atomic<bool>>;

// "{slug}|{platform}", unescaped: the key of cancel and stop flags.
std::string registry_key(const std::string& slug, const std::string& platform);

// Registry key → flag. Every operation holds the lock for one step only.
class FlagMap {
 public:
  // Inserts a new false flag under `key`, replacing any older one.
  Flag register_flag(const std::string& key);
  // Removes the entry of `key` only while it still holds `flag`, so that the
  // end of an older run never drops the flag of a newer one.
  void remove_if_same(const std::string& key, const Flag& flag);
  // Sets the flag of `key` when present; nothing otherwise.
  void set(const std::string& key);
  std::vector<std::string> keys() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Flag> flags_;
};

class TokenSlot {
 public:
  void set(std::string token);
  void clear();
  std::optional<std::string> get() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> token_;
};

struct AppState {
  TokenSlot token;
  FlagMap cancel_flags;
  FlagMap stop_flags;
};

}  // namespace bm
