// base64 encoding and decoding.
#include "rest/protocol/base64.hpp"

#include <array>

#include "rest/protocol/text.hpp"

namespace orvane::rest {
namespace {

// Encodes bytes as padded base64 and decodes it back, through this alphabet and a reverse table
// built from it at compile time. The strict decoder refuses malformed text with nullopt, while the
// lenient one builds on it and hands back text it refuses.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value, or to -1 outside the alphabet, which is how the decoder
// detects bad input.
constexpr std::array<int8_t, 256> MakeReverse() {
  std::array<int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return r;
}
constexpr auto kReverse = MakeReverse();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Through unsigned char, since a byte above 0x7F could otherwise sign-extend and overwrite its
  // neighbours in the 24-bit group.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte fills two characters, the low bits zero: "M" (0x4D) gives indices 19 and 16, so
  // "TQ==".
  if (rest == 1) {
    uint32_t v = b(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding only in the last group, only at its end.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
      } else {
        // A character after padding, as in "TQ=A", is refused.
        if (pad) return std::nullopt;
        v[k] = kReverse[static_cast<unsigned char>(c)];
        if (v[k] < 0) return std::nullopt;
      }
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    // Each '=' stands for one byte less: "TQ==" yields one byte.
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::string Base64DecodeLenient(std::string_view text) {
  std::string clean = Contains(text, "\r\n") ? ReplaceAll(text, "\r\n", "") : std::string(text);
  if (IsBlank(clean) || clean == "\"\"") return {};
  if (auto decoded = Base64DecodeStrict(clean)) return std::move(*decoded);
  // Not base64, so taken as plain text, though without its CRLFs. A caller cannot tell the cases
  // apart: "abc" comes back unchanged, but "abcd" is decoded to three bytes.
  return clean;
}

}  // namespace orvane::rest
