// Version texts, the installer's name and the manifest's decoding.
#include "update/download.h"
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tw::update;

// Every text yields at least one part, and a part that is no number counts as 0 instead of failing
// the parse. Leading lower-case v's are dropped, but "V1.0.30" keeps its capital and so starts
// with 0. Both the point and the dash separate parts: "1.0.28-rc2" gives 1, 0, 28 and then 0 for
// "rc2". A value above 18446744073709551615 also becomes 0.
TEST(Versions, Parts) {
  struct C {
    const char* text;
    std::vector<std::uint64_t> parts;
  };
  for (const C& c : std::vector<C>{
           {"1.0.27", {1, 0, 27}},
           {"1.0.28-rc2", {1, 0, 28, 0}},
           {"1.0.27-1", {1, 0, 27, 1}},
           {"vv1.2", {1, 2}},
           {"V1.0.30", {0, 0, 30}},
           {"\u00a0 1.2\u2003\n", {1, 2}},
           {"1.2.", {1, 2, 0}},
           {"+3.4", {3, 4}},
           {"++3", {0}},
           {"1..2", {1, 0, 2}},
           {"99999999999999999999.1", {0, 1}},
           {"18446744073709551615", {18446744073709551615ull}},
           {"", {0}},
           {"1.0 beta", {1, 0}},
       })
    EXPECT_EQ(parse_version_parts(c.text), c.parts) << c.text;
}

TEST(Versions, Newer) {
  struct C {
    const char* candidate;
    const char* current;
    bool newer;
  };
  for (const C& c : std::vector<C>{
           {"1.0.27", "1.0.27", false},
           {"1.0.27.0", "1.0.27", false},
           {"v1.0.27", "1.0.27", false},
           {"1.0.26", "1.0.27", false},
           {"1.0.28", "1.0.27", true},
           {"1.0.27.1", "1.0.27", true},
           {"1.0.28-beta", "1.0.27", true},
           {"1.0.27-1", "1.0.27", true},
           {"1.1", "1.0.99", true},
           {"2", "1.99.99", true},
           {"V1.0.30", "1.0.27", false},
           {"99999999999999999999", "1.0", false},
           {"1.0.10", "1.0.9", true},
       })
    EXPECT_EQ(version_is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// With the slashes dropped, "../../etc/x" becomes "....etcx", which stays one file name and cannot
// climb out of a folder. Letters outside ASCII go as well.
TEST(Versions, InstallerNameKeepsOnlyPointsDigitsAndLetters) {
  struct C {
    const char* version;
    const char* name;
  };
  for (const C& c : std::vector<C>{
           {"1.0.28", "Tarnwick Corvel Setup 1.0.28"},
           {"1.0.28 beta/2", "Tarnwick Corvel Setup 1.0.28beta2"},
           {"../../etc/x", "Tarnwick Corvel Setup ....etcx"},
           {"1.0.28-б\\x", "Tarnwick Corvel Setup 1.0.28x"},
           {"", "Tarnwick Corvel Setup "},
       })
    EXPECT_EQ(installer_file_name(c.version), c.name) << c.version;
}

// Only the notes may be absent, and they then decode as empty, while an explicit null is refused.
// Unknown keys are ignored, a repeated key is an error, and after the object nothing but white
// space may follow.
TEST(Manifest, Decoding) {
  struct C {
    const char* body;
    const char* want;  // "version|notes|url|signature" or the error
  };
  for (const C& c : std::vector<C>{
           {R"({"version":"1.0.28","notes":"n","url":"u","signature":"s"})", "1.0.28|n|u|s"},
           {R"( {"signature":"s","url":"u","version":"1.0.28"} )", "1.0.28||u|s"},
           {R"({"version":"1.0.28","notes":"n","url":"u","signature":"s","pub_date":1,"x":{}})", "1.0.28|n|u|s"},
           {"{\"version\":\"1\",\"url\":\"u\",\"signature\":\"s\"}\n\t ", "1||u|s"},
           {R"({"version":"1.0.28","notes":null,"url":"u","signature":"s"})", "bad_list"},
           {R"({"version":"1.0.28","notes":"n","signature":"s"})", "bad_list"},
           {R"({"version":"1.0.28","notes":"n","url":"u"})", "bad_list"},
           {R"({"notes":"n","url":"u","signature":"s"})", "bad_list"},
           {R"({"version":1.28,"url":"u","signature":"s"})", "bad_list"},
           {R"({"version":"1","version":"2","url":"u","signature":"s"})", "bad_list"},
           {R"({"version":"1","url":"u","signature":"s"} x)", "bad_list"},
           {R"({"version":"1","url":"u","signature":"s"}{})", "bad_list"},
           {R"(["1","n","u","s"])", "bad_list"},
           {"", "bad_list"},
           {"<html>404</html>", "bad_list"},
       }) {
    auto m = decode_manifest(c.body);
    // A decoded manifest contains three bars here, so it cannot be mistaken for the bare error
    // text.
    std::string got = m ? m->version + "|" + m->notes + "|" + m->url + "|" + m->signature : m.error();
    EXPECT_EQ(got, c.want) << c.body;
  }
}

}  // namespace
