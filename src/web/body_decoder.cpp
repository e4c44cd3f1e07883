/*
 * Fills record fields from a request body. The Content-Type picks one of four decoders. Any
 * Content-Encoding is undone first, last coding first, through zlib or Brotli in 64 KiB steps,
 * with the output size checked against the limit between steps. A body that cannot be decoded
 * becomes a 400, and one whose decompressed size passes the limit becomes a 413.
 */
#include "web/body_decoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "common/strings.h"

namespace orvanta::web {
namespace {

// The size check runs before each step, so the output can pass the limit by up to one chunk before
// the step that refuses it.
constexpr size_t kChunk = 64 * 1024;

// The media type that picks the decoder: lower-cased, "type/vnd.name+suffix"
// rewritten to "type/suffix", cut at the first ";".
std::string mediaType(std::string_view contentType) {
  std::string t = AsciiLower(contentType);
  size_t slash = t.find('/');
  // Example: "application/vnd.api+json; charset=utf-8" becomes "application/json; charset=utf-8"
  // here, then "application/json" once cut at the ";".
  if (slash != std::string::npos && t.compare(slash + 1, 4, "vnd.") == 0) {
    size_t plus = t.find('+', slash);
    size_t semi = t.find(';');
    // A "+" that appears only after the ";", inside a parameter, leaves the type alone.
    if (plus != std::string::npos && (semi == std::string::npos || plus < semi)) {
      t.erase(slash + 1, plus - slash);
    }
  }
  // With no ";", find returns npos, and min keeps the whole string.
  t.resize(std::min(t.size(), t.find(';')));
  return std::string(TrimSpaces(t));
}

// Inflates a zlib, gzip or raw deflate stream; `windowBits` picks which.
StatusOr<std::string> inflateBody(std::string_view body, int windowBits, const char* name,
                                  size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK)
    return Status::Internal(fmt::format("{}: out of memory", name));
  // From here on, inflateEnd runs on every return path.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
  // zlib's input pointer is not const, but inflate only reads through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  std::string out;
  while (true) {
    if (out.size() > limit) return Status::TooLarge("Request Entity Too Large");
    size_t have = out.size();
    out.resize(have + kChunk);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    zs.avail_out = kChunk;
    int rc = inflate(&zs, Z_NO_FLUSH);
    // Shrinks to the bytes inflate actually wrote.
    out.resize(have + kChunk - zs.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // All input was consumed but the stream has not ended, so the body was cut short.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      return Status::InvalidArgument(fmt::format("{}: unexpected end of data", name));
    }
    return Status::InvalidArgument(
        fmt::format("{}: {}", name, zs.msg != nullptr ? zs.msg : "invalid data"));
  }
  // The last step may have pushed the output past the limit.
  if (out.size() > limit) return Status::TooLarge("Request Entity Too Large");
  return out;
}

StatusOr<std::string> unbrotli(std::string_view body, size_t limit) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return Status::Internal("brotli: out of memory");
  const uint8_t* next = reinterpret_cast<const uint8_t*>(body.data());
  size_t available = body.size();
  std::string out;
  while (true) {
    if (out.size() > limit) return Status::TooLarge("Request Entity Too Large");
    size_t have = out.size();
    out.resize(have + kChunk);
    uint8_t* dest = reinterpret_cast<uint8_t*>(out.data() + have);
    size_t room = kChunk;
    BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(state.get(), &available, &next, &room, &dest, nullptr);
    out.resize(have + kChunk - room);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole body was given at once, so needing more input means the stream is truncated.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return Status::InvalidArgument("brotli: unexpected end of data");
    }
    return Status::InvalidArgument(fmt::format(
        "brotli: {}", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))));
  }
  if (out.size() > limit) return Status::TooLarge("Request Entity Too Large");
  return out;
}

