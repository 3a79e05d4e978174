// The service-order status page of the context SituacaoOSS: its installation settings
// (branding and asset addresses) and its markup.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::services {

// Everything the page takes from the installation. Nothing has a default: an empty text leaves
// its element out (an empty title stays an empty <title>), and the page still reads well.
struct StatusPageSettings {
  std::string title;         // ORVANE_PAGE_TITLE
  std::string icon_url;      // ORVANE_PAGE_ICON_URL: the 32x32 PNG site icon
  std::string logo_url;      // ORVANE_PAGE_LOGO_URL
  std::string footer_name;   // ORVANE_PAGE_FOOTER_NAME: the developer's name line
  std::string footer_phone;  // ORVANE_PAGE_FOOTER_PHONE: the contact telephone line
  std::string site_url;      // ORVANE_PAGE_SITE_URL: the "Visite nosso site" link
  // ORVANE_PAGE_STYLESHEET_URLS, ORVANE_PAGE_SCRIPT_URLS: addresses separated by blanks, loaded
  // in the order given (web font and Bootstrap sheets; jQuery, Popper, Bootstrap, Holder,
  // jQuery Marquee scripts).
  std::vector<std::string> stylesheet_urls;
  std::vector<std::string> script_urls;

  // Reads the ORVANE_PAGE_* values through `lookup` (the environment, a settings file).
  static StatusPageSettings FromValues(
      const std::function<std::optional<std::string>(std::string_view name)>& lookup);
};

// The names FromValues reads, for a settings reader that lists the keys it accepts.
inline constexpr std::string_view kStatusPageSettingNames[] = {
    "ORVANE_PAGE_TITLE",           "ORVANE_PAGE_ICON_URL",     "ORVANE_PAGE_LOGO_URL",
    "ORVANE_PAGE_FOOTER_NAME",     "ORVANE_PAGE_FOOTER_PHONE", "ORVANE_PAGE_SITE_URL",
    "ORVANE_PAGE_STYLESHEET_URLS", "ORVANE_PAGE_SCRIPT_URLS"};

// What the page shows of the vehicle: the first service row of the winning check, or nothing.
struct StatusPageVehicle {
  std::string placa, modelo, cor;
};

// The text as HTML character data or a quoted attribute value.
std::string HtmlEscape(std::string_view text);

// The whole page for a status text; every inserted value is escaped.
std::string StatusPageHtml(const StatusPageSettings& settings, std::string_view status,
                           const StatusPageVehicle& vehicle);

}  // namespace orvane::services
