// Running out of memory inside libcurl is this process's failure, never the
// server's or the address's: at each place where libcurl allocates for the
// probe, an allocation made to fail throws std::bad_alloc instead of
// becoming a finding (which would report a reachable server unreachable).
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <string>

#include "curl_allocations.h"
#include "probe/address.h"
#include "probe/probe.h"

namespace nodeprobe {

namespace {

// libcurl takes its memory functions in its first initialisation only, so
// they are in place before any test of this binary runs.
class CurlAllocationsEnvironment : public testing::Environment {
 public:
  void SetUp() override { InstallCurlAllocations(); }
};
const testing::Environment* const kAllocations = testing::AddGlobalTestEnvironment(new CurlAllocationsEnvironment);

// Port 1 on loopback refuses: had an allocation failure slipped through as
// a finding, the probe would end quickly all the same.
const std::string kRefusing = "http://127.0.0.1:1/";

ProbeResult ProbeOf(const std::string& url) { return Probe(url, ProbeSettings{}); }

TEST(OutOfMemoryInLibcurl, ThrowsBadAllocAtEachPlaceThatAllocates) {
  struct Case {
    const char* place;
    std::optional<std::string> copiedPrefix;  // nothing: every allocation fails
    std::function<void()> run;
  };
  const Case cases[] = {
      {"the request's handles", std::nullopt, [] { ProbeOf(kRefusing); }},
      {"the address's handle", std::nullopt, [] { (void)CheckHttpAddress(kRefusing); }},
      {"a header line", "Host: ", [] { ProbeOf(kRefusing); }},
      {"the proxy's header line", "Proxy-Connection:", [] { ProbeOf(kRefusing); }},
      {"the looked-up addresses handed to libcurl", "localhost:1:", [] { ProbeOf("http://localhost:1/"); }},
      {"an option's copied value", kRefusing, [] { ProbeOf(kRefusing); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    std::optional<FailingCurlAllocations> failing;
    if (c.copiedPrefix) {
      failing.emplace(*c.copiedPrefix);
    } else {
      failing.emplace();
    }
    EXPECT_THROW(c.run(), std::bad_alloc);
  }
}

// A redirect's Location is resolved against the current address in a handle
// of its own.
TEST(OutOfMemoryInLibcurl, ThrowsBadAllocResolvingALocation) {
  Result<HttpAddress, ProbeError> current = CheckHttpAddress("http://127.0.0.1:1/a/b");
  ASSERT_TRUE(current.ok());
  FailingCurlAllocations failing;
  EXPECT_THROW((void)CheckLocation(*current, "../c"), std::bad_alloc);
}

// Once allocations succeed again, so does everything else: nothing of the
// failure stays behind in libcurl's shared state.
TEST(OutOfMemoryInLibcurl, LaterProbesAreUnharmed) {
  {
    FailingCurlAllocations failing;
    EXPECT_THROW(ProbeOf(kRefusing), std::bad_alloc);
  }
  const ProbeResult result = ProbeOf(kRefusing);
  EXPECT_EQ(result.detail, FailureDetail::Refused) << result.error.text();
}

}  // namespace

}  // namespace nodeprobe
