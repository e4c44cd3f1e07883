// The form body decoders: URL-encoded forms and multipart forms. Both name
// fields by the record's field names ("ChatID"), matched case-insensitively;
// of repeated names the last value wins.
#include <fmt/format.h>

#include "common/strings.h"
#include "web/body_decoder.h"

namespace orvanta::web {
namespace {

const FieldRef* fieldNamed(RecordFields fields, std::string_view name) {
  for (const FieldRef& f : fields) {
    if (EqualsIgnoreCase(f.name, name)) return &f;
  }
  return nullptr;
}

// Stores one form value. An empty value leaves an integer field as it was.
Status assign(RecordFields fields, std::string_view name, std::string value) {
  const FieldRef* f = fieldNamed(fields, name);
  if (f == nullptr) return Status();
  if (f->text != nullptr) {
    *f->text = std::move(value);
    if (f->seen != nullptr) *f->seen = true;
    return Status();
  }
  if (value.empty()) return Status();
  if (f->flag != nullptr) {
    std::optional<bool> b = ParseFlag(value);
    if (!b) {
      return Status::InvalidArgument(
          fmt::format("schema: error converting value for \"{}\"", name));
    }
    *f->flag = *b;
  } else {
    std::optional<int64_t> n = ParseInt64(value);
    if (!n) {
      return Status::InvalidArgument(
          fmt::format("schema: error converting value for \"{}\"", name));
    }
    *f->number = *n;
  }
  if (f->seen != nullptr) *f->seen = true;
  return Status();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes undone; "+" read as a space when `plusIsSpace`.
StatusOr<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else {
      int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return Status::InvalidArgument(fmt::format("invalid URL escape \"{}\"",
                                                   s.substr(i, std::min<size_t>(3, s.size() - i))));
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::optional<bool> ParseFlag(std::string_view text) {
  for (std::string_view yes : {"true", "1", "on"}) {
    if (EqualsIgnoreCase(text, yes)) return true;
  }
  for (std::string_view no : {"false", "0", "off"}) {
    if (EqualsIgnoreCase(text, no)) return false;
  }
  return std::nullopt;
}

// component = *( unreserved / "+" / pct-encoded ), "+" standing for a space.
StatusOr<std::string> UnescapeUrlComponent(std::string_view s) { return unescape(s, true); }

StatusOr<std::string> UnescapePathSegment(std::string_view s) { return unescape(s, false); }

namespace {

// ---- Multipart (RFC 2046, section 5.1.1) ----
//
//   multipart-body  = [preamble CRLF] dash-boundary padding CRLF body-part
//                     *( CRLF dash-boundary padding CRLF body-part )
//                     CRLF dash-boundary "--" [padding] [CRLF epilogue]
//   dash-boundary   = "--" boundary
//   body-part       = *( header CRLF ) CRLF *OCTET
//   header          = name ":" value
// Each consumer below takes its piece from the front of `in` and leaves `in`
// untouched when it fails.

bool consumePrefix(std::string_view* in, std::string_view prefix) {
  if (in->substr(0, prefix.size()) != prefix) return false;
  in->remove_prefix(prefix.size());
  return true;
}

void consumePadding(std::string_view* in) {
  while (!in->empty() && (in->front() == ' ' || in->front() == '\t')) in->remove_prefix(1);
}

// One header line without its CRLF; false at the blank line that ends the
// headers (which is consumed) or when no CRLF follows.
bool consumeHeaderLine(std::string_view* in, std::string_view* line, bool* malformed) {
  size_t end = in->find("\r\n");
  if (end == std::string_view::npos) {
    *malformed = true;
    return false;
  }
  *line = in->substr(0, end);
  in->remove_prefix(end + 2);
  return !line->empty();
}

// A token or a quoted string, the value of a header parameter.
std::string consumeParamValue(std::string_view* in) {
  std::string value;
  if (!in->empty() && in->front() == '"') {
    in->remove_prefix(1);
    while (!in->empty() && in->front() != '"') {
      if (in->front() == '\\' && in->size() > 1) in->remove_prefix(1);
      value.push_back(in->front());
      in->remove_prefix(1);
    }
    if (!in->empty()) in->remove_prefix(1);  // the closing quote
    return value;
  }
  size_t end = in->find(';');
  value = std::string(TrimSpaces(in->substr(0, end)));
  in->remove_prefix(end == std::string_view::npos ? in->size() : end);
  return value;
}

// The parameter `want` of a header value (empty when absent; `*found`
// tells an absent parameter from an empty one):
//   value = type *( ";" name "=" ( token / quoted-string ) )
std::string headerParam(std::string_view value, std::string_view want, bool* found) {
  *found = false;
  std::string result;
  size_t semi = value.find(';');
  std::string_view in = semi == std::string_view::npos ? "" : value.substr(semi + 1);
  while (!in.empty()) {
    consumePadding(&in);
    size_t eq = in.find_first_of("=;");
    if (eq == std::string_view::npos) break;
    if (in[eq] == ';') {  // a parameter without a value
      in.remove_prefix(eq + 1);
      continue;
    }
    std::string_view name = TrimSpaces(in.substr(0, eq));
    in.remove_prefix(eq + 1);
    consumePadding(&in);
    std::string v = consumeParamValue(&in);
    if (EqualsIgnoreCase(name, want)) {
      *found = true;
      result = std::move(v);
    }
    size_t next = in.find(';');
    if (next == std::string_view::npos) break;
    in.remove_prefix(next + 1);
  }
  return result;
}

// The part's headers; `*name` and `*isFile` from its Content-Disposition.
Status consumePartHeaders(std::string_view* in, std::string* name, bool* isFile) {
  name->clear();
  *isFile = false;
  std::string_view line;
  bool malformed = false;
  while (consumeHeaderLine(in, &line, &malformed)) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return Status::InvalidArgument("multipart: malformed part header");
    }
    if (!EqualsIgnoreCase(TrimSpaces(line.substr(0, colon)), "Content-Disposition")) continue;
    std::string_view value = TrimUnicodeSpace(line.substr(colon + 1));
    bool found = false;
    *name = headerParam(value, "name", &found);
    headerParam(value, "filename", isFile);
  }
  if (malformed) return Status::InvalidArgument("multipart: unexpected end of body");
  return Status();
}

}  // namespace

StatusOr<std::vector<std::pair<std::string, std::string>>> ParseUrlEncoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  // form = pair *( "&" pair ); pair = name [ "=" value ]
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    StatusOr<std::string> name = UnescapeUrlComponent(pair.substr(0, eq));
    if (!name.ok()) return name.status();
    StatusOr<std::string> value =
        UnescapeUrlComponent(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!value.ok()) return value.status();
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

StatusOr<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view target) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::vector<std::pair<std::string, std::string>>();
  return ParseUrlEncoded(target.substr(q + 1));
}

