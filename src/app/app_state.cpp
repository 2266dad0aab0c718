/*
 * Keeps the state that commands on different threads share, each class guarding its container with
 * its own mutex. A run registers a Flag and keeps the pointer, set raises that same atomic by key,
 * and remove_if_same retires the entry. A claim inserts its key, and dropping the Claim erases it
 * and wakes the waiters.
 */
#include "app/app_state.h"

namespace bm {

std::string registry_key(const std::string& slug, const std::string& platform) {
  return slug + "|" + platform;
}

Flag FlagMap::register_flag(const std::string& key) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mu_);
  flags_[key] = flag;
  return flag;
}

Flag FlagMap::register_new(const std::string& key) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mu_);
  if (!flags_.emplace(key, flag).second) return nullptr;
  return flag;
}

void FlagMap::remove_if_same(const std::string& key, const Flag& flag) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = flags_.find(key);
  if (it != flags_.end() && it->second == flag) flags_.erase(it);
}

void FlagMap::set(const std::string& key) {
  Flag flag;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = flags_.find(key);
    if (it == flags_.end()) return;
    flag = it->second;
  }
  // The local pointer keeps the atomic alive even if the entry is erased once the lock is
  // released.
  flag->store(true);
}

std::vector<std::string> FlagMap::keys() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& [key, flag] : flags_) out.push_back(key);
  return out;
}

void TokenSlot::set(std::string token) {
  std::lock_guard<std::mutex> lock(mu_);
  token_ = std::move(token);
}

void TokenSlot::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  token_.reset();
}

std::optional<std::string> TokenSlot::get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return token_;
}

RunningInstalls::Claim::~Claim() {
  // A moved-from claim has no owner, and must not free the key its successor now holds.
  if (!owner_) return;
  {
    std::lock_guard<std::mutex> lock(owner_->mu_);
    owner_->keys_.erase(key_);
  }
  // Waiters for different keys share this condition, so waking just one could pick one whose key
  // is still held.
  owner_->freed_.notify_all();
}

std::optional<RunningInstalls::Claim> RunningInstalls::claim(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!keys_.insert(key).second) return std::nullopt;
  return std::optional<Claim>(std::in_place, *this, key);
}

RunningInstalls::Claim RunningInstalls::claim_when_free(const std::string& key) {
  std::unique_lock<std::mutex> lock(mu_);
  // A thread that already holds this key would wait here forever.
  freed_.wait(lock, [&] { return keys_.count(key) == 0; });
  keys_.insert(key);
  return Claim(*this, key);
}

bool RunningInstalls::running(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  return keys_.count(key) > 0;
}

}  // namespace bm
