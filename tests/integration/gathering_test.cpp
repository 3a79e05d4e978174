// How the pieces of a request become parameters, through real HTTP: query, headers, forms,
// multipart parts, raw and binary bodies, and what malformed bodies are answered with.
#include <gtest/gtest.h>

#include "http_client.hpp"
#include "rest/http/listener.hpp"
#include "rest/protocol/rest_params.hpp"
#include "test_events.hpp"

using namespace orvane;
using orvane::test::RawReply;
using orvane::test::Request;

namespace {

// The suite starts one HTTP listener on loopback, and every test sends it real requests through
// the shared port. Send adds the password to each request, while Get and Post only fill in a
// request and pass it on. Most tests then look for NAME|direction|value lines in the reply, which
// show how the server named, decoded and split what it received. SetUpTestSuite must have run
// before Send, because it is what fills in port_.
class Gathering : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    listener_ = new rest::http::HttpListener();
    listener_->SetEventService(orvane::test::TestEventService());
    listener_->SetAuthenticator(rest::http::BasicAuth("root", "pw"));
    listener_->SetBindAddress("127.0.0.1");
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The real number
    // exists only once the listener is active, which is why BoundPort is read last.
    listener_->SetServicePort(0);
    listener_->SetActive(true);
    port_ = listener_->BoundPort();
  }
  static void TearDownTestSuite() { delete listener_; }

  static RawReply Send(Request r) {
    // The request was taken by value, so setting the password leaves the caller's copy alone.
    r.password = "pw";
    return orvane::test::Send(port_, r);
  }
  static RawReply Get(const std::string& target) {
    Request r;
    r.target = target;
    return Send(r);
  }
  static RawReply Post(const std::string& target, const std::string& content_type,
                       const std::string& body) {
    Request r;
    r.method = "POST";
    r.target = target;
    r.headers.emplace("Content-Type", content_type);
    r.body = body;
    return Send(r);
  }
  // The added newline pins the end of the value: "COD|odIN|" matches only an empty value, and
  // "COD|odIN|12" does not match a line ending in 123. The start is not pinned, so "N|odIN|x"
  // would also be found inside a line for a longer name ending in N.
  static bool Has(const RawReply& r, const std::string& line) {
    return r.body.find(line + "\n") != std::string::npos;
  }

  // Static because gtest creates a new fixture object for each test, while the listener has to
  // outlive them all. The suite owns it and deletes it in TearDownTestSuite.
  static inline rest::http::HttpListener* listener_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(Gathering, QueryValues) {
  EXPECT_TRUE(Has(Get("/getClientes?cod=123"), "COD|odIN|123"));
  EXPECT_TRUE(Has(Get("/getClientes?cod=%20123%20"), "COD|odIN|123"));  // trimmed
  RawReply marked = Get("/getClientes?ibge_uf=35&dwmark:abc");
  EXPECT_TRUE(Has(marked, "IBGE_UF|odIN|35"));
  EXPECT_EQ(marked.body.find("dwmark"), std::string::npos);
  // The whole query is decoded before it is split, so an encoded "&" splits too.
  RawReply split = Get("/getClientes?x=a%26b");
  EXPECT_TRUE(Has(split, "X|odIN|a")) << split.body;
  // The decoded query is "x=a&b". Its second piece has no "=", yet it is kept as a value under the
  // name 1.
  EXPECT_TRUE(Has(split, "1|odIN|b")) << split.body;
  // Invalid escapes are dropped with the two characters after them; "+" is a space.
  EXPECT_TRUE(Has(Get("/getClientes?n=a%zzb+c%C3%A3"), "N|odIN|ab cã"));
}

TEST_F(Gathering, HeadersBecomeParametersAndControlHeadersDoNot) {
  Request r;
  r.target = "/getClientes";
  r.headers.emplace("X-Device", "abc");
  r.headers.emplace("dwaccesstag", "dGFn");
  RawReply reply = Send(r);
  EXPECT_TRUE(Has(reply, "X-DEVICE|odIN|abc")) << reply.body;
  // Searched in upper case because that is how a header turned parameter is listed, as X-Device
  // shows.
  EXPECT_EQ(reply.body.find("DWACCESSTAG"), std::string::npos);
}

