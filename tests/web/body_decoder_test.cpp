/*
 * Tests body decoding for web requests. The helpers here cover choosing a form from Content-Type,
 * then reading JSON, URL-encoded, multipart or XML bodies into a record's fields. They also cover
 * undoing Content-Encoding and enforcing size limits. Decode wraps a body and its headers in a
 * Request, binds the record's fields with FieldsOf and runs DecodeBody. It reports either the
 * record re-encoded by ToJson or the returned error as "error <status>: <text>". Check compares
 * that string with the expected one, by prefix when the expectation ends in "...".
 */
#include "web/body_decoder.h"

#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>

#include "web/http_client.h"
#include "web/json_writer.h"
#include "web/requests.h"

namespace orvanta::web {
namespace {

using testing::Brotli;
using testing::Deflate;
using testing::Gzip;

// A record's canonical dump, or "error <status>: <text>".
template <typename Record>
std::string Decode(const std::string& contentType, const std::string& body,
                   const std::string& encoding = "") {
  // Headers are set only when given, so cases without a Content-Type or Content-Encoding exercise
  // the missing-header path.
  boost::beast::http::fields headers;
  if (!contentType.empty()) headers.set("Content-Type", contentType);
  if (!encoding.empty()) headers.set("Content-Encoding", encoding);
  Request request("POST", "/", "/", &headers, body);
  Record record;
  auto fields = FieldsOf(record);
  // A HandlerResult that tests true carries an error; when it is empty, the record holds the
  // decoded values.
  if (HandlerResult err = DecodeBody(request, fields)) {
    return "error " + std::to_string(err->status) + ": " + err->text;
  }
  return ToJson(record);
}

// Joins the two old-key fields and the new rule's two fields with "|", e.g. "a|1|b|2".
std::string DumpUpdate(const RuleUpdateRequest& r) {
  return r.OldPattern + "|" + std::to_string(r.OldContactID) + "|" + r.Rule.Pattern + "|" +
         std::to_string(r.Rule.ContactID);
}

struct Case {
  std::string contentType;
  std::string body;
  // Most wants are ToJson dumps of the record, so fields never set still appear with their zero
  // values.
  std::string want;  // a dump, or an error with its status and text (or its opening)
};

// Compares a result with `want`; an error ending in "..." is compared by its
// opening only.
void Check(const std::string& got, const std::string& want, const std::string& label) {
  // For example, "error 400: gzip: ..." compares only its first 17 characters. A want of exactly
  // "..." is compared whole.
  if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
    EXPECT_EQ(got.substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << label;
  } else {
    EXPECT_EQ(got, want) << label;
  }
}

constexpr const char* kJson = "application/json";

TEST(BodyDecoder, JsonContacts) {
  const Case cases[] = {
      {kJson, R"({"name":"a","chat_id":7,"token":"t"})", R"({"name":"a","chat_id":7,"token":"t"})"},
      {kJson, R"({"NAME":"a","Chat_ID":-7})", R"({"name":"a","chat_id":-7,"token":""})"},
      // Of repeated keys, spelled alike or not, the last wins.
      {kJson, R"({"chat_id":1,"CHAT_ID":2})", R"({"name":"","chat_id":2,"token":""})"},
      {kJson, R"({"CHAT_ID":2,"chat_id":1})", R"({"name":"","chat_id":1,"token":""})"},
      {kJson, R"({"x":{"name":"no","y":[1,{"chat_id":9}]},"name":"yes","z":null})",
       R"({"name":"yes","chat_id":0,"token":""})"},
      {kJson, "null", R"({"name":"","chat_id":0,"token":""})"},
      {kJson, R"({"name":null,"chat_id":null})", R"({"name":"","chat_id":0,"token":""})"},
      {kJson, " {} \r\n\t", R"({"name":"","chat_id":0,"token":""})"},
      {kJson, R"({"chat\u005fid":3,"name":"a\u003cb\n\u00e9"})",
       R"({"name":"a\u003cb\n)"
       "\xC3\xA9"
       R"(","chat_id":3,"token":""})"},
      {kJson, R"({"chat_id":9223372036854775807})",
       R"({"name":"","chat_id":9223372036854775807,"token":""})"},
      {kJson, R"({"chat_id":-9223372036854775808})",
       R"({"name":"","chat_id":-9223372036854775808,"token":""})"},
      {kJson, R"({"chat_id":-0})", R"({"name":"","chat_id":0,"token":""})"},
      // Integer fields take whole numbers within the signed 64-bit range only.
      {kJson, R"({"chat_id":"5"})", "error 400: cannot decode a string into \"chat_id\"..."},
      {kJson, R"({"chat_id":5.0})", "error 400: cannot decode a number into \"chat_id\"..."},
      {kJson, R"({"chat_id":5e0})", "error 400: cannot decode a number into \"chat_id\"..."},
      {kJson, R"({"chat_id":9223372036854775808})", "error 400: cannot decode a number..."},
      {kJson, R"({"chat_id":-9223372036854775809})", "error 400: cannot decode a number..."},
      {kJson, R"({"chat_id":true})", "error 400: cannot decode a boolean into \"chat_id\"..."},
      {kJson, R"({"chat_id":[]})",
       "error 400: cannot decode an array into \"chat_id\" (an integer)"},
      {kJson, R"({"name":5})", "error 400: cannot decode a number into \"name\" (a string)"},
      {kJson, R"({"name":{}})", "error 400: cannot decode an object into \"name\" (a string)"},
      {kJson, "[]", "error 400: cannot decode an array into a record"},
      {kJson, R"("x")", "error 400: cannot decode a string into a record"},
      {kJson, "5", "error 400: cannot decode a number into a record"},
      {kJson, "", "error 400: unexpected end of JSON input"},
      {kJson, "  \n", "error 400: unexpected end of JSON input"},
      {kJson, R"({"name":"a")", "error 400: unexpected end of JSON input"},
      {kJson, R"({"name":"a"} x)", "error 400: invalid JSON at offset..."},
      {kJson, "{}{}", "error 400: invalid JSON at offset..."},
      {kJson, "{name:1}", "error 400: invalid JSON at offset..."},
      {kJson, "{\"name\":\"\xE9\"}", "error 400: invalid JSON at offset..."},
  };
  for (const Case& c : cases)
    Check(Decode<storage::Contact>(c.contentType, c.body), c.want, c.body);
}

