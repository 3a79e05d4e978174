// The REST core over real HTTP on loopback: request line handling, routing, authentication,
// reply framing and limits, against a table of test events and against the service's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <regex>
#include <thread>

#include "http_client.hpp"
#include "rest/errors.hpp"
#include "rest/http/listener.hpp"
#include "rest/http/reply_memory.hpp"
#include "rest/http/worker_pool.hpp"
#include "rest/protocol/text.hpp"
#include "services/events.hpp"
#include "test_events.hpp"

using namespace orvane;
using namespace orvane::rest;
using orvane::test::RawReply;
using orvane::test::Request;
using orvane::test::TestEventService;

namespace {

// Basic credentials travel as user:password, so the header carries "root:se:Cret". Splitting at
// the last ':' would give the user "root:se" and the password "Cret", and the tests that log in
// would get 401.
constexpr const char* kPassword = "se:Cret";  // a ':' inside on purpose

// One listener serves the whole suite, so what it remembers, such as the run of failed passwords,
// passes from one test to the next. A test that provokes a refusal period has to wait it out
// before it ends.
class RestCore : public ::testing::Test {
 protected:
  // Everything is configured before SetActive(true). The port can be read only after that, because
  // port 0 leaves the choice to the system.
  static void SetUpTestSuite() {
    listener_ = new http::HttpListener();
    EventService cls = TestEventService();
    listener_->SetEventService(cls);
    listener_->SetAuthenticator(http::BasicAuth("root", kPassword));
    listener_->SetBindAddress("127.0.0.1");
    listener_->SetServicePort(0);
    http::ListenerLimits limits;
    // Short, so that the stalled client test ends soon, yet above the 1000 ms which that test
    // demands as the least wait.
    limits.request_timeout_ms = 1500;
    // 1048576 bytes. The 600000-byte upload below stays under it, while the bodies of 1400000 and
    // 2000000 bytes go over it.
    limits.max_body_bytes = 1024 * 1024;
    listener_->SetLimits(limits);
    listener_->SetActive(true);
    port_ = listener_->BoundPort();
  }
  static void TearDownTestSuite() {
    delete listener_;
    listener_ = nullptr;
  }

  // Sends a well-formed request with the right password. The user stays at the default of Request,
  // which has to be "root" for the login to succeed.
  static RawReply Get(const std::string& target, std::string method = "GET") {
    Request r;
    r.method = std::move(method);
    r.target = target;
    r.password = kPassword;
    return orvane::test::Send(port_, r);
  }
  // The bytes go out as written, so the caller supplies the request line, the headers and the
  // blank line. Lower-case methods, broken heads and false lengths can be sent this way.
  static RawReply Raw(const std::string& bytes) { return orvane::test::SendRaw(port_, bytes); }
  // The header line includes its own line end, so a caller still adds one more "\r\n" to close the
  // head.
  static std::string Auth() {
    return "Authorization: " + orvane::test::BasicHeader("root", kPassword) + "\r\n";
  }

  static inline http::HttpListener* listener_ = nullptr;
  // Written once before the first test and only read afterwards, which lets the threads of the
  // concurrency test call Get without a lock.
  static inline int port_ = 0;
};

TEST_F(RestCore, MethodWordInAnyCaseReachesTheEvent) {
  for (const char* line : {"GET /getClientes?cod=1 HTTP/1.1", "get /getClientes?cod=1 HTTP/1.1"}) {
    RawReply r = Raw(std::string(line) + "\r\nHost: x\r\n" + Auth() + "\r\n");
    EXPECT_EQ(r.status, 200) << line;
    // The event echoes its parameters as NAME|direction|value lines. The closing newline pins the
    // whole value: without it, a value of 10 would match as well.
    EXPECT_NE(r.body.find("COD|odIN|1\n"), std::string::npos) << r.body;
    EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.Header("connection"), "close");
  }
}

// The dots are looked for in the target as received, query included, with either slash. If the
// path were resolved first, /x/../getClientes would turn into /getClientes and be served with 200.
TEST_F(RestCore, PathTraversalIsRefusedBeforeCleaning) {
  for (const char* target :
       {"/x/../getClientes", "/getClientes?obs=..\\x", "/getClientes?a=../b"}) {
    RawReply r = Get(target);
    EXPECT_EQ(r.status, 404) << target;
    // This looks like a status line but is the text of the body, which comes after the real one.
    EXPECT_EQ(r.body, "HTTP/1.1 404 Url Not Found");
    EXPECT_EQ(r.Header("content-type"), "text/html; charset=ISO-8859-1");
  }
  // The request's own content type is echoed with the listener's charset.
  RawReply r = Raw("GET /x/../y HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n\r\n");
  EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8");
}

