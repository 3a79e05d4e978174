// The service-order status page as a person sees it: headless Chromium opens it over loopback
// with Basic credentials and the test reads the document Chromium built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "rest/http/listener.hpp"
#include "services/events.hpp"
#include "services/handlers.hpp"
#include "temp_files.hpp"
#include "test_db.hpp"

using namespace orvane;

namespace {

namespace fs = std::filesystem;
using test::ReadFile;

// The service on a free loopback port with the given page settings.
class PageServer {
 public:
  explicit PageServer(services::StatusPageSettings page) {
    auto env = std::make_shared<services::ServiceEnvironment>();
    env->database = test::TestDatabase();
    env->status_page = std::move(page);
    listener_.SetEventService(services::MakeEventService(env));
    listener_.SetAuthenticator(rest::http::BasicAuth("root", "pw"));
    listener_.SetBindAddress("127.0.0.1");
    listener_.SetServicePort(0);
    listener_.SetActive(true);
  }
  std::string Url(const std::string& pedido) const {
    return "http://root:pw@127.0.0.1:" + std::to_string(listener_.BoundPort()) +
           "/SituacaoOSS?pedido=" + pedido;
  }

 private:
  rest::http::HttpListener listener_;
};

struct Browser {
  test::TempDir scratch{"chromium"};
  const fs::path& dir = scratch.Path();
  struct Result {
    int status;
    std::string dom;
    std::string console;  // the page's console messages, as Chromium logs them
  };
  // One run of headless Chromium with `action` (--dump-dom, or --screenshot=...).
  Result Run(const std::string& url, const std::string& action) {
    const fs::path out = dir / "out.html", err = dir / "err.txt";
    std::string cmd =
        "timeout 90 chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
        "--disable-component-update --disable-sync --no-first-run --enable-logging=stderr --v=0 "
        "--window-size=900,560 --user-data-dir='" +
        (dir / "profile").string() + "' " + action + " '" + url + "' >'" + out.string() + "' 2>'" +
        err.string() + "'";
    Result r;
    r.status = std::system(cmd.c_str());
    r.dom = ReadFile(out);
    std::istringstream lines(ReadFile(err));
    for (std::string line; std::getline(lines, line);)
      if (line.find(":CONSOLE") != std::string::npos) r.console += line + "\n";
    return r;
  }
};

bool HaveChromium() {
  return std::system("command -v chromium >/dev/null 2>&1") == 0;
}

int64_t FreshOrderNumber() {
  static std::mt19937_64 rng(std::random_device{}());
  return 1000000000 + static_cast<int64_t>(rng() % 1000000000);
}

void AddService(db::Connection& db, int64_t numped, const char* placa, const char* modelo,
                const char* inicio, const char* fim) {
  auto when = [](const char* t) { return t ? db::Param::Text(t) : db::Param::Null(); };
  db.Execute(
      "insert into servicos (numped, descricao, placa, modelo, cor, codfunc, dtInicioServ, "
      "dtFimServ) values (?, 'Teste', ?, ?, 'Prata', 2, ?, ?)",
      {db::Param::Int(numped), db::Param::Text(placa), db::Param::Text(modelo), when(inicio),
       when(fim)});
}

// A little styling in place of the web stylesheets, which this machine cannot fetch.
constexpr const char* kStyle =
    "data:text/css,body{font-family:'DejaVu Sans',sans-serif;margin:0;color:%23212529}"
    ".text-center{text-align:center}.display-5{font-size:2.4rem;margin:.3rem}"
    ".fw-bold{font-weight:700}.text-muted{color:%236c757d}h2.mb-1{font-size:1.1rem;margin:.2rem}"
    ".list-inline{list-style:none;padding:0}.my-5{margin:2rem 0}";

TEST(StatusPageInBrowser, StatusAndPlateRenderAndValuesStayText) {
  ASSERT_TRUE(HaveChromium()) << "chromium is missing: scripts/install-deps installs it";
  db::Connection db;
  db.Open(test::TestDatabase());
  const int64_t n = FreshOrderNumber();
  const char* start = "2024-02-07 08:00:00";
  const char* end = "2024-02-07 10:00:00";
  AddService(db, n, "ESP1A11", "Fiat Argo", nullptr, nullptr);
  AddService(db, n + 1, "EXE2B22", "Hyundai HB20", start, nullptr);
  AddService(db, n + 2, "FIN3C33", "Chevrolet Onix", start, end);
  // Were the values inserted as markup, the model's script would rename the page.
  AddService(db, n + 3, "<script>", "<script>document.title='XSS'</script>", nullptr, nullptr);

  services::StatusPageSettings page;
  page.title = "Oficina Teste";
  page.footer_name = "Desenvolvido por Equipe Orvane";
  page.footer_phone = "(85) 3333-4444";
  page.site_url = "https://exemplo.com.br";
  page.stylesheet_urls = {kStyle};
  // Shows that the configured scripts load, in a browser.
  page.script_urls = {
      "data:text/javascript,document.documentElement.setAttribute('data-script','carregado')"};
  PageServer server(page);
  Browser browser;

  struct Case {
    std::string pedido;
    const char* status;
    const char* plate;
    const char* model;  // null: no model line
  } cases[] = {
      {std::to_string(n), "EM ESPERA", "ESP1A11", "Fiat Argo"},
      {std::to_string(n + 1), "EM EXECUÇÃO", "EXE2B22", "Hyundai HB20"},
      {std::to_string(n + 2), "FINALIZADO", "FIN3C33", "Chevrolet Onix"},
      {std::to_string(n + 9), "OS NÃO ENCONTRADA", "", nullptr},
      {std::to_string(n + 3), "EM ESPERA", "&lt;script&gt;",
       "&lt;script&gt;document.title='XSS'&lt;/script&gt;"},
  };
  for (const Case& c : cases) {
    Browser::Result r = browser.Run(server.Url(c.pedido), "--dump-dom");
    ASSERT_EQ(r.status, 0) << c.pedido;
    const std::string& dom = r.dom;
    EXPECT_NE(dom.find("<title>Oficina Teste</title>"), std::string::npos) << c.pedido << dom;
    EXPECT_NE(dom.find("data-script=\"carregado\""), std::string::npos) << c.pedido << dom;
    EXPECT_NE(dom.find(std::string("<h1 class=\"display-5 fw-bold\">") + c.status + " </h1>"),
              std::string::npos)
        << c.pedido << dom;
    EXPECT_NE(dom.find(std::string(">Placa: ") + c.plate + "</h3>"), std::string::npos)
        << c.pedido << dom;
    if (c.model)
      EXPECT_NE(dom.find(std::string(">Modelo: ") + c.model + "</h3>"), std::string::npos)
          << c.pedido << dom;
    else
      EXPECT_EQ(dom.find("Modelo:"), std::string::npos) << c.pedido << dom;
    EXPECT_EQ(r.console, "") << c.pedido;  // no script error, nothing else said
  }

  // Without any installation setting the page still renders, without errors.
  PageServer bare({});
  Browser::Result plain = browser.Run(bare.Url(std::to_string(n + 1)), "--dump-dom");
  EXPECT_NE(plain.dom.find("<h1 class=\"display-5 fw-bold\">EM EXECUÇÃO </h1>"), std::string::npos)
      << plain.dom;
  EXPECT_EQ(plain.dom.find("<script src"), std::string::npos);
  EXPECT_EQ(plain.console, "");

  // A picture of one page: a PNG, kept beside the test for a look.
  const fs::path shot = fs::current_path() / "situacaoos.png";
  fs::remove(shot);
  Browser::Result taken =
      browser.Run(server.Url(std::to_string(n + 1)), "--screenshot='" + shot.string() + "'");
  EXPECT_EQ(taken.status, 0);
  EXPECT_EQ(ReadFile(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