StatusOr<std::string> undoCoding(std::string_view coding, std::string_view body, size_t limit) {
  if (coding == "gzip" || coding == "x-gzip") {
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    return inflateBody(body, 16 + MAX_WBITS, "gzip", limit);
  }
  if (coding == "deflate") {
    // The coding is a zlib stream, but some clients send bare deflate data.
    StatusOr<std::string> out = inflateBody(body, MAX_WBITS, "deflate", limit);
    if (out.ok() || out.code() == StatusCode::kTooLarge) return out;
    // Negative window bits read raw deflate with no zlib header. If this also fails, the zlib
    // attempt's error is the one reported.
    StatusOr<std::string> raw = inflateBody(body, -MAX_WBITS, "deflate", limit);
    return raw.ok() || raw.code() == StatusCode::kTooLarge ? std::move(raw) : std::move(out);
  }
  // Only "br" and "brotli" reach this point, because decodeContent stops at any other coding.
  return unbrotli(body, limit);
}

// The body with the codings of `contentEncoding` undone, last applied first.
// Codings other than gzip, deflate, br and brotli leave the body as it is.
// kTooLarge when the result would exceed `limit` bytes.
StatusOr<std::string> decodeContent(std::string_view body, std::string_view contentEncoding,
                                    size_t limit) {
  // Codings are listed in the order they were applied; undo the last first.
  std::vector<std::string> codings;
  std::string_view rest = contentEncoding;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string coding = AsciiLower(TrimSpaces(rest.substr(0, comma)));
    // Example: "gzip, identity, br" keeps gzip and br, so br is undone first, then gzip.
    if (!coding.empty() && coding != "identity") codings.push_back(std::move(coding));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
  }
  std::string out(body);
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    const std::string& c = *it;
    // An unknown coding stops the undoing. For "gzip, foo", nothing is undone and the body is
    // passed on still compressed.
    if (c != "gzip" && c != "x-gzip" && c != "deflate" && c != "br" && c != "brotli") break;
    StatusOr<std::string> next = undoCoding(c, out, limit);
    if (!next.ok()) return next.status();
    out = std::move(*next);
  }
  return out;
}

BodyForm bodyFormOf(std::string_view contentType) {
  std::string t = mediaType(contentType);
  if (t.size() >= 4 && t.compare(t.size() - 4, 4, "json") == 0) return BodyForm::kJson;
  if (t == "application/x-www-form-urlencoded") return BodyForm::kUrlEncoded;
  if (t == "multipart/form-data") return BodyForm::kMultipart;
  if (t == "text/xml" || t == "application/xml") return BodyForm::kXml;
  return BodyForm::kUnreadable;
}

}  // namespace

BodyForm BodyFormOfForTesting(std::string_view contentType) { return bodyFormOf(contentType); }

HandlerResult DecodeBody(const Request& request, RecordFields fields) {
  std::string_view contentType = request.Header("Content-Type");
  BodyForm form = bodyFormOf(contentType);
  // A missing header reads as empty and lands here, before any decompression work is done.
  if (form == BodyForm::kUnreadable) return HttpError{400, "Unprocessable Entity"};

  std::string_view body = request.body();
  std::string decoded;
  if (std::string_view coding = request.Header("Content-Encoding"); !coding.empty()) {
    StatusOr<std::string> d = decodeContent(body, coding, kMaxBodySize);
    // Only an output that passes the size limit gives 413. Every other decoding error gives 400.
    if (!d.ok()) return HttpError{d.code() == StatusCode::kTooLarge ? 413u : 400u, d.message()};
    decoded = std::move(*d);
    // `body` now views `decoded`, which lives until the function returns.
    body = decoded;
  }

  Status s;
  switch (form) {
    case BodyForm::kJson:
      s = DecodeJsonRecord(body, fields);
      break;
    case BodyForm::kUrlEncoded:
      s = DecodeUrlEncodedForm(body, fields);
      break;
    case BodyForm::kMultipart:
      s = DecodeMultipartForm(body, contentType, fields);
      break;
    case BodyForm::kXml:
      s = DecodeXmlRecord(body, fields);
      break;
    // This case cannot be reached after the early return. `s` stays ok here.
    case BodyForm::kUnreadable:
      break;
  }
  if (!s.ok()) return HttpError{400, s.message()};
  return std::nullopt;
}

}  // namespace orvanta::web