// The root answers GET and POST with the same status page, whereas a path that names nothing gets
// a plain 404 text.
TEST_F(RestCore, StatusPageAndUnknownPaths) {
  for (const char* method : {"GET", "POST"}) {
    RawReply r = Get("/", method);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<h2>Server Status - Online</h2>"), std::string::npos);
    EXPECT_NE(r.body.find("<h3>Data Engine - "), std::string::npos);
  }
  RawReply r = Get("/nothing");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Invalid request url.");
  EXPECT_EQ(r.Header("content-type"), "text/html; charset=ISO-8859-1");
  // A component in front of the event name does not route here, although RouteSpellings names the
  // same component in a header and is served.
  EXPECT_EQ(Get("/RDWSEV/getClientes").body, "Invalid request url.");
}

// A trailing slash, a doubled leading slash, upper case and an empty query all have to reach the
// same event.
TEST_F(RestCore, RouteSpellings) {
  for (const char* target : {"/getClientes/", "//getClientes", "/GETCLIENTES", "/getClientes?"}) {
    RawReply r = Get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_NE(r.body.find("COD|odIN|"), std::string::npos) << target;
  }
  // Path segments after the event name become input parameters named by their position from zero:
  // "abc" arrives as parameter 0 and "def" as parameter 1.
  RawReply r = Get("/getClientes/abc/def");
  EXPECT_NE(r.body.find("0|odIN|abc\n"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("1|odIN|def\n"), std::string::npos) << r.body;
  // The component named by the request instead of the path.
  Request named;
  named.target = "/getClientes";
  named.password = kPassword;
  named.headers.emplace("dwservereventname", "TDM.RDWSEV");
  EXPECT_EQ(orvane::test::Send(port_, named).status, 200);
}

// One Request is altered a field at a time, so each status can be put down to the last change. The
// refusals here stay below the ten in a row that start the slowdown, and later tests can still log
// in.
TEST_F(RestCore, AuthenticationRules) {
  Request r;
  r.target = "/getClientes";
  r.user.clear();
  RawReply none = orvane::test::Send(port_, r);
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, "HTTP/1.1 401 Unauthorized");
  // Searched rather than compared, since the challenge may hold more than the scheme. The refusal
  // of a foreign scheme further down sends exactly "Basic".
  EXPECT_NE(none.Header("www-authenticate").find("Basic"), std::string::npos);
  EXPECT_EQ(none.Header("content-type"), "application/json; charset=utf-8");

  r.user = "root";
  r.password = "se:cret";  // letter case matters
  EXPECT_EQ(orvane::test::Send(port_, r).status, 401);
  r.password = kPassword;  // only the first ':' separates user and password
  EXPECT_EQ(orvane::test::Send(port_, r).status, 200);
  // The user name is compared with its letter case too, like the password.
  r.user = "ROOT";
  EXPECT_EQ(orvane::test::Send(port_, r).status, 401);

  // Root and unknown paths need the credentials too.
  for (const char* target : {"/", "/nothing"}) {
    Request anon;
    anon.target = target;
    anon.user.clear();
    EXPECT_EQ(orvane::test::Send(port_, anon).status, 401) << target;
  }

  // A scheme other than Basic takes another path than a wrong password: it has its own text, an
  // HTML content type and the bare challenge.
  RawReply bearer =
      Raw("GET /getClientes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer abc\r\n\r\n");
  EXPECT_EQ(bearer.status, 401);
  EXPECT_EQ(bearer.body, "Unsupported authorization scheme.");
  EXPECT_EQ(bearer.Header("www-authenticate"), "Basic");
  EXPECT_EQ(bearer.Header("content-type"), "text/html; charset=ISO-8859-1");
}

// The targets cover the status page, a plain event, an unknown path and an envelope event. OPTIONS
// is included because browsers use it for the preflight. Without this header a browser keeps the
// reply from scripts of other origins.
TEST_F(RestCore, NoCorsHeaders) {
  for (const char* target : {"/", "/getClientes", "/nothing", "/env42"})
    for (const char* method : {"GET", "OPTIONS"})
      EXPECT_FALSE(Get(target, method).HasHeader("access-control-allow-origin")) << target;
}

