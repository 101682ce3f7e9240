#include "server_label.h"

#include <gtest/gtest.h>

namespace nodeprobe {

namespace {

TEST(ServerLabel, SchemeHostAndPortOnly) {
  const std::pair<const char*, const char*> kCases[] = {
      {"https://ci.example.net/api/v2/runner/storage/latest?os=linux&arch=amd64", "https://ci.example.net"},
      {"http://user:secret@ci.example.net:8080/a?b#c", "http://ci.example.net:8080"},
      {"HTTPS://CI.Example.NET:443/x", "https://CI.Example.NET:443"},
      {"http://[::1]:9000/p", "http://[::1]:9000"},
      {"http://me@host/p", "http://host"},
      {"ftp://ci.example.net/x", "unparsable"},
      {"http://ci.example.net\r/api", "unparsable"},
      {"httpx/api", "unparsable"},
      {"http:///api", "unparsable"},
      {"http://ci.example.net/a%zz/b", "unparsable"},
  };
  for (const auto& [checkUrl, label] : kCases) EXPECT_EQ(ServerLabel(checkUrl), label) << checkUrl;
}

}  // namespace

}  // namespace nodeprobe