// Rule fields follow the same case-insensitive key match as Contact.
TEST(BodyDecoder, JsonRuleKeysMatchWhateverTheirCase) {
  EXPECT_EQ(Decode<storage::Rule>(kJson, R"({"pattern":"x","Contact_ID":5})"),
            R"({"pattern":"x","contact_id":5})");
  // A quoted number is refused for an integer field here too.
  Check(Decode<storage::Rule>(kJson, R"({"pattern":"x","contact_id":"5"})"), "error 400: cannot...",
        "");
}

// The media type is compared case-insensitively, and parameters after ';' are ignored, even with a
// space before the ';'. The "+json" suffix and text/json count as JSON, but "jsonx" does not. Only
// multipart/form-data is read as multipart. XML is chosen for the xml types listed, but not for
// atom+xml.
TEST(BodyDecoder, ContentTypePicksTheForm) {
  struct FormCase {
    std::string contentType;
    BodyForm want;
  } cases[] = {
      {"application/json", BodyForm::kJson},
      {"Application/JSON; charset=utf-8", BodyForm::kJson},
      {"application/vnd.api+json", BodyForm::kJson},
      {"text/json", BodyForm::kJson},
      {"application/json ;charset=utf-8", BodyForm::kJson},
      {"application/jsonx", BodyForm::kUnreadable},
      {"application/x-www-form-urlencoded", BodyForm::kUrlEncoded},
      {"application/x-www-form-urlencoded; charset=UTF-8", BodyForm::kUrlEncoded},
      {"multipart/form-data; boundary=xyz", BodyForm::kMultipart},
      {"multipart/mixed; boundary=xyz", BodyForm::kUnreadable},
      {"text/xml; charset=utf-8", BodyForm::kXml},
      {"application/xml", BodyForm::kXml},
      {"application/vnd.orvanta+xml", BodyForm::kXml},
      {"application/atom+xml", BodyForm::kUnreadable},
      {"text/plain", BodyForm::kUnreadable},
      {"", BodyForm::kUnreadable},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BodyFormOfForTesting(c.contentType), c.want) << c.contentType;
  // An unreadable form is refused with 400 before the body is looked at, even when the body is
  // valid JSON.
  EXPECT_EQ(Decode<storage::Rule>("", R"({"pattern":"x","contact_id":5})"),
            "error 400: Unprocessable Entity");
  EXPECT_EQ(Decode<storage::Rule>("text/plain", "pattern=x"), "error 400: Unprocessable Entity");
}