// Bodies are compared to the last space, so a change of spacing in the envelope fails here even if
// the JSON stays equivalent.
TEST_F(RestCore, EnvelopeFraming) {
  // Stands first in PARAMS, and is sent as null when the event succeeded.
  const std::string message_error =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"true\", "
      "\"ValueType\":\"ovString\", \"MESSAGEERROR\":null}";
  const std::string saida =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"true\", "
      "\"ValueType\":\"ovString\", \"SAIDA\":null}";
  EXPECT_EQ(Get("/env42").body,
            "{\"PARAMS\":[" + message_error + ", " + saida + "], \"RESULT\":[\"42\"]}");
  // A result that is itself an array is nested, not spliced: [1,2] becomes [[1,2]]. The plain
  // result above is quoted as "42".
  EXPECT_EQ(Get("/envArray").body, "{\"PARAMS\":[" + message_error + "], \"RESULT\":[[1,2]]}");

  // An in-out parameter sent as a plain value stays input and is not sent back...
  EXPECT_EQ(Get("/envInOut?cod=5").body.find("\"COD\""), std::string::npos);
  // ...sent as parameter JSON it keeps its direction and travels back under its upper-case name.
  Request r;
  r.target = "/envInOut";
  r.password = kPassword;
  // "NQ==" is the base64 form of "5", as Encoded announces. The key that comes back is taken from
  // "cod" inside the JSON, not from the header name x-cod.
  r.headers.emplace("x-cod",
                    "{\"ObjectType\":\"toParam\", \"Direction\":\"odINOUT\", "
                    "\"Encoded\":\"true\", \"ValueType\":\"ovString\", \"cod\":\"NQ==\"}");
  EXPECT_NE(orvane::test::Send(port_, r).body.find("\"COD\":\"NQ==\"}"), std::string::npos);
}

TEST_F(RestCore, RawFramingAndDefaults) {
  EXPECT_EQ(Get("/rawOut").body, "{\"a\":1}");  // output parameters are not sent in raw mode
  // The two spaces after the comma belong to the expected text.
  EXPECT_EQ(Get("/empty").body, "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}");
  // OPTIONS on an envelope event gives 200 with an empty body, while on /empty it still brings the
  // default message.
  RawReply opt = Get("/env42", "OPTIONS");
  EXPECT_EQ(opt.status, 200);
  EXPECT_EQ(opt.body, "");
  EXPECT_EQ(Get("/empty", "OPTIONS").body, "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}");
}

// Covers a failure in a raw event and one in an envelope event. Both send the bare message as the
// body, though the content type says JSON.
TEST_F(RestCore, HandlerErrorsBecome500WithTheMessage) {
  for (const char* target : {"/boom", "/boomEnv"}) {
    RawReply r = Get(target);
    EXPECT_EQ(r.status, 500) << target;
    EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8");
  }
  EXPECT_EQ(Get("/boom").body, "Falhou: não achei");
  EXPECT_EQ(Get("/boomEnv").body, "Falhou no envelope");
  EXPECT_EQ(Get("/missing").body, "Invalid RestParam");
  // dwencodestrings makes the error text base64.
  EXPECT_EQ(Get("/boomEnv?dwencodestrings=true").body, "RmFsaG91IG5vIGVudmVsb3Bl");
}

TEST_F(RestCore, Contexts) {
  RawReply ok = Get("/pagina?pedido=1");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "<p>ok</p>");
  EXPECT_EQ(ok.Header("content-type"), "text/html; charset=utf-8");
  // A page that fails also answers 404, but with its own message and the utf-8 page type. That
  // tells it apart from an unknown path, which has "Invalid request url." and ISO-8859-1.
  RawReply broken = Get("/Quebrada");
  EXPECT_EQ(broken.status, 404);
  EXPECT_EQ(broken.body, "sem pedido");
  EXPECT_EQ(broken.Header("content-type"), "text/html; charset=utf-8");
  // For a page, OPTIONS combines the 404 status with the default "OK" message and the listener's
  // charset instead of the page's. The three checks pin that combination.
  RawReply opt = Get("/Pagina", "OPTIONS");
  EXPECT_EQ(opt.status, 404);
  EXPECT_EQ(opt.Header("content-type"), "text/html; charset=ISO-8859-1");
  EXPECT_EQ(opt.body, "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}");
}

