#include "pollwick/remote_wire/pairing_invitation.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

namespace {

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isASCIIDigit(c) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

// Every character a URL may hold as it is: unreserved, reserved, and "%".
bool isURLCharacter(char c) {
  return isUnreserved(c) || std::string_view(":/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

void appendPercentEncoded(std::string& out, std::string_view value) {
  for (const char c : value) {
    if (isUnreserved(c)) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
}

// The text of a percent-encoded piece whose escapes were checked; nothing
// when the bytes are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '%') {
      out += static_cast<char>(hexValue(piece[i + 1]) * 16 + hexValue(piece[i + 2]));
      i += 2;
    } else {
      out += piece[i];
    }
  }
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

// Every "%" followed by two hex digits, and no character a URL cannot hold.
bool isWellFormedURL(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (!isURLCharacter(url[i])) return false;
    if (url[i] == '%' && (i + 2 >= url.size() || hexValue(url[i + 1]) < 0 || hexValue(url[i + 2]) < 0)) {
      return false;
    }
  }
  return true;
}

// The value of the first query item named `name`; nothing when there is
// none, it has no value, or its value is not UTF-8.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view item = query.substr(start, end - start);
    const std::size_t equals = item.find('=');
    const auto itemName = percentDecoded(item.substr(0, equals));
    if (itemName && *itemName == name) {
      if (equals == std::string_view::npos) return std::nullopt;
      return percentDecoded(item.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// A decimal port of 1 to 65535, with an optional leading "+".
std::optional<std::uint16_t> portNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (!isASCIIDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

bool isWellFormedPairingCode(std::string_view text) {
  return text.size() == 6 && std::all_of(text.begin(), text.end(), isASCIIDigit);
}

// PairingInvitation.

std::string PairingInvitation::url() const {
  std::string out = std::string(scheme) + "://pair?v=1&h=";
  appendPercentEncoded(out, host);
  out += "&p=" + std::to_string(port) + "&fp=";
  appendPercentEncoded(out, fingerprint);
  out += "&c=";
  appendPercentEncoded(out, code);
  return out;
}

std::optional<PairingInvitation> PairingInvitation::parse(std::string_view url) {
  if (!isWellFormedURL(url)) return std::nullopt;
  const std::string prefix = std::string(scheme) + "://";
  if (!url.starts_with(prefix)) return std::nullopt;
  std::string_view rest = url.substr(prefix.size());
  rest = rest.substr(0, rest.find('#'));  // the fragment means nothing here

  // The authority: user information before the last "@", a port after the
  // last ":" (digits only), the host between.
  const std::size_t authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), isASCIIDigit)) return std::nullopt;
    authority = authority.substr(0, colon);
  }
  const auto host = percentDecoded(authority);
  if (!host || *host != "pair") return std::nullopt;

  const std::size_t question = rest.find('?');
  const std::string_view query = question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);
  if (question == std::string_view::npos) return std::nullopt;

  if (queryValue(query, "v") != "1") return std::nullopt;
  const auto h = queryValue(query, "h");
  if (!h || h->empty() || graphemeCount(*h) >= 256) return std::nullopt;
  const auto p = queryValue(query, "p");
  const auto port = p ? portNumber(*p) : std::nullopt;
  if (!port) return std::nullopt;
  auto fp = queryValue(query, "fp");
  if (!fp || fp->size() != 32 || !std::all_of(fp->begin(), fp->end(), [](char c) { return hexValue(c) >= 0; })) {
    return std::nullopt;
  }
  for (char& digit : *fp) {
    if (digit >= 'A' && digit <= 'F') digit = static_cast<char>(digit - 'A' + 'a');
  }
  const auto c = queryValue(query, "c");
  if (!c || !isWellFormedPairingCode(*c)) return std::nullopt;
  return PairingInvitation{*h, *port, *fp, *c};
}

std::size_t hashValue(const PairingInvitation& invitation) {
  Hasher h;
  h.addText(invitation.host);
  h.add(invitation.port);
  h.addText(invitation.fingerprint);
  h.addText(invitation.code);
  return h.value();
}

}  // namespace pollwick