// Form keys match the record's field names, not its JSON names: "chatid" sets chat_id, while
// "chat_id" is ignored. Matching ignores case, and escapes in keys are decoded too. '+' becomes a
// space, and the last repeat wins. Empty pairs and keys without '=' are tolerated. Conversion
// failures carry a "schema:" prefix, and bad escapes quote the escape.
TEST(BodyDecoder, UrlEncodedFormsUseFieldNames) {
  constexpr const char* kForm = "application/x-www-form-urlencoded";
  const Case cases[] = {
      {kForm, "name=a&chatid=7", R"({"name":"a","chat_id":7,"token":""})"},
      {kForm, "name=a&chat_id=7", R"({"name":"a","chat_id":0,"token":""})"},
      {kForm, "Name=a+b%21&ChatID=-3&TOKEN=x%2By", R"({"name":"a b!","chat_id":-3,"token":"x+y"})"},
      {kForm, "name=1&name=2&&", R"({"name":"2","chat_id":0,"token":""})"},
      {kForm, "name&chatid=", R"({"name":"","chat_id":0,"token":""})"},
      {kForm, "na%6De=%E2%80%A8", "{\"name\":\"\\u2028\",\"chat_id\":0,\"token\":\"\"}"},
      {kForm, "", R"({"name":"","chat_id":0,"token":""})"},
      {kForm, "chatid=abc", R"(error 400: schema: error converting value for "chatid")"},
      {kForm, "chatid=7.5", "error 400: schema: error converting value for..."},
      {kForm, "chatid=99999999999999999999", "error 400: schema: error converting value for..."},
      {kForm, "name=%zz", R"(error 400: invalid URL escape "%zz")"},
      {kForm, "name=a%2", R"(error 400: invalid URL escape "%2")"},
  };
  for (const Case& c : cases)
    Check(Decode<storage::Contact>(c.contentType, c.body), c.want, c.body);

  // The nested Rule's fields are reached by their own names (Pattern, ContactID), flattened
  // alongside OldPattern and OldContactID.
  RuleUpdateRequest r;
  auto fields = FieldsOf(r);
  ASSERT_TRUE(
      DecodeUrlEncodedForm("oldpattern=a&OldContactID=1&Pattern=b&contactid=2", fields).ok());
  EXPECT_EQ(DumpUpdate(r), "a|1|b|2");
}

