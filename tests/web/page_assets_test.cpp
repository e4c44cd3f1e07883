// The dashboard's files as compiled in: every file the page, its style sheet
// and its modules refer to is there, and the page's security policy names
// only hosts it can name safely.
#include "web/page_assets.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

extern const std::string_view kIndexPage;

namespace orvanta::web {
namespace {

// "/assets/js/" + "./api.js" = "/assets/js/api.js"; "../x" goes up a level.
std::string Resolve(const std::string& from, const std::string& ref) {
  if (ref.rfind("/", 0) == 0) return ref;
  std::string dir = from.substr(0, from.rfind('/') + 1);
  std::string rest = ref;
  while (true) {
    if (rest.rfind("./", 0) == 0) {
      rest = rest.substr(2);
    } else if (rest.rfind("../", 0) == 0) {
      dir = dir.substr(0, dir.rfind('/', dir.size() - 2) + 1);
      rest = rest.substr(3);
    } else {
      return dir + rest;
    }
  }
}

// The local references in `text`: src and href attributes, url() in styles,
// and module imports.
std::vector<std::string> References(std::string_view text) {
  static const std::regex kRef(
      R"re((?:src|href)(?:="|:\s*')([^"']+)["']|url\('?([^')]+)'?\)|(?:from|import)\s*'([^']+)')re");
  std::vector<std::string> refs;
  std::string s(text);
  for (std::sregex_iterator it(s.begin(), s.end(), kRef), end; it != end; ++it) {
    for (size_t i = 1; i < it->size(); ++i) {
      if ((*it)[i].matched) refs.push_back((*it)[i].str());
    }
  }
  return refs;
}

TEST(PageAssets, EveryReferenceResolvesToAnAssetOfAKnownType) {
  std::map<std::string, const PageAsset*> assets;
  for (const PageAsset& a : PageAssets()) {
    EXPECT_EQ(a.path.rfind("/assets/", 0), 0u) << a.path;
    EXPECT_NE(a.contentType, "application/octet-stream") << a.path;
    EXPECT_FALSE(a.data.empty()) << a.path;
    assets[std::string(a.path)] = &a;
  }

  // Walk from the page through everything it loads.
  std::vector<std::pair<std::string, std::string_view>> todo = {{"/", kIndexPage}};
  std::set<std::string> seen;
  while (!todo.empty()) {
    auto [from, text] = todo.back();
    todo.pop_back();
    for (const std::string& ref : References(text)) {
      std::string path = Resolve(from, ref);
      if (!seen.insert(path).second) continue;
      auto it = assets.find(path);
      ASSERT_NE(it, assets.end()) << from << " refers to " << ref << ", which is not compiled in";
      // A library from a package is served, not read: its text is not ours.
      if (it->second->contentType.starts_with("text/") && !path.starts_with("/assets/vendor/")) {
        todo.emplace_back(path, it->second->data);
      }
    }
  }
  // Every module, the style sheet and the six fonts are reached.
  EXPECT_EQ(seen.size(), assets.size());
  EXPECT_TRUE(seen.count("/assets/js/settings.js"));
  EXPECT_TRUE(seen.count("/assets/fonts/jetbrains-mono-500.woff2"));
}

TEST(PageAssets, SecurityPolicyNamesOnlyPlainHosts) {
  const std::string self =
      "default-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'self'";
  struct Case {
    std::string host, want;
  } cases[] = {
      {"127.0.0.1:3000",
       "default-src 'self'; connect-src 'self' ws://127.0.0.1:3000 wss://127.0.0.1:3000; "
       "base-uri 'none'; form-action 'self'"},
      {"noc-1.example",
       "default-src 'self'; connect-src 'self' ws://noc-1.example wss://noc-1.example; "
       "base-uri 'none'; form-action 'self'"},
      // Not expressible as a source (IPv6), or not a host at all: 'self' only.
      {"[::1]:3000", self},
      {"", self},
      {"a..b", self},
      {".a", self},
      {"host:", self},
      {"host:123456", self},
      {"host:80x", self},
      {"evil; script-src *", self},
      {"a'b", self},
  };
  for (const Case& c : cases) EXPECT_EQ(PageSecurityPolicy(c.host), c.want) << c.host;
}

}  // namespace
}  // namespace orvanta::web