Status DecodeUrlEncodedForm(std::string_view body, RecordFields fields) {
  auto pairs = ParseUrlEncoded(body);
  if (!pairs.ok()) return pairs.status();
  for (auto& [name, value] : *pairs) {
    if (Status s = assign(fields, name, std::move(value)); !s.ok()) return s;
  }
  return Status();
}

Status DecodeMultipartForm(std::string_view body, std::string_view contentType,
                           RecordFields fields) {
  bool found = false;
  std::string boundary = headerParam(contentType, "boundary", &found);
  if (boundary.empty()) return Status::InvalidArgument("multipart: no boundary in Content-Type");
  const std::string dashBoundary = "--" + boundary;
  const std::string delimiter = "\r\n" + dashBoundary;

  std::string_view in = body;
  if (!consumePrefix(&in, dashBoundary)) {
    size_t start = in.find(delimiter);  // after a preamble
    if (start == std::string_view::npos)
      return Status::InvalidArgument("multipart: no opening boundary");
    in.remove_prefix(start + delimiter.size());
  }
  while (true) {
    if (consumePrefix(&in, "--")) return Status();  // the close delimiter
    consumePadding(&in);
    if (!consumePrefix(&in, "\r\n"))
      return Status::InvalidArgument("multipart: malformed boundary line");

    std::string name;
    bool isFile = false;
    if (Status s = consumePartHeaders(&in, &name, &isFile); !s.ok()) return s;
    size_t end = in.find(delimiter);
    if (end == std::string_view::npos)
      return Status::InvalidArgument("multipart: unexpected end of body");
    std::string_view content = in.substr(0, end);
    in.remove_prefix(end + delimiter.size());
    // Files are not form values; parts without a name belong to no field.
    if (isFile || name.empty()) continue;
    if (Status s = assign(fields, name, std::string(content)); !s.ok()) return s;
  }
}

}  // namespace orvanta::web