TEST(BodyDecoder, MultipartForms) {
  constexpr const char* kType = "multipart/form-data; boundary=XyZ";
  // The preamble and epilogue are skipped, and spaces after a boundary line are allowed. Header
  // names ignore case, and names may be unquoted. A part with a filename is skipped, so token
  // stays empty, and so is a part without a name. The CRLF before each boundary belongs to the
  // delimiter, so only the inner CRLF of the first value survives.
  const std::string good =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"Name\"\r\n\r\n"
      "line one\r\nline two\r\n"
      "--XyZ  \r\n"
      "content-disposition: form-data; name=chatid\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "-12\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"token\"; filename=\"t.txt\"\r\n\r\n"
      "a file, not a value\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data\r\n\r\n"
      "no name\r\n"
      "--XyZ--\r\nepilogue";
  // A quoted boundary may contain ';'. A body that is only the closing boundary leaves every field
  // zero.
  const Case cases[] = {
      {kType, good, R"({"name":"line one\r\nline two","chat_id":-12,"token":""})"},
      {"multipart/form-data; charset=utf-8; boundary=\"a;b\"",
       "--a;b\r\nContent-Disposition: form-data; name=\"Token\"\r\n\r\nt\r\n--a;b--",
       R"({"name":"","chat_id":0,"token":"t"})"},
      {kType, "--XyZ--", R"({"name":"","chat_id":0,"token":""})"},
      {"multipart/form-data", "--XyZ--", "error 400: multipart: no boundary in Content-Type"},
      {kType, "nothing here", "error 400: multipart: no opening boundary"},
      {kType, "--XyZ\r\nContent-Disposition: form-data; name=Name\r\n\r\nvalue",
       "error 400: multipart: unexpected end of body"},
      {kType, "--XyZ\r\nContent-Disposition: form-data; name=Name\r\n",
       "error 400: multipart: unexpected end of body"},
      {kType, "--XyZjunk\r\n", "error 400: multipart: malformed boundary line"},
      {kType, "--XyZ\r\nno colon\r\n\r\nv\r\n--XyZ--",
       "error 400: multipart: malformed part header"},
      {kType, "--XyZ\r\nContent-Disposition: form-data; name=ChatID\r\n\r\nx1\r\n--XyZ--",
       R"(error 400: schema: error converting value for "ChatID")"},
  };
  for (const Case& c : cases)
    Check(Decode<storage::Contact>(c.contentType, c.body), c.want, c.body);
}

TEST(BodyDecoder, XmlElementsBearFieldNames) {
  constexpr const char* kXml = "application/xml";
  // The root element's name does not matter. CDATA and the predefined entities are decoded, and
  // spaces around an integer are trimmed. An empty element leaves its field at zero. Every
  // failure, whatever its cause, shares the "failed to unmarshal:" prefix.
  const Case cases[] = {
      {kXml, "<contact><Name>a</Name><ChatID> 7 </ChatID><Token><![CDATA[x<y]]></Token></contact>",
       R"({"name":"a","chat_id":7,"token":"x\u003cy"})"},
      {"text/xml", "<?xml version=\"1.0\"?>\n<any>\n  <Name>&lt;b&gt; &amp;</Name>\n</any>",
       R"({"name":"\u003cb\u003e \u0026","chat_id":0,"token":""})"},
      {kXml, "<x><name>lower</name><Name>a<i>skip</i>b</Name><Name>last</Name><ChatID/></x>",
       R"({"name":"last","chat_id":0,"token":""})"},
      // Entities declared in the body are never expanded.
      {kXml, "<!DOCTYPE x [<!ENTITY e \"boom\">]><x><Token>&e;</Token></x>",
       R"({"name":"","chat_id":0,"token":"\u0026e;"})"},
      {kXml, "<x><ChatID>abc</ChatID></x>", "error 400: failed to unmarshal: ..."},
      {kXml, "", "error 400: failed to unmarshal: ..."},
      {kXml, "<x><Name>a</Name>", "error 400: failed to unmarshal: ..."},
      {kXml, "just text", "error 400: failed to unmarshal: ..."},
  };
  for (const Case& c : cases)
    Check(Decode<storage::Contact>(c.contentType, c.body), c.want, c.body);
}