// The names are tried in several letter cases, with a query and behind a component name, so that
// no spelling slips past the refusal.
TEST_F(RestCore, ReservedCommandsAreNeverServed) {
  for (const char* target : {"/getpoolerlist", "/ExecuteCommandJSON?SQL=select%201", "/GETEVENTS",
                             "/RDWSEV/GetServerEventsList"}) {
    RawReply r = Get(target);
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_EQ(r.body, "RESTPooler not active.");
    // States the rule behind the exact text: the refusal must not give away the name of an event,
    // whatever its wording becomes.
    EXPECT_EQ(r.body.find("getClientes"), std::string::npos);
  }
}

// The inflated body is an 8-byte length followed by the reply text, and the length does not count
// its own 8 bytes.
TEST_F(RestCore, CompressedReplies) {
  Request r;
  r.target = "/env42";
  r.password = kPassword;
  r.headers.emplace("datacompression", "true");
  RawReply ok = orvane::test::Send(port_, r);
  ASSERT_EQ(ok.status, 200);
  std::string plain = orvane::test::Inflate(ok.body);
  // Has to stop the test when it fails, because the copy below reads 8 bytes.
  ASSERT_GE(plain.size(), 8u);
  int64_t length;
  // Copied rather than cast, since the string's data need not be aligned for an int64_t. The value
  // is read in the byte order of the machine running the test.
  memcpy(&length, plain.data(), 8);
  EXPECT_EQ(static_cast<size_t>(length), plain.size() - 8);
  // Skips the 8 length bytes and compares the 11 characters that open an envelope.
  EXPECT_EQ(plain.substr(8, 11), "{\"PARAMS\":[");
  // A failed event sends the escaped reply text uncompressed.
  r.target = "/boom";
  RawReply failed = orvane::test::Send(port_, r);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Falhou\\u003A n\\u00E3o achei");
}

// The reply body is a serialized parameter list, so the test loads it back with RequestParams
// instead of comparing bytes.
TEST_F(RestCore, BinaryRequestGetsTheOutputParameterList) {
  Request r;
  r.target = "/binOut";
  r.password = kPassword;
  r.headers.emplace("binaryrequest", "true");
  RawReply reply = orvane::test::Send(port_, r);
  ASSERT_EQ(reply.status, 200);
  RequestParams back;
  back.LoadFromStream(reply.body, true);
  // ASSERT, so that a missing parameter ends the test before Named is asked for it.
  ASSERT_NE(back.Find("Saida"), nullptr);
  EXPECT_EQ(back.Named("Saida").AsInteger(), 7);
  // Present although nothing failed, like the null MESSAGEERROR of the JSON envelope.
  ASSERT_NE(back.Find("MessageError"), nullptr);
  EXPECT_TRUE(back.Named("MessageError").IsNull());
}

// /boom is chosen because it fails: had the reply waited for the outcome, the status would be 500
// as in the handler error test. 200 here means accepted, not succeeded.
TEST_F(RestCore, AsynchronousExecutionAnswersAtOnce) {
  Request r;
  r.target = "/boom";
  r.password = kPassword;
  r.headers.emplace("dwassyncexec", "true");
  RawReply reply = orvane::test::Send(port_, r);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"status\":\"OK\", \"assyncmsg\":\"AssyncCommand Executed\"}");
}

// Path and credentials are good in both raw requests, so the 405 can come only from the method.
TEST_F(RestCore, MethodsOutsideTheProtocol) {
  RawReply head = Raw("HEAD /getClientes HTTP/1.1\r\nHost: x\r\n" + Auth() + "\r\n");
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.body, "");  // a reply to HEAD has no body
  RawReply trace = Raw("TRACE /getClientes HTTP/1.1\r\nHost: x\r\n" + Auth() + "\r\n");
  EXPECT_EQ(trace.status, 405);
  EXPECT_EQ(Get("/favicon.ico").status, 404);
}