// A control word read from a header and again from a parameter: the sticky one (asynchronous
// execution) keeps "true" once set, the others take the value read last.
TEST_F(Gathering, ControlWordsStickyOrNot) {
  struct Case {
    const char* word;
    const char *header, *parameter;
    bool asynchronous, compressed;
  };
  for (const Case& c : {Case{"dwassyncexec", "true", "false", true, false},
                        Case{"dwassyncexec", "false", "true", true, false},
                        Case{"datacompression", "true", "false", false, false},
                        Case{"datacompression", "false", "true", false, true}}) {
    Request r;
    r.target = std::string("/getClientes?") + c.word + "=" + c.parameter;
    r.headers.emplace(c.word, c.header);
    RawReply reply = Send(r);
    std::string what = std::string(c.word) + ": " + c.header + ", then " + c.parameter;
    // Comparing with the expected flag tests both directions: the acknowledgement must appear when
    // execution is asynchronous and must be absent otherwise.
    EXPECT_EQ(reply.body == "{\"status\":\"OK\", \"assyncmsg\":\"AssyncCommand Executed\"}",
              c.asynchronous)
        << what;
    // 0x78 is the usual first byte of a zlib stream. An empty body counts as not compressed.
    EXPECT_EQ(!reply.body.empty() && reply.body[0] == '\x78', c.compressed) << what;
  }
}

TEST_F(Gathering, FormsAndBodies) {
  RawReply form =
      Post("/getClientes", "application/x-www-form-urlencoded", "cod=1&cod=2&n=S%C3%A3o");
  // cod is sent twice and the line with the first value must be there; keeping only the last would
  // give COD|odIN|2 and fail.
  EXPECT_TRUE(Has(form, "COD|odIN|1")) << form.body;
  EXPECT_TRUE(Has(form, "N|odIN|São")) << form.body;

  // A JSON body is never split: the handler finds it whole under UNDEFINED.
  RawReply json = Post("/getClientes", "application/json", "{\"cod\":\"1\"}");
  EXPECT_TRUE(Has(json, "UNDEFINED|odIN|{\"cod\":\"1\"}")) << json.body;
  EXPECT_TRUE(Has(json, "COD|odIN|")) << json.body;  // only the declaration

  // dwReadBodyRaw names the body's parameter.
  RawReply raw = Post("/getClientes?dwReadBodyRaw=1&dwNameParamBody=corpo", "text/plain", "linha");
  EXPECT_TRUE(Has(raw, "CORPO|odIN|linha")) << raw.body;

  // A parameter JSON in a form field keeps its name and direction.
  RawReply pj = Post("/getClientes", "application/x-www-form-urlencoded",
                     "p=%7B%22ObjectType%22%3A%22toParam%22%2C%20%22Direction%22%3A%22odINOUT%22"
                     "%2C%20%22Encoded%22%3A%22true%22%2C%20%22ValueType%22%3A%22ovString%22%2C"
                     "%20%22nome%22%3A%22U8Ojbw%3D%3D%22%7D");
  // U8Ojbw== is Base64 for the UTF-8 bytes 53 C3 A3 6F, "São". The name comes from the JSON
  // member, in its own case, and replaces the field name p.
  EXPECT_TRUE(Has(pj, "nome|odINOUT|São")) << pj.body;
}

// Headers are passed without a final line break, since the blank line after them is added here.
// The CRLF before each delimiter belongs to the delimiter, not to the content. The boundary must
// equal the one in the request's Content-Type.
std::string Multipart(const std::string& boundary,
                      const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string body;
  for (const auto& [headers, content] : parts)
    body += "--" + boundary + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
  return body + "--" + boundary + "--\r\n";
}

TEST_F(Gathering, MultipartFieldsAndFiles) {
  std::string json_param =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"true\", "
      "\"ValueType\":\"ovString\", \"nome\":\"U8Ojbw==\"}";
  std::string body = Multipart(
      "XyZ", {{"Content-Disposition: form-data; name=\"cod\"", "123"},
              {"Content-Disposition: form-data; name=\"campo\"", json_param},
              {"Content-Disposition: form-data; name=\"texto\"\r\nContent-Type: text/plain",
               "linha1\r\nlinha2"}});
  RawReply r = Post("/getClientes", "multipart/form-data; boundary=XyZ", body);
  EXPECT_TRUE(Has(r, "COD|odIN|123")) << r.body;
  EXPECT_TRUE(Has(r, "nome|odIN|São")) << r.body;  // the JSON's own name
  // The CRLF inside the text part is dropped and the two lines are joined with nothing between
  // them.
  EXPECT_TRUE(Has(r, "TEXTO|odIN|linha1linha2")) << r.body;
}