// A parsed document costs memory per element and attribute, many times what
// "<a/>" or " a=''" costs in the body; such bodies are refused once the
// document would outgrow a small multiple of the body, while a body that is
// mostly text (a long token) still decodes whole.
TEST(BodyDecoder, XmlMemoryIsBoundedByTheBodySize) {
  // That is 4 MiB. repeat appends pieces only while the closing tag still fits, so each body ends
  // up at most kSize bytes.
  constexpr size_t kSize = 4 << 20;
  auto repeat = [](std::string_view open, std::string_view piece, std::string_view close) {
    std::string body(open);
    while (body.size() + piece.size() + close.size() <= kSize) body += piece;
    return body + std::string(close);
  };
  // Bodies made almost entirely of tiny elements or attributes would parse into many times their
  // size, so each is refused.
  constexpr const char* kTooMany =
      "error 400: failed to unmarshal: too many elements or attributes for a body of ...";
  const Case cases[] = {
      {"application/xml", repeat("<x>", "<a/>", "</x>"), kTooMany},
      {"application/xml", repeat("<x>", "<a></a>\n", "</x>"), kTooMany},
      {"application/xml", repeat("<x", " a=''", "/>"), kTooMany},
  };
  for (const Case& c : cases)
    Check(Decode<storage::Contact>(c.contentType, c.body), c.want, c.body.substr(0, 20));

  // The 24 bytes of markup before the token and 12 after bring the body to kSize - 28 bytes. The
  // body is nearly as large as the refused ones, but it is one long text node, so it decodes
  // whole.
  std::string token(kSize - 64, 't');
  EXPECT_EQ(Decode<storage::Contact>("application/xml",
                                     "<x><Name>n</Name><Token>" + token + "</Token></x>"),
            R"({"name":"n","chat_id":0,"token":")" + token + R"("})");
}

TEST(BodyDecoder, CompressedBodies) {
  const std::string json = R"({"name":"zip","chat_id":5,"token":""})";
  std::string rawDeflate;  // deflate data without the zlib wrapper
  {
    std::string z = Deflate(json);
    // The zlib wrapper is a 2-byte header plus a 4-byte Adler-32 trailer, so dropping the first 2
    // and last 4 bytes leaves raw deflate data. "deflate" must accept both forms.
    rawDeflate = z.substr(2, z.size() - 6);
  }
  struct EncCase {
    std::string encoding;
    std::string body;
    std::string want;
  } cases[] = {
      {"gzip", Gzip(json), json},
      {"GZIP", Gzip(json), json},
      {"deflate", Deflate(json), json},
      {"deflate", rawDeflate, json},
      {"br", Brotli(json), json},
      {"brotli", Brotli(json), json},
      {"identity", json, json},
      {"gzip, br", Brotli(Gzip(json)), json},
      {"gzip", json, "error 400: gzip: ..."},
      {"gzip", Gzip(json).substr(0, 12), "error 400: gzip: ..."},
      {"br", "not brotli at all", "error 400: brotli: ..."},
  };
  for (const auto& c : cases)
    Check(Decode<storage::Contact>(kJson, c.body, c.encoding), c.want, c.encoding);
}

TEST(BodyDecoder, DecompressedBodiesKeepTheSizeLimit) {
  // The JSON wrapping adds 11 bytes, so this body is kMaxBodySize + 11 bytes once decompressed.
  std::string big = "{\"name\":\"" + std::string(kMaxBodySize, 'a') + "\"}";
  for (std::string enc : {"gzip", "br", "deflate"}) {
    std::string body = enc == "gzip" ? Gzip(big) : enc == "br" ? Brotli(big) : Deflate(big);
    // Compressed, it stays under 64 KiB, so the 413 can only come from measuring the decompressed
    // size.
    ASSERT_LT(body.size(), 64u * 1024) << enc;
    EXPECT_EQ(Decode<storage::Contact>(kJson, body, enc), "error 413: Request Entity Too Large")
        << enc;
  }
  // Here the decompressed body is kMaxBodySize - 1 bytes, just within the limit.
  std::string fits = "{\"name\":\"" + std::string(kMaxBodySize - 12, 'a') + "\"}";
  // The first 10 characters are enough to show it decoded into a record rather than an error.
  EXPECT_EQ(Decode<storage::Contact>(kJson, Gzip(fits), "gzip").substr(0, 10), "{\"name\":\"a");
}

}  // namespace
}  // namespace orvanta::web
