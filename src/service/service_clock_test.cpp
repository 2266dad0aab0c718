// The service's clock as its answers' Date headers give it.
#include "service/service_clock.h"

#include <gtest/gtest.h>

#include "devserver/dev_server.h"
#include "devserver/raw_answer.h"
#include "service/account.h"

namespace bm::service {
namespace {

TEST(HttpDate, ReadsOnlyTheStandardForm) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sat, 29 Feb 2048 23:59:59 GMT", 2466633599},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
      {"Sun, 0x Nov 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(http_date_seconds(c.text), c.seconds) << c.text;
}

TEST(ServiceClock, KeepsTheOffsetOfTheLastAnswerThatToldIt) {
  using namespace std::chrono;
  ServiceClock clock;
  EXPECT_EQ(clock.offset_ms(), std::nullopt);
  const system_clock::time_point here = system_clock::from_time_t(784111777 + 2 * 86400);
  http::Response head;
  head.headers = {{"date", "Sun, 06 Nov 1994 08:49:37 GMT"}};
  clock.note(head, here + milliseconds(250));
  EXPECT_EQ(clock.offset_ms(), -2 * 86400 * 1000 - 250);
  head.headers = {{"Date", "yesterday"}};
  clock.note(head, here);
  EXPECT_EQ(clock.offset_ms(), -2 * 86400 * 1000 - 250);
}

// Every service answer is noted, a failing one too: a service whose clock
// stands two days behind this machine's is read so.
TEST(ServiceClock, EveryServiceAnswerSetsIt) {
  using namespace std::chrono;
  const int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const time_t behind = static_cast<time_t>(now - 2 * 86400);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&behind));
  devserver::RawAnswer peer(std::string("HTTP/1.1 503 Service Unavailable\r\nDate: ") + date +
                            "\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(peer.start());
  Result<Me> m = me(peer.origin() + devserver::kApiPrefix, "t");
  ASSERT_FALSE(m.ok());
  std::optional<int64_t> offset = service_clock().offset_ms();
  ASSERT_TRUE(offset.has_value());
  // The header says whole seconds: the offset is off by at most one, and the time the
  // exchange took.
  EXPECT_LE(*offset, -2 * 86400 * 1000 + 1000);
  EXPECT_GE(*offset, -2 * 86400 * 1000 - 11000);
}

}  // namespace
}  // namespace bm::service
