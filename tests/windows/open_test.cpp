#include "windows/open.h"

#include "fakes.h"

#include <fstream>

using namespace tw::windows;
using twt::WinTest;

TEST(OpenScope, Table) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.com", true},     {"http://a.b", true},          {"mailto:me@x.org", true},
      {"tel:123", true},                 {"https://пример.рф", true},   {"https://_x", true},
      {"https://-x.com", false},         {"https://.x", false},         {"https://a", false},
      {"https://a\nb", false},           {"https://ab\n", true},        {"HTTPS://x.com", false},
      {"ftp://x.com", false},            {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"", false},                       {"mailto:", false},            {"tel:+123", false},
  };
  for (auto& c : cases) EXPECT_EQ(url_admitted(c.url), c.ok) << c.url;
}

using OpenTest = WinTest;

TEST_F(OpenTest, OpenFolderNeedsAFolder) {
  std::ofstream(root / "f.txt") << "x";
  EXPECT_EQ(open_folder((root / "f.txt").string()).error(), "Папка не найдена");
  EXPECT_EQ(open_folder((root / "missing").string()).error(), "Папка не найдена");
}
