// The one piece of memory that commands share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
  // Inserts a new false flag under `key` unless one is there; none then.
  Flag register_new(const std::string& key);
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

// The registry keys (or folders) whose install, update, uninstall, discard or
// verification is running: two of them at once would write the same folder,
// or check files another one is writing.
class RunningInstalls {
 public:
  // Held while the install runs; the key is free again once it is dropped.
  class Claim {
   public:
    Claim(RunningInstalls& owner, std::string key) : owner_(&owner), key_(std::move(key)) {}
    ~Claim();
    Claim(Claim&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) {
      other.owner_ = nullptr;
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    Claim& operator=(Claim&&) = delete;

   private:
    RunningInstalls* owner_;
    std::string key_;
  };

  // None when `key` is held.
  std::optional<Claim> claim(const std::string& key);
  // Waits until `key` is free, then holds it.
  Claim claim_when_free(const std::string& key);
  bool running(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::set<std::string> keys_;
};

// The refusal of an install or uninstall while one of the same game runs.
inline constexpr char kInstallRunning[] = "an install of this game is already running";

struct AppState {
  TokenSlot token;
  FlagMap cancel_flags;
  FlagMap stop_flags;
  RunningInstalls installs;
  // Install folders, by their lexically normal path: a discard of a partial
  // folder and an install into it never overlap.
  RunningInstalls folders;
};

}  // namespace bm
