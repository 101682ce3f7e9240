#include "checks/user_info_mask.h"

#include <gtest/gtest.h>

namespace nodeprobe {

namespace {

// The hint shows the user information of the text masked, whatever
// characters it holds, and the rest exactly as written. Addresses are
// hint-line texts: the server address of a configuration (url lines joined)
// plus the probe path.
TEST(MaskUserInfoTest, MasksEveryAddressOfTheText) {
  const std::string probe = "/api/v2/runner/storage/latest?os=linux&arch=amd64";
  struct Case {
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      // Forms that were masked before.
      {"http://user:secret@host" + probe, "http://user:xxxxx@host" + probe},
      {"https://user:s:e@c@host:8443/x", "https://user:xxxxx@host:8443/x"},
      {"http://deploy:Pa?ss@host/", "http://deploy:xxxxx@host/"},
      {"http://deploy:Pa#ss@host/x", "http://deploy:xxxxx@host/x"},
      {"https://ghp_T0KEN@host/", "https://xxxxx@host/"},
      {"https://ghp_T0KEN@host", "https://xxxxx@host"},
      {"http://:pw@host/", "http://:xxxxx@host/"},
      {"http://user:secret@host\r" + probe, "http://user:xxxxx@host\r" + probe},
      {"x http://user:secret@[bad/x", "x http://user:xxxxx@[bad/x"},
      {"http://host:8080?u=a:b@c", "http://host:xxxxx@c"},  // an "@" in the query masks what precedes it
      // A second address joined on by a second url line: the user
      // information runs from the first marker to the last "@".
      {"http://a:8080mirror_url: http://user:S3cr3t@b:8080" + probe, "http://a:xxxxx@b:8080" + probe},
      {"http://a:8080mirror_url: http://T0ken@b:8080" + probe, "http://a:xxxxx@b:8080" + probe},
      {"http://u:p1@a/ http://v:p2@b/", "http://u:xxxxx@b/"},
      {"http://a/\thttps://T0ken@b/", "http://a/\thttps:xxxxx@b/"},
      {"http://a/ T0ken@b/", "http://xxxxx@b/"},
      {"http://a:1mirror_url:http://user:S3cr3t@b:2" + probe, "http://a:xxxxx@b:2" + probe},
      // Blanks, tabs and other control characters in the user information.
      {"http://user:S3cretPW\t@host:8080" + probe, "http://user:xxxxx@host:8080" + probe},
      {"http://user:S3cret PW@host:8080" + probe, "http://user:xxxxx@host:8080" + probe},
      {"http://user:S3c\tret PW\r@host", "http://user:xxxxx@host"},
      {"http://T0k en@host/", "http://xxxxx@host/"},
      {"http://T0ken\t:@host/", "http://xxxxx:@host/"},
      {"http://us er:S3cr3t@host/", "http://us er:xxxxx@host/"},
      {"http:/ /user:S3cr3t@host/", "http:/ /user:xxxxx@host/"},
      {"http:// user:S3cr3t\n@host/", "http:// user:xxxxx@host/"},
      // Markers without "//": any mix of "/" and "\", any case, other schemes.
      {"http:/user:S3cr3t@h:8" + probe, "http:/user:xxxxx@h:8" + probe},
      {"http:\\\\user:S3cr3t@h:8" + probe, "http:\\\\user:xxxxx@h:8" + probe},
      {"HTTPS:\\/user:S3cr3t@h/", "HTTPS:\\/user:xxxxx@h/"},
      {"http:///user:S3cr3t@h/", "http:///user:xxxxx@h/"},
      {"svn+ssh.x-2://user:S3cr3t@h/", "svn+ssh.x-2://user:xxxxx@h/"},
      // "://" inside the password, and empty passwords.
      {"http://user:pa://S3cr3t@h", "http://user:xxxxx@h"},
      {"http://T0ken:@h", "http://xxxxx:@h"},
      {"http://user:@host/", "http://xxxxx:@host/"},
      // An "@" in the path: what stands before the last "@" is masked; a
      // user name holding an "@" is a token followed by such a path.
      {"http://host/a:b@c", "http://host/a:xxxxx@c"},
      {"http://host/p@q", "http://xxxxx@q"},
      {"http://T0ken@host/a:b@c", "http://xxxxx:xxxxx@c"},
      // Nothing to mask.
      {"http://@host/", "http://@host/"},
      {"http://host" + probe, "http://host" + probe},
      {"httpx:user:secret@host", "httpx:user:secret@host"},  // no slash after the ":"
      {"://user:secret@host", "://user:secret@host"},        // no scheme
      {"1+2://user:secret@host", "1+2://user:secret@host"},  // a scheme begins with a letter
      {"", ""},
      {"http://", "http://"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskUserInfo(c.text), c.masked) << c.text;
    EXPECT_EQ(MaskUserInfo(c.masked), c.masked) << c.masked;
  }
}

}  // namespace

}  // namespace nodeprobe
