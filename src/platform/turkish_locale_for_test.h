// Test helper: runs a case under the Turkish locale, whose C library keeps
// 'I' as it is when lower-casing (its lower case is the dotless i, which is
// no single byte in UTF-8). `./run setup` generates the locale.
#pragma once

#include <clocale>
#include <string>

namespace bm {

inline constexpr char kTurkishLocale[] = "tr_TR.UTF-8";

// Sets every category of the C locale to the Turkish one for its lifetime;
// `active()` is false when the system lacks that locale.
class TurkishLocale {
 public:
  TurkishLocale() : before_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, kTurkishLocale) != nullptr;
  }
  ~TurkishLocale() { std::setlocale(LC_ALL, before_.c_str()); }
  TurkishLocale(const TurkishLocale&) = delete;
  TurkishLocale& operator=(const TurkishLocale&) = delete;

  bool active() const { return active_; }

 private:
  std::string before_;
  bool active_ = false;
};

}  // namespace bm
