// Markup and settings of the service-order status page.
#include "services/status_page.hpp"

namespace orvane::services {
namespace {

// Any run of blanks counts as one separator, so blanks at either end or doubled ones yield no
// empty entry: " a.css  b.css " gives "a.css" and "b.css". Empty or all-blank text gives an empty
// list.
std::vector<std::string> SplitBlanks(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      ++i;
    size_t start = i;
    while (i < text.size() &&
           !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      ++i;
    // After trailing blanks both i and start stand at the end of the text; the test keeps that
    // last round from adding an empty address.
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// Starts the marquee effect once the document is ready; does nothing when the installation
// loads no jQuery Marquee, so the page stays free of script errors without its scripts.
constexpr std::string_view kMarqueeScript =
    "<script>document.addEventListener(\"DOMContentLoaded\", function () {"
    " if (window.jQuery && jQuery.fn && jQuery.fn.marquee) jQuery(\".marquee\").marquee();"
    " });</script>\n";

}  // namespace

StatusPageSettings StatusPageSettings::FromValues(
    const std::function<std::optional<std::string>(std::string_view name)>& lookup) {
  StatusPageSettings s;
  // A name the lookup does not know and one set to empty text end up the same here, which is why
  // the page only has to test for empty().
  auto text = [&](std::string_view name) { return lookup(name).value_or(std::string()); };
  s.title = text("ORVANE_PAGE_TITLE");
  s.icon_url = text("ORVANE_PAGE_ICON_URL");
  s.logo_url = text("ORVANE_PAGE_LOGO_URL");
  s.footer_name = text("ORVANE_PAGE_FOOTER_NAME");
  s.footer_phone = text("ORVANE_PAGE_FOOTER_PHONE");
  s.site_url = text("ORVANE_PAGE_SITE_URL");
  s.stylesheet_urls = SplitBlanks(text("ORVANE_PAGE_STYLESHEET_URLS"));
  s.script_urls = SplitBlanks(text("ORVANE_PAGE_SCRIPT_URLS"));
  return s;
}

// Works in one pass, so the ampersands it writes are not escaped again. Text that already holds
// entities is, though: "&amp;" comes out as "&amp;amp;", so pass raw values and escape them once.
// Bytes outside the five cases are copied unchanged, which keeps UTF-8 sequences whole.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  // The extra eighth is only an estimate for the longer entities; the string still grows if the
  // text needs more.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string StatusPageHtml(const StatusPageSettings& s, std::string_view status,
                           const StatusPageVehicle& vehicle) {
  std::string h;
  h.reserve(2048);
  // Head.
  h += "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  h += "<title>" + HtmlEscape(s.title) + "</title>\n";
  for (const std::string& url : s.stylesheet_urls)
    h += "<link rel=\"stylesheet\" href=\"" + HtmlEscape(url) + "\">\n";
  if (!s.icon_url.empty())
    h += "<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"" + HtmlEscape(s.icon_url) +
         "\">\n";
  // Plain script tags without async or defer run in the order written, so a plugin must follow the
  // library it extends in the setting.
  for (const std::string& url : s.script_urls)
    h += "<script src=\"" + HtmlEscape(url) + "\"></script>\n";
  h += kMarqueeScript;
  h += "</head>\n<body>\n";

  // Banner.
  h += "<div class=\"px-4 py-3 my-5 text-center\">\n";
  if (!s.logo_url.empty())
    h += "<img class=\"d-block mx-auto mb-4\" src=\"" + HtmlEscape(s.logo_url) + "\" alt=\"\">\n";
  h += "<h1 class=\"display-5 fw-bold\">Situação do Serviço </h1>\n";
  h += "<h1 class=\"display-5 fw-bold\">" + HtmlEscape(status) + " </h1>\n";
  h += "<br>\n";

  // Vehicle.
  h += "<h3 class=\"display-5 fw-bold\">Placa: " + HtmlEscape(vehicle.placa) + "</h3>\n";
  // Model and colour lines disappear when empty, while the plate heading above is written
  // regardless. With no service row the page therefore shows "Placa: " with nothing after it and
  // neither of these two lines.
  if (!vehicle.modelo.empty())
    h += "<h3 class=\"display-5 fw-bold\">Modelo: " + HtmlEscape(vehicle.modelo) + "</h3>\n";
  if (!vehicle.cor.empty())
    h += "<h3 class=\"display-5 fw-bold\">Cor: " + HtmlEscape(vehicle.cor) + "</h3>\n";

  // Spacer, end of the banner.
  h += "<div class=\"col-lg-6 mx-auto\"></div>\n</div>\n";

  // Footer.
  h += "<footer class=\"my-5 pt-4 text-muted text-center text-small\">\n";
  if (!s.footer_name.empty()) h += "<h2 class=\"mb-1\">" + HtmlEscape(s.footer_name) + "</h2>\n";
  if (!s.footer_phone.empty()) h += "<h2 class=\"mb-1\">" + HtmlEscape(s.footer_phone) + "</h2>\n";
  // The list and its link are written as one piece, so without a site address no empty list
  // remains in the footer.
  if (!s.site_url.empty())
    h += "<ul class=\"list-inline\">\n<li class=\"list-inline-item\"><a href=\"" +
         HtmlEscape(s.site_url) + "\">Visite nosso site</a></li>\n</ul>\n";
  h += "</footer>\n</body>\n</html>\n";
  return h;
}

}  // namespace orvane::services
