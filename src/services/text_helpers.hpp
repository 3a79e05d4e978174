// The text helpers of TDM: pure functions on UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace orvane::services {

// The digits of the text in order; "00000000000" when there are none.
std::string SoNumeros(std::string_view Texto);
// Every "," becomes ".".
std::string TrocaVirgula(std::string_view str);
// Accented Latin letters lose their accent; a few signs become a space. Length never changes.
std::string RetiraAcentuacao(std::string_view str);

}  // namespace orvane::services
