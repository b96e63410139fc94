/*
 * Checks parse_url by what it gives back: the normalised text, a refusal as an empty result, the
 * origin and target, and whether the host is loopback. The table tests assert that a URL came back
 * before using it, so a wrongly refused input ends that test at once.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::parse_url;

TEST(ParseUrl, SerialisesAsTheUrlStandardDoes) {
  struct Case {
    const char* input;
    const char* href;
  };
  // A port equal to the scheme's default is dropped. In "127.1" the last number fills the
  // remaining three bytes, giving 127.0.0.1. Of two equally long zero runs in an IPv6 address the
  // first is shortened. A backslash counts as "/", and tabs are removed before dot segments are
  // resolved, so ".\t./" acts as "../".
  const Case cases[] = {
      {"https://API.Example.com/v1/student/x", "https://api.example.com/v1/student/x"},
      {"https://api.example.com:443/a", "https://api.example.com/a"},
      {"http://127.0.0.1:80/a", "http://127.0.0.1/a"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"http://127.1:8080/a", "http://127.0.0.1:8080/a"},
      {"http://0x7f.0.0.1/a", "http://127.0.0.1/a"},
      {"http://[0:0:0:0:0:0:0:1]:9/a", "http://[::1]:9/a"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"https://h/v1/student/%2e%2E/x", "https://h/v1/x"},
      {"https://h/v1/student/.%2e/x", "https://h/v1/x"},
      {"https://h/v1/student/./x/.", "https://h/v1/student/x/"},
      {"https://h/v1/student/a\\..\\b", "https://h/v1/student/b"},
      {"https://h/v1/student/.\t./x", "https://h/v1/x"},
      {"https://h/v1/student//x", "https://h/v1/student//x"},
      {"https://h/a b/\"<>`{}^|", "https://h/a%20b/%22%3C%3E%60%7B%7D^|"},
      {"https://h/\xE6\x97\xA5", "https://h/%E6%97%A5"},
      {"https://h/p?a b'c#f g", "https://h/p?a%20b%27c#f%20g"},
      {"  https://h/p  ", "https://h/p"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(ParseUrl, RefusesWhatCannotBeAServiceUrl) {
  // Several sit just past a limit: port 65536 (the largest is 65535), 256 in an IPv4 byte, five
  // IPv4 parts, and three IPv6 groups without "::".
  for (const char* input :
       {"", "/v1/student/", "ftp://h/", "https://", "https://:80/", "https://user@h/x", "https://h:65536/",
        "https://h:8x/", "https://ex ample/", "https://h%2Fx/", "http://256.0.0.1/", "http://1.2.3.4.5/",
        "http://[::1/", "http://[1:2:3]/", "https://\xE6\x97\xA5.example/"}) {
    EXPECT_FALSE(parse_url(input).has_value()) << input;
  }
}

TEST(ParseUrl, OriginAndTargetAreWhatIsComparedAndSent) {
  auto url = parse_url("https://api.example.com:8443/v1/student/a%20b?x=1#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->origin(), "https://api.example.com:8443");
  // The fragment is left out, while the query and the existing escape stay as written.
  EXPECT_EQ(url->target(), "/v1/student/a%20b?x=1");
}

TEST(ParseUrl, LoopbackHosts) {
  struct Case {
    const char* input;
    bool loopback;
  };
  const Case cases[] = {{"http://127.0.0.1/", true},         {"http://127.200.3.4/", true},
                        {"http://localhost/", true},         {"http://[::1]/", true},
                        {"http://128.0.0.1/", false},        {"http://localhost.evil/", false},
                        {"http://127.0.0.1.nip.io/", false}, {"http://[::2]/", false}};
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->host_is_loopback(), c.loopback) << c.input;
  }
}

}  // namespace