TEST_F(Gathering, FilePartKeepsItsExactBytesHoweverLarge) {
  for (size_t size : {size_t{0} + 300, size_t{6} << 20}) {
    std::string bytes(size, '\0');
    // The low byte of the shifted product varies along the file: index 0 gives 0x00 and index 1
    // gives 989, cut to 0xDD. Text handling of zero or high bytes would therefore change the hash.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    // The inserted text is exactly 12 bytes long, so the file keeps its size. It begins like a
    // real delimiter, and a parser matching only the prefix would end the file there.
    bytes.replace(100, 12, "\r\n--XyZ-no\r\n");  // boundary-like text inside the file
    uint64_t h = 1469598103934665603ull;
    // Bytes are read as unsigned so that values from 0x80 up are not sign-extended before the xor.
    // The product wraps at 64 bits, and /stream has to arrive at the same number.
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    std::string body = Multipart(
        "XyZ",
        {{"Content-Disposition: form-data; name=\"DSPedidos\"; filename=\"C:\\dados\\p.bin\"\r\n"
          "Content-Type: application/octet-stream",
          bytes}});
    // The query asks for dspedidos while the part is named DSPedidos, so the lookup has to ignore
    // case.
    RawReply r = Post("/stream?name=dspedidos", "multipart/form-data; boundary=XyZ", body);
    EXPECT_EQ(r.body, std::to_string(size) + ":" + std::to_string(h)) << size;
  }
}

TEST_F(Gathering, BinaryRequestReadsTheParameterListPart) {
  rest::RequestParams sent;
  sent.AddNew("cod").SetString("77");
  std::string list;
  sent.SaveToStream(list);
  std::string body =
      Multipart("B1", {{"Content-Disposition: form-data; name=\"binarydata\"; filename=\"p\"\r\n"
                        "Content-Type: application/octet-stream",
                        list}});
  Request r;
  r.method = "POST";
  r.target = "/binOut";
  r.headers.emplace("Content-Type", "multipart/form-data; boundary=B1");
  r.headers.emplace("binaryrequest", "true");
  r.body = body;
  RawReply reply = Send(r);
  // Stops here on a failed call, so that an error text is not parsed as a parameter list.
  ASSERT_EQ(reply.status, 200);
  rest::RequestParams back;
  back.LoadFromStream(reply.body, true);
  EXPECT_EQ(back.Named("Saida").AsInteger(), 7);
}

TEST_F(Gathering, MalformedBodiesAreClientErrors) {
  // The three multipart bodies break off after the content, after a delimiter lacking its closing
  // dashes, and inside the part headers. The first parameter JSON ends after a comma; the second
  // is valid JSON but has only two members and so no value.
  struct Case {
    const char* what;
    std::string content_type, body;
  } cases[] = {
      {"truncated multipart", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc"},
      {"boundary never closes", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc\r\n--XyZ"},
      {"part headers never end", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\""},
      {"parameter JSON that is not JSON", "application/x-www-form-urlencoded",
       "p=%7B%22ObjectType%22%3A%22toParam%22%2C%20%22Direction%22%3A%22odIN%22%2C"},
      {"parameter JSON with too few members", "application/x-www-form-urlencoded",
       "p=%7B%22ObjectType%22%3A%22toParam%22%2C%20%22Direction%22%3A%22odIN%22%7D"},
  };
  for (const Case& c : cases) {
    RawReply r = Post("/getClientes", c.content_type, c.body);
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
    EXPECT_FALSE(r.body.empty()) << c.what;
  }
  // A binary parameter list whose lengths lie.
  std::string lying(20, '\0');
  lying[8] = 1;                                                 // one record...
  // The length is read low byte first: five FF bytes give 2^40 - 1. The explicit 8 is needed
  // because the literal contains zero bytes, and without it the string would end after five.
  lying += std::string("\xff\xff\xff\xff\xff\x00\x00\x00", 8);  // ...whose name is 1 TB long
  Request r;
  r.method = "POST";
  r.target = "/getClientes";
  r.headers.emplace("Content-Type", "multipart/form-data; boundary=B1");
  r.headers.emplace("binaryrequest", "true");
  r.body = Multipart(
      "B1", {{"Content-Disposition: form-data; name=\"binarydata\"; filename=\"p\"", lying}});
  RawReply reply = Send(r);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "Invalid Stream...");
  // An ordinary request must still succeed after all the malformed ones, which shows that the
  // shared listener survived them.
  EXPECT_EQ(Get("/getClientes?cod=1").status, 200);
}

}  // namespace
