#include "probe/address.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <utility>

namespace nodeprobe {

namespace {

struct ParseCase {
  const char* name;
  const char* text;
  bool ok;
  // Expected fields when ok.
  const char* scheme = "";
  const char* host = "";
  const char* port = "";
  const char* hostPort = "";
  const char* url = "";
  const char* urlWithoutUserInfo = "";
  bool hasUserInfo = false;
  const char* user = "";
  const char* password = "";
  // When not ok: a fragment of the error's text.
  const char* error = "";
};

ParseCase Rejected(const char* name, const char* text, const char* error) {
  ParseCase c{name, text, false};
  c.error = error;
  return c;
}

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

const ParseCase kParseCases[] = {
    {"plain http", "http://example.com/api/v2?os=linux", true, "http", "example.com", "", "example.com",
     "http://example.com/api/v2?os=linux", "http://example.com/api/v2?os=linux"},
    {"https with port", "https://example.com:8443/x", true, "https", "example.com", "8443", "example.com:8443",
     "https://example.com:8443/x", "https://example.com:8443/x"},
    {"upper-case scheme", "HTTPS://Example.COM/x", true, "https", "Example.COM", "", "Example.COM",
     "https://Example.COM/x", "https://Example.COM/x"},
    {"explicit default port kept", "http://example.com:80/x", true, "http", "example.com", "80", "example.com:80",
     "http://example.com:80/x", "http://example.com:80/x"},
    {"double slash after server address kept", "http://example.com///api/v2/x?os=linux&arch=amd64", true, "http",
     "example.com", "", "example.com", "http://example.com///api/v2/x?os=linux&arch=amd64",
     "http://example.com///api/v2/x?os=linux&arch=amd64"},
    {"dot segments kept", "http://example.com/a/../b/./c", true, "http", "example.com", "", "example.com",
     "http://example.com/a/../b/./c", "http://example.com/a/../b/./c"},
    {"blanks in path and query encoded", "http://example.com/a b/c?q= 1", true, "http", "example.com", "",
     "example.com", "http://example.com/a%20b/c?q=%201", "http://example.com/a%20b/c?q=%201"},
    {"IPv6 literal", "http://[::1]:8080/x", true, "http", "::1", "8080", "[::1]:8080", "http://[::1]:8080/x",
     "http://[::1]:8080/x"},
    {"user and password decoded", "https://us%40er:p%3Ass@example.com/x", true, "https", "example.com", "",
     "example.com", "https://us%40er:p%3Ass@example.com/x", "https://example.com/x", true, "us@er", "p:ss"},
    {"user without password", "http://user@example.com/", true, "http", "example.com", "", "example.com",
     "http://user@example.com/", "http://example.com/", true, "user", ""},
    {"non-ASCII host to punycode",
     "http://b\xc3\xbc"
     "cher.example:81/\xc3\xa4",
     true, "http", "xn--bcher-kva.example", "81", "xn--bcher-kva.example:81", "http://xn--bcher-kva.example:81/%C3%A4",
     "http://xn--bcher-kva.example:81/%C3%A4"},

    Rejected("ftp scheme", "ftp://example.com/x", "scheme \"ftp\" is not http or https"),
    Rejected("no scheme", "example.com/x", "no scheme"),
    Rejected("host name taken for a scheme", "httpserver.example.com:8080/api/v2/runner", "no \"//\" after the scheme"),
    Rejected("scheme without //", "http:/example.com/x", "no \"//\" after the scheme"),
    Rejected("scheme with no authority at all", "http:example.com", "no \"//\" after the scheme"),
    Rejected("empty host", "http:///x", "empty host"),
    Rejected("empty host with port", "http://:80/x", "unparseable address"),
    Rejected("nothing after scheme", "https://", "empty host"),
    Rejected("carriage return inside", "http://example.com\r/api/v2", "control character"),
    Rejected("line feed at the end", "http://example.com/\n", "control character"),
    Rejected("DEL character", "http://example.com/\x7f", "control character"),
    Rejected("blank in host", "http://exa mple.com/x", "blank in host"),
    Rejected("closing quote after the host", "http://example.com\"/api/v2", "unparseable address"),
    Rejected("trailing blank after the host", "http://example.com /api/v2", "blank in host"),
    Rejected("blank in port", "http://example.com: 80/x", "blank in host or port"),
    Rejected("port not a number", "http://example.com:8o/x", "unparseable address"),
    Rejected("percent sign left in host", "https://xn--bche%-kva.test/", "percent sign in host"),
    Rejected("encoded percent sign in host", "http://a%25b/", "percent sign in host"),
    Rejected("escaped ASCII digit in host", "https://%35///x", "escaped ASCII character in host"),
    Rejected("IPv6 zone", "http://[fe80::1%25eth0]:8080/", "zone in IPv6 address"),
    Rejected("IPv6 zone behind brackets in the user information", "https://[a]:@[::%250]/x", "zone in IPv6 address"),
    // Up to the last "@" is user information, so "%1@" there is a broken escape.
    Rejected("at sign inside an IPv6 zone", "https://user:pw@[::%1@]:8",
             "\"%\" not followed by two hexadecimal digits"),
    Rejected("escaped ASCII letter in host", "http://%41bc/", "escaped ASCII character in host"),
    {"escaped non-ASCII host", "http://b%C3%BCcher.example/", true, "http", "xn--bcher-kva.example", "",
     "xn--bcher-kva.example", "http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/"},
    {"valid escapes in path, user and fragment", "http://u%41:p%3a@example.com/a%2Fb#f%20", true, "http", "example.com",
     "", "example.com", "http://u%41:p%3a@example.com/a%2Fb#f%20", "http://example.com/a%2Fb#f%20", true, "uA", "p:"},
    {"broken escape in the query passed as written", "http://example.com/x?q=%zz&r=%", true, "http", "example.com", "",
     "example.com", "http://example.com/x?q=%zz&r=%", "http://example.com/x?q=%zz&r=%"},
    Rejected("broken escape in the path", "http://example.com/%zz", "\"%\" not followed by two hexadecimal digits"),
    Rejected("escape cut short at the end of the path", "http://example.com/a%4",
             "\"%\" not followed by two hexadecimal digits"),
    Rejected("lone percent before the query", "http://example.com/a%?q=1",
             "\"%\" not followed by two hexadecimal digits"),
    Rejected("broken escape in the user name", "http://u%g1@example.com/",
             "\"%\" not followed by two hexadecimal digits"),
    Rejected("broken escape in the password", "http://u:p%@example.com/",
             "\"%\" not followed by two hexadecimal digits"),
    Rejected("broken escape in the fragment", "http://example.com/x?q=1#%zz",
             "\"%\" not followed by two hexadecimal digits"),
    Rejected("host without ASCII form", "http://\xe2\x98\x83\xe2\x80\x8d.example/", "has no ASCII form"),
};

class ParseHttpAddressTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseHttpAddressTest, Parses) {
  const ParseCase& c = GetParam();
  Result<HttpAddress> parsed = ParseHttpAddress(c.text);
  if (!c.ok) {
    ASSERT_FALSE(parsed.ok()) << "accepted as " << parsed->url;
    ASSERT_STRNE(c.error, "") << "a rejected row names the error it expects";
    EXPECT_NE(parsed.error().text().find(c.error), std::string::npos) << parsed.error().text();
    return;
  }
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  const HttpAddress& a = *parsed;
  EXPECT_EQ(a.scheme, c.scheme);
  EXPECT_EQ(a.host, c.host);
  EXPECT_EQ(a.port, c.port);
  EXPECT_EQ(a.hostPort, c.hostPort);
  EXPECT_EQ(a.url, c.url);
  EXPECT_EQ(a.urlWithoutUserInfo, c.urlWithoutUserInfo);
  EXPECT_EQ(a.hasUserInfo, c.hasUserInfo);
  EXPECT_EQ(a.user, c.user);
  EXPECT_EQ(a.password, c.password);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseHttpAddressTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& row) {
                           std::string name;
                           for (const char* p = row.param.name; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(ParseAbsoluteAddressTest, AcceptsOtherSchemesUnderTheSameChecks) {
  Result<HttpAddress> socks = ParseAbsoluteAddress("SOCKS5://u:p@proxy.example:1081");
  ASSERT_TRUE(socks.ok()) << socks.error().text();
  EXPECT_EQ(socks->scheme, "socks5");
  EXPECT_EQ(socks->host, "proxy.example");
  EXPECT_EQ(socks->port, "1081");
  EXPECT_EQ(socks->user, "u");
  // Rejected for what they are, as ParseHttpAddress would reject them.
  const std::pair<const char*, const char*> kRejected[] = {
      {"proxy.example:3128", "no \"//\" after the scheme"},
      {"socks5://proxy\r.example", "control character"},
  };
  for (const auto& [text, error] : kRejected) {
    Result<HttpAddress> parsed = ParseAbsoluteAddress(text);
    ASSERT_FALSE(parsed.ok()) << text << " accepted as " << parsed->url;
    EXPECT_NE(parsed.error().text().find(error), std::string::npos) << parsed.error().text();
  }
}

struct LocationCase {
  const char* location;
  const char* resolved;    // nullptr: the redirect must fail
  const char* error = "";  // then a fragment of the error's text
};

const LocationCase kLocationCases[] = {
    {"https://other.example:8443/y?z=1", "https://other.example:8443/y?z=1"},
    {"HTTP://other.example/y", "http://other.example/y"},
    {"//other.example/y", "http://other.example/y"},
    {"/abs/path?q=1", "http://u:p@cur.example:8080/abs/path?q=1"},
    {"next", "http://u:p@cur.example:8080/dir/sub/next"},
    {"../up", "http://u:p@cur.example:8080/dir/up"},
    {"?only=1", "http://u:p@cur.example:8080/dir/sub/file?only=1"},
    {"#top", "http://u:p@cur.example:8080/dir/sub/file?old=1#top"},
    {"/a b", "http://u:p@cur.example:8080/a%20b"},
    {"//b\xc3\xbc"
     "cher.example/x",
     "http://xn--bcher-kva.example/x"},
    {"ftp://other.example/y", nullptr, "scheme \"ftp\" is not http or https"},
    {"http:/other.example/y", nullptr, "no \"//\" after the scheme"},
    {"https://", nullptr, "empty host"},
    {"//", nullptr, "empty host"},
    {"/x\r\n", nullptr, "control character"},
    {"//bad host/x", nullptr, "blank in host"},
    {"gopher://other.example/", nullptr, "scheme \"gopher\""},
    {"/x%zz", nullptr, "\"%\" not followed by two hexadecimal digits"},
    {"?q=%zz", "http://u:p@cur.example:8080/dir/sub/file?q=%zz"},
};

TEST(ResolveLocationTest, ResolvesAgainstTheCurrentAddress) {
  Result<HttpAddress> current = ParseHttpAddress("http://u:p@cur.example:8080/dir/sub/file?old=1");
  ASSERT_TRUE(current.ok()) << current.error().text();
  for (const LocationCase& c : kLocationCases) {
    SCOPED_TRACE(c.location);
    Result<HttpAddress> next = ResolveLocation(*current, c.location);
    if (c.resolved == nullptr) {
      EXPECT_FALSE(next.ok()) << "resolved to " << next->url;
      EXPECT_STRNE(c.error, "") << "a failing row names the error it expects";
      if (next.ok()) continue;
      EXPECT_NE(next.error().text().find(c.error), std::string::npos) << next.error().text();
      continue;
    }
    ASSERT_TRUE(next.ok()) << next.error().text();
    EXPECT_EQ(next->url, c.resolved);
  }
}

TEST(ResolveLocationTest, ResultCarriesTheCheckedFields) {
  Result<HttpAddress> current = ParseHttpAddress("https://cur.example/x");
  ASSERT_TRUE(current.ok());
  Result<HttpAddress> next = ResolveLocation(*current, "//[::1]:9000/y");
  ASSERT_TRUE(next.ok()) << next.error().text();
  EXPECT_EQ(next->scheme, "https");
  EXPECT_EQ(next->host, "::1");
  EXPECT_EQ(next->hostPort, "[::1]:9000");
}

HttpAddress Address(const char* text) {
  Result<HttpAddress> parsed = ParseHttpAddress(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error().text();
  return parsed.value_or(HttpAddress{});
}

TEST(RefererForTest, PreviousAddressWithoutUserInfoExceptHttpsToHttp) {
  struct Case {
    const char* previous;
    const char* next;
    const char* referer;
  } cases[] = {
      {"http://u:p@a.example/x?q=1", "http://b.example/", "http://a.example/x?q=1"},
      {"http://a.example/x", "https://b.example/", "http://a.example/x"},
      {"https://u@a.example:8443/x", "https://b.example/", "https://a.example:8443/x"},
      {"https://a.example/x", "http://b.example/", ""},
      {"https://a.example/x", "http://a.example/y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.previous) + " -> " + c.next);
    EXPECT_EQ(RefererFor(Address(c.previous), Address(c.next)), c.referer);
  }
}

}  // namespace

}  // namespace nodeprobe