// A wrong password is answered from the request's head: the body is not asked for (no 100
// Continue) nor waited for, and a client that sent it anyway still reads the reply.
TEST_F(RestCore, ARefusedRequestIsAnsweredBeforeItsBody) {
  const std::string wrong = "Authorization: " + orvane::test::BasicHeader("root", "wrong") + "\r\n";
  // 900000 is under the body limit, so the refusal cannot be a 413. No body is ever sent, and a
  // server that waited for it would not reach the 401.
  RawReply waiting = Raw("POST /getClientes HTTP/1.1\r\nHost: x\r\n" + wrong +
                         "Content-Length: 900000\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(waiting.status, 401);
  EXPECT_EQ(waiting.raw.find("100 Continue"), std::string::npos) << waiting.raw;

  // This client writes its whole body before it reads. If the server closed with those bytes
  // unread, TCP could send a reset and the client might lose the 401.
  RawReply sent = Raw("POST /getClientes HTTP/1.1\r\nHost: x\r\n" + wrong +
                      "Content-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 600000\r\n\r\n" +
                      std::string(600000, 'a'));
  EXPECT_EQ(sent.status, 401);
  EXPECT_EQ(sent.body, "HTTP/1.1 401 Unauthorized");

  // With the right password the same upload is read and served.
  RawReply right = Raw("POST /getClientes HTTP/1.1\r\nHost: x\r\n" + Auth() +
                       "Content-Length: 3\r\nExpect: 100-continue\r\n\r\na=1");
  // With the right password the connection carries two status lines, the interim 100 and the final
  // one, so both are searched for in the raw bytes.
  EXPECT_NE(right.raw.find("100 Continue"), std::string::npos);
  EXPECT_NE(right.raw.find("200 OK"), std::string::npos) << right.raw;
}

// Password guessing: after ten failures in a row from one address, attempts in the following
// second are refused unchecked (429, Retry-After); then the right password works again.
TEST_F(RestCore, PasswordGuessingIsSlowedDownPerAddress) {
  const std::string wrong = "Authorization: " + orvane::test::BasicHeader("root", "guess") + "\r\n";
  auto attempt = [&](const std::string& credentials) {
    return Raw("GET /getClientes HTTP/1.1\r\nHost: x\r\n" + credentials + "\r\n");
  };
  // Requests without credentials guess nothing and are not counted.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(attempt("").status, 401) << i;
  // Twenty requests are twice the limit, so this would be a 429 if they had counted. The success
  // also ends a run of failures left by an earlier test, and the ten below start from zero.
  EXPECT_EQ(attempt(Auth()).status, 200);
  // The tenth failure itself is still a 401. The hold applies to the next attempt that brings
  // credentials.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(attempt(wrong).status, 401) << i;
  // During the hold a request without credentials still gets its ordinary 401.
  EXPECT_EQ(attempt("").status, 401);
  // The right password is held back too. As it is not checked, the reply does not tell whether it
  // was right.
  RawReply held = attempt(Auth());
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(held.Header("retry-after"), "1");
  // The one second of the hold plus 100 ms of margin. Without this wait the hold would also hit
  // the tests that follow on the shared listener.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(attempt(Auth()).status, 200);
  EXPECT_EQ(attempt(wrong).status, 401);  // the count started again
}

// An event that stores is refused when a browser sends it from another site; the app sends
// neither header, and events that only read are not concerned.
TEST_F(RestCore, CrossSiteCallsOfEventsThatStoreAreRefused) {
  // A null header stands for a request that sends neither Origin nor Sec-Fetch-Site.
  struct Case {
    const char* target;
    const char* header;
    const char* value;
    int status;
  } cases[] = {
      {"/store", nullptr, nullptr, 200},
      {"/store", "Origin", "http://evil.example", 403},
      {"/store", "Origin", "null", 403},
      {"/store", "Sec-Fetch-Site", "cross-site", 403},
      {"/store", "Origin", "http://127.0.0.1", 200},  // the server's own (Host: 127.0.0.1)
      {"/store", "Sec-Fetch-Site", "same-origin", 200},
      {"/store", "Sec-Fetch-Site", "none", 200},  // typed in the address bar
      {"/getClientes", "Origin", "http://evil.example", 200},
  };
  for (const Case& c : cases) {
    Request r;
    r.method = "POST";
    r.target = c.target;
    r.password = kPassword;
    if (c.header) r.headers.emplace(c.header, c.value);
    RawReply reply = orvane::test::Send(port_, r);
    EXPECT_EQ(reply.status, c.status)
        << c.target << " " << (c.header ? c.header : "") << " " << (c.value ? c.value : "");
    // /getClientes succeeds with another body, so the text is checked for /store alone. The
    // string_view makes the comparison one of characters, not of pointers.
    if (c.status == 200 && std::string_view(c.target) == "/store") {
      EXPECT_EQ(reply.body, "stored");
    }
  }
}

// A request carries a bounded number of parameters, however it sends them: a form of many
// names is refused with a clear text instead of being looked up name by name.
TEST_F(RestCore, TooManyParametersAreRefused) {
  std::string names;
  // Builds "0=&1=&2=&..." with 1500 distinct names and empty values. That is under 8 KB, well
  // below the body limit and the header size refused in SizeLimits, so the 400 comes from the
  // number of names.
  for (int i = 0; i < 1500; ++i) names += std::to_string(i) + "=&";
  Request form;
  form.method = "POST";
  form.target = "/getClientes";
  form.password = kPassword;
  form.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  form.body = names;
  RawReply refused = orvane::test::Send(port_, form);
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("Too many parameters"), std::string::npos) << refused.body;
  // The same names in the query are refused as well, so the bound does not depend on where the
  // parameters travel.
  RawReply query = Get("/getClientes?" + names);
  EXPECT_EQ(query.status, 400);

  // The first "900=" is the entry for 900 itself, so the cut leaves the names 0 to 899. The limit
  // therefore lies somewhere from 900 up to 1499.
  form.body = names.substr(0, names.find("900="));  // 900 names: served
  EXPECT_EQ(orvane::test::Send(port_, form).status, 200);
}

