#include "web/page_assets.h"

#include <cstddef>
#include <utility>

#include "common/strings.h"

// The table the build makes from the list in src/web/CMakeLists.txt.
extern const std::pair<std::string_view, std::string_view> kPageAssets[];
extern const size_t kPageAssetsCount;

namespace orvanta::web {
namespace {

struct FileType {
  std::string_view extension, contentType, cacheControl;
};

// The script modules and the style sheet may change with any build and must
// match the page, so the browser fetches them with every page load (50 KB);
// a font changes only with its package.
constexpr FileType kTypes[] = {
    {".css", "text/css; charset=utf-8", "no-cache"},
    {".js", "text/javascript; charset=utf-8", "no-cache"},
    {".woff2", "font/woff2", "public, max-age=604800"},
};
constexpr FileType kOther = {"", "application/octet-stream", "no-cache"};
// A library from a Debian package, like a font, changes only with it.
constexpr FileType kVendorScript = {".js", "text/javascript; charset=utf-8",
                                    "public, max-age=604800"};

const FileType& typeOf(std::string_view path) {
  if (path.starts_with("/assets/vendor/") && path.ends_with(".js")) return kVendorScript;
  for (const FileType& t : kTypes) {
    if (path.ends_with(t.extension)) return t;
  }
  return kOther;
}

// host-source = label *( "." label ) [ ":" 1*5DIGIT ], a label being
// letters, digits and "-": what a policy may name without quoting.
bool plainHost(std::string_view host) {
  size_t colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (!IsAsciiDigit(c)) return false;
    }
  }
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  char previous = 0;
  for (char c : name) {
    bool ok = IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
              (c == '.' && previous != '.');
    if (!ok) return false;
    previous = c;
  }
  return true;
}

}  // namespace

const std::vector<PageAsset>& PageAssets() {
  static const auto* assets = [] {
    auto* list = new std::vector<PageAsset>;
    for (size_t i = 0; i < kPageAssetsCount; ++i) {
      const auto& [path, data] = kPageAssets[i];
      const FileType& type = typeOf(path);
      list->push_back(PageAsset{path, type.contentType, type.cacheControl, data});
    }
    return list;
  }();
  return *assets;
}

std::string PageSecurityPolicy(std::string_view host) {
  std::string connect = "connect-src 'self'";
  if (plainHost(host)) {
    connect += " ws://";
    connect += host;
    connect += " wss://";
    connect += host;
  }
  return "default-src 'self'; " + connect + "; base-uri 'none'; form-action 'self'";
}

}  // namespace orvanta::web
