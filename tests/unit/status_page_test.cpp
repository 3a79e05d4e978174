// The service-order status page: its parts in order, what the installation leaves out, and
// every inserted value as text.
#include <gtest/gtest.h>

#include <map>

#include "services/status_page.hpp"

using namespace orvane::services;

namespace {

// Settings with every value that PartsInOrder looks for. They are built through FromValues instead
// of field by field, so the splitting of the two URL lists is tested along with the page.
StatusPageSettings Full() {
  // The transparent std::less<> lets find take the string_view as it is. The stylesheet list has
  // outer spaces and a tab between its URLs, the script list a newline. PartsInOrder expects one
  // tag per URL, with no blank inside the quotes.
  std::map<std::string, std::string, std::less<>> values = {
      {"ORVANE_PAGE_TITLE", "Oficina Modelo"},
      {"ORVANE_PAGE_ICON_URL", "https://cdn.example/icon.png"},
      {"ORVANE_PAGE_LOGO_URL", "https://cdn.example/logo.png"},
      {"ORVANE_PAGE_FOOTER_NAME", "Desenvolvido por Exemplo"},
      {"ORVANE_PAGE_FOOTER_PHONE", "(85) 3333-4444"},
      {"ORVANE_PAGE_SITE_URL", "https://exemplo.com.br"},
      {"ORVANE_PAGE_STYLESHEET_URLS", " https://cdn.example/font.css\thttps://cdn.example/bs.css "},
      {"ORVANE_PAGE_SCRIPT_URLS", "https://cdn.example/jquery.js\nhttps://cdn.example/marquee.js"},
  };
  return StatusPageSettings::FromValues([&](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    // An absent name gives nullopt, which is distinct from a name set to an empty string.
    if (it == values.end()) return std::nullopt;
    return it->second;
  });
}

// Each needle appears, after the previous one.
void ExpectInOrder(const std::string& page, const std::vector<std::string>& needles) {
  size_t at = 0;
  for (const std::string& n : needles) {
    size_t found = page.find(n, at);
    // ASSERT_NE leaves only this helper, which has to return void for it, and the calling test
    // goes on.
    ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << n << "\n" << page;
    // The next search starts past the whole match, so a repeated needle needs a second occurrence.
    // In PartsInOrder the lone "</div>" can't be met by the one that closes the col-lg-6 div.
    // Markup between two needles goes unnoticed.
    at = found + n.size();
  }
}

TEST(StatusPage, PartsInOrder) {
  // The vehicle values go by position: plate, model, colour.
  std::string page = StatusPageHtml(Full(), "EM EXECUÇÃO", {"ABC1D23", "Onix", "Prata"});
  ExpectInOrder(page,
                {
                    "<!DOCTYPE html>",
                    "<html",
                    "<head>",
                    "<meta charset=\"utf-8\">",
                    "<title>Oficina Modelo</title>",
                    "<link rel=\"stylesheet\" href=\"https://cdn.example/font.css\">",
                    "<link rel=\"stylesheet\" href=\"https://cdn.example/bs.css\">",
                    "<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" "
                    "href=\"https://cdn.example/icon.png\">",
                    "<script src=\"https://cdn.example/jquery.js\"></script>",
                    "<script src=\"https://cdn.example/marquee.js\"></script>",
                    ".marquee",
                    "</head>",
                    "<div class=\"px-4 py-3 my-5 text-center\">",
                    "<img class=\"d-block mx-auto mb-4\" src=\"https://cdn.example/logo.png\" "
                    "alt=\"\">",
                    "<h1 class=\"display-5 fw-bold\">Situação do Serviço </h1>",
                    "<h1 class=\"display-5 fw-bold\">EM EXECUÇÃO </h1>",
                    "<br>",
                    "<h3 class=\"display-5 fw-bold\">Placa: ABC1D23</h3>",
                    "<h3 class=\"display-5 fw-bold\">Modelo: Onix</h3>",
                    "<h3 class=\"display-5 fw-bold\">Cor: Prata</h3>",
                    "<div class=\"col-lg-6 mx-auto\"></div>",
                    "</div>",
                    "<footer class=\"my-5 pt-4 text-muted text-center text-small\">",
                    "<h2 class=\"mb-1\">Desenvolvido por Exemplo</h2>",
                    "<h2 class=\"mb-1\">(85) 3333-4444</h2>",
                    "<ul class=\"list-inline\">",
                    "<li class=\"list-inline-item\"><a href=\"https://exemplo.com.br\">"
                    "Visite nosso site</a></li>",
                    "</footer>",
                    "</html>",
                });
}

TEST(StatusPage, WithoutSettingsOrVehicleTheOptionalPartsAreLeftOut) {
  std::string page = StatusPageHtml({}, "OS NÃO ENCONTRADA", {});
  // The plate row stays even without a vehicle. The needle runs from its closing tag over the
  // newline to the next div, so no other row can stand between them.
  ExpectInOrder(page,
                {"<title></title>", "<h1 class=\"display-5 fw-bold\">OS NÃO ENCONTRADA </h1>",
                 "<h3 class=\"display-5 fw-bold\">Placa: </h3>\n<div", "<footer", "</footer>"});
  // "<link" covers both the stylesheets and the icon, and "<h2" both the footer name and the
  // phone. The footer element itself remains, as the needles above require.
  for (const char* absent : {"<link", "<script src", "<img", "<h2", "<ul", "Modelo:", "Cor:"})
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
}

TEST(StatusPage, InsertedValuesAreEscaped) {
  // Holds all five characters that are escaped. The ampersand also fixes the order of work: if it
  // were replaced last, "&lt;" would turn into "&amp;lt;" and the escaped text would not be found.
  const std::string hostile = "<script>x='1'&\"2\"</script>";
  const std::string escaped = "&lt;script&gt;x=&#39;1&#39;&amp;&quot;2&quot;&lt;/script&gt;";
  StatusPageSettings s;
  s.title = s.icon_url = s.logo_url = s.footer_name = s.footer_phone = s.site_url = hostile;
  s.stylesheet_urls = s.script_urls = {hostile};
  std::string page = StatusPageHtml(s, hostile, {hostile, hostile, hostile});
  EXPECT_EQ(page.find(hostile), std::string::npos);
  size_t count = 0;
  for (size_t at = page.find(escaped); at != std::string::npos; at = page.find(escaped, at + 1))
    ++count;
  // Six single settings, one stylesheet, one script, the status and three vehicle values make 12.
  // A value dropped, escaped twice or written in one more place changes the count.
  EXPECT_EQ(count, 12u) << page;  // each of the places a value goes
}

}  // namespace