// A body over the limit gets its 413, readable by a client that sends the whole body before
// reading: the rest of the body is drained, not answered with a reset.
TEST_F(RestCore, ABodyOverTheLimitGetsA413ItsClientCanRead) {
  // Here the oversized body is really sent, unlike in SizeLimits, where the length is merely
  // announced.
  RawReply r = Raw("POST /getClientes HTTP/1.1\r\nHost: x\r\n" + Auth() +
                   "Content-Length: 1400000\r\n\r\n" + std::string(1400000, 'a'));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "Request body too large");
}

TEST_F(RestCore, MalformedRequestsAreAnsweredAndHarmNoOne) {
  // The request with the length "abc" has no credentials and still must not get a 401: its framing
  // is judged first. The chunked one does have them, so that it can get as far as "ZZ", which is
  // no hexadecimal chunk size.
  const std::string bad[] = {
      "GARBAGE\r\n\r\n",
      "GET /hora HTTP/9.9\r\n\r\n",
      "GET\r\n\r\n",
      "GET /x HTTP/1.1\r\nNo colon here\r\n\r\n",
      "POST /getClientes HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "POST /getClientes HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + Auth() +
          "\r\nZZ\r\n",
      "\x01\x02\x03\xff\xfe\r\n\r\n",
  };
  for (const std::string& b : bad) {
    RawReply r = Raw(b);
    // Either ending is accepted, a 400 or a close without a reply, but no other status.
    EXPECT_TRUE(r.closed_without_reply || r.status == 400) << b << " -> " << r.status;
  }
  // A parameter JSON that is not one is a client error.
  Request r;
  r.target = "/getClientes";
  r.password = kPassword;
  // Begins like a real parameter and then breaks off, so it is refused instead of being taken as a
  // plain text value.
  r.headers.emplace("x", "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", broken");
  RawReply broken = orvane::test::Send(port_, r);
  EXPECT_EQ(broken.status, 400);
  // The same listener must go on serving after everything above.
  EXPECT_EQ(Get("/getClientes?cod=2").status, 200);
}

TEST_F(RestCore, SizeLimits) {
  // 71680 bytes in a single header. The request has no credentials, and the 431 instead of a 401
  // shows that the size of the head is checked before the login.
  std::string big_header(70 * 1024, 'a');
  RawReply h = Raw("GET /getClientes HTTP/1.1\r\nHost: x\r\nX-Big: " + big_header + "\r\n\r\n");
  EXPECT_EQ(h.status, 431);
  // Only the length is sent and no body follows, so the 413 has to come from the announced number.
  RawReply b =
      Raw("POST /getClientes HTTP/1.1\r\nHost: x\r\n" + Auth() + "Content-Length: 2000000\r\n\r\n");
  EXPECT_EQ(b.status, 413);
}

TEST_F(RestCore, StalledClientIsClosedAtTheDeadlineWithoutBlockingOthers) {
  int fd = orvane::test::OpenConnection(port_);
  ASSERT_GE(fd, 0);
  // The blank line that ends the head is missing, which leaves the server waiting for more.
  ASSERT_TRUE(orvane::test::WriteAll(fd, "GET /getClientes HTTP/1.1\r\nHost: x\r\n"));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Get("/getClientes").status, 200);  // served while the other stalls
  EXPECT_TRUE(orvane::test::WaitClosed(fd, 5000));
  auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the connection was held until a deadline and not dropped at once.
  // It is below the configured 1500 ms because the clock starts only after the bytes were written.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  orvane::test::CloseConnection(fd);
}

