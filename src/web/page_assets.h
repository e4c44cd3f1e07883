// The dashboard's parts besides the page template: its style sheet, script
// modules and fonts, compiled into the program and served under "/assets/",
// and the Content-Security-Policy the page is served with. Together they let
// the page load nothing from other hosts, which an isolated management
// network needs and which tells no outside party when the page is opened.
//
// Everything here is immutable after the first call; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::web {

struct PageAsset {
  std::string_view path;          // "/assets/js/main.js"
  std::string_view contentType;   // by the file name's extension
  std::string_view cacheControl;  // fonts are kept a week, the rest fetched anew
  std::string_view data;          // the file's bytes, in the program's data
};

// Every asset, in the order of the build's list.
const std::vector<PageAsset>& PageAssets();

// The page's Content-Security-Policy for a request whose Host header is
// `host`: scripts, styles, fonts and connections from the page's own origin
// only, and its live feed over ws: or wss: to the same host. A Host that is
// not a plain name or IPv4 address with an optional port is left out, and
// the policy then relies on 'self' alone (which current browsers also apply
// to the WebSocket).
std::string PageSecurityPolicy(std::string_view host);

}  // namespace orvanta::web