TEST_F(RestCore, ConcurrentRequestsDoNotWaitForEachOther) {
  auto t0 = std::chrono::steady_clock::now();
  // std::launch::async gives each request its own thread. With the default policy a call could be
  // deferred until get(), and nothing would overlap.
  std::vector<std::future<RawReply>> slow;
  for (int i = 0; i < 4; ++i)
    slow.push_back(std::async(std::launch::async, [] { return Get("/slow"); }));
  // Gives the slow requests time to arrive first. Both limits below count from t0, so the quick
  // request has 1200 ms including this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Get("/getClientes").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200));
  for (auto& f : slow) EXPECT_EQ(f.get().body, "slow");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4000));
}

TEST(Listener, PortInUseFailsAndStaysInactive) {
  http::HttpListener first;
  EventService cls = TestEventService();
  first.SetEventService(cls);
  first.SetServicePort(0);
  first.SetActive(true);
  http::HttpListener second;
  second.SetEventService(cls);
  // The port is taken from the first listener, which is still active, so the clash is certain
  // whatever number the system chose.
  second.SetServicePort(first.BoundPort());
  try {
    second.SetActive(true);
    // FAIL() records the failure and returns without throwing, so the catch below cannot swallow
    // it.
    FAIL() << "activation should fail";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(second.Active());

  // Without an event service, activation has to fail with this exact message.
  http::HttpListener unassigned;
  try {
    unassigned.SetActive(true);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Property ServerMethodClass not assigned");
  }
}

TEST(Listener, ConnectionCapAnswers503) {
  http::HttpListener l;
  EventService cls = TestEventService();
  l.SetEventService(cls);
  l.SetServicePort(0);
  http::ListenerLimits limits;
  limits.max_connections = 2;
  // Long enough that the two silent connections are not timed out before the third one arrives.
  limits.request_timeout_ms = 3000;
  l.SetLimits(limits);
  l.SetActive(true);
  int a = orvane::test::OpenConnection(l.BoundPort());
  int b = orvane::test::OpenConnection(l.BoundPort());
  // A connect can complete before the server has accepted it, so this pause lets both connections
  // be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The first two connections have sent nothing, and still they use up the limit of 2.
  RawReply third = orvane::test::SendRaw(l.BoundPort(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(third.status, 503);
  orvane::test::CloseConnection(a);
  orvane::test::CloseConnection(b);
}

// The reply to /hora of the service over `env`.
RawReply HoraOf(std::shared_ptr<services::ServiceEnvironment> env) {
  // A listener per call, stopped when the function returns. The reply is complete by then, because
  // the return value is built before the locals are destroyed.
  http::HttpListener l;
  l.SetEventService(services::MakeEventService(std::move(env)));
  l.SetAuthenticator(http::BasicAuth("root", "pw"));
  l.SetServicePort(0);
  l.SetActive(true);
  Request r;
  r.target = "/hora";
  r.password = "pw";
  return orvane::test::Send(l.BoundPort(), r);
}

TEST(TdmService, HoraAnswersTheServerTime) {
  RawReply reply = HoraOf(std::make_shared<services::ServiceEnvironment>());
  EXPECT_EQ(reply.status, 200);
  // The real clock is running, so only the hh:mm:ss form is checked. regex_match has to cover the
  // whole body, so extra text would fail.
  EXPECT_TRUE(std::regex_match(reply.body, std::regex(R"(\{"HORA":"\d\d:\d\d:\d\d"\})")))
      << reply.body;
}

// The clock is the environment's: a server whose clock reads 14:05:09 answers that.
TEST(TdmService, HoraReadsTheEnvironmentsClock) {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so the date is 7 February 2024.
  local.tm_year = 2024 - 1900;
  local.tm_mon = 1;
  local.tm_mday = 7;
  local.tm_hour = 14;
  local.tm_min = 5;
  local.tm_sec = 9;
  // Lets mktime work out whether summer time applies. A fixed value could move the hour by one in
  // some time zones.
  local.tm_isdst = -1;
  auto fixed = std::chrono::system_clock::from_time_t(std::mktime(&local));
  auto env = std::make_shared<services::ServiceEnvironment>();
  // Set before the service is built over the environment. The fixed time was made from local time,
  // so 14:05:09 is expected whatever zone the machine is in.
  env->now = [fixed] { return fixed; };
  EXPECT_EQ(HoraOf(env).body, "{\"HORA\":\"14:05:09\"}");
}

}  // namespace

namespace {

TEST(Listener, StopLetsRequestsInFlightFinish) {
  http::HttpListener l;
  l.SetEventService(TestEventService());
  l.SetAuthenticator(http::BasicAuth("root", "pw"));
  l.SetServicePort(0);
  l.SetActive(true);
  // Copied, so that the client thread does not touch the listener while this thread stops it.
  int port = l.BoundPort();
  auto reply = std::async(std::launch::async, [port] {
    Request r;
    r.target = "/slow";
    r.password = "pw";
    return orvane::test::Send(port, r);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the handler is running now
  auto t0 = std::chrono::steady_clock::now();
  // Called while /slow is still being handled. Its client must get the full reply, and the stop
  // itself must end within 5 seconds.
  l.SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(reply.get().body, "slow");
  EXPECT_FALSE(l.Active());
}

}  // namespace

// With a budget of 10, the first 6 leaves room for 4. The second asks for 6 and waits, and the
// third asks for just 1 but has to queue behind it.
TEST(ReplyMemory, RequestsPastTheBudgetWaitTheirTurnInOrder) {
  http::ReplyMemory memory(10);
  auto first = memory.Reserve(6).hold;
  std::atomic<bool> second_in{false}, third_in{false};
  // Declared outside the threads, so that the reservations outlive them and can be released one at
  // a time below.
  std::shared_ptr<void> second, third;
  std::thread b([&] {
    second = memory.Reserve(6).hold;
    second_in = true;
  });
  while (memory.Waiting() < 1) std::this_thread::yield();
  // The third would fit beside the first, but came after the second.
  std::thread c([&] {
    third = memory.Reserve(1).hold;
    third_in = true;
  });
  while (memory.Waiting() < 2) std::this_thread::yield();
  // Gives the third request a chance to overtake wrongly, which the checks below would then show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second_in);
  EXPECT_FALSE(third_in);
  // Frees 6, after which the second and third fit together: 6 + 1 = 7 in use.
  first.reset();
  // Both threads must have ended before second, third and the total are read here.
  b.join();
  c.join();
  EXPECT_EQ(memory.InUse(), 7u);
  second.reset();
  third.reset();
  EXPECT_EQ(memory.InUse(), 0u);
  // One reply larger than the whole budget still goes, alone.
  EXPECT_EQ(memory.Reserve(25).hold.use_count(), 1);
  // The reservation of 25 was a temporary that ended with its statement, and that gave its room
  // back.
  EXPECT_EQ(memory.InUse(), 0u);
}

TEST(ReplyMemory, WrittenTextsServeTheNextReplyWithinTheBudget) {
  http::ReplyMemory memory(3000);
  std::string small(1000, 'a'), large(1800, 'b');
  // Noted before the move. Moving a string this long hands over its buffer, so the address can be
  // recognised when the text comes back.
  const char* large_at = large.data();
  memory.GiveBack(std::move(small));
  memory.GiveBack(std::move(large));
  memory.GiveBack(std::string(500, 'c'));  // past the budget: not kept
  // 1000 + 1800 = 2800 are kept. The 500 more would have made 3300, over the budget of 3000.
  EXPECT_EQ(memory.KeptBytes(), 2800u);
  // The 1000-byte text is too small for 1500, so the 1800-byte one is handed out, emptied but with
  // its buffer.
  auto a = memory.Reserve(1500);  // the smallest that has the room
  EXPECT_EQ(a.text.data(), large_at);
  EXPECT_TRUE(a.text.empty());
  // Only the 1000-byte text is left, and it has to grow to hold 1200. Texts handed out no longer
  // count as kept, which brings the total to 0.
  auto b = memory.Reserve(1200);  // none has it: the largest, grown
  EXPECT_TRUE(b.text.empty());
  EXPECT_GE(b.text.capacity(), 1200u);
  EXPECT_EQ(memory.KeptBytes(), 0u);
}

TEST(WorkerPool, TasksBehindBlockedWorkersGetAnotherThread) {
  http::WorkerPool pool(16, 2);
  std::promise<void> release;
  // A shared_future can be copied into both tasks, so one set_value lets both go.
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 2; ++i) pool.Submit([released] { released.wait(); });
  std::promise<void> ran;
  // Both workers are blocked by now or about to be, so this task can run in time only on a third
  // thread.
  pool.Submit([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(pool.Threads(), 3);
  // Lets the two blocked workers finish. The checks above are EXPECTs, so this line is reached
  // even when one of them fails.
  release.set_value();
}
