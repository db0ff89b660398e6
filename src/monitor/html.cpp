#include "monitor/html.h"

#include <sstream>

#include <pugixml.hpp>

namespace drv::monitor {

std::string escapeHtml(std::string_view text) {
  std::string out;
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

std::string encodeQueryValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string decodeQueryValue(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string pageFrame(std::string_view title, std::string_view active, const std::string& body,
                      std::string_view script) {
  struct Nav {
    std::string_view key, href, text;
  };
  static constexpr Nav kNav[] = {{"traffic", "/monitor", "Trafik"},
                                 {"calls", "/monitor/calls", "Çağrı Ara"},
                                 {"live", "/monitor/live", "Canlı"}};
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>";
  out += escapeHtml(title);
  out += " – DraveltoWS İzleme</title><link rel=\"stylesheet\" href=\"/monitor/style.css\">";
  if (!script.empty()) out += "<script src=\"" + escapeHtml(script) + "\" defer></script>";
  out += "</head><body><header><span class=\"brand\">DraveltoWS İzleme</span><nav>";
  for (const Nav& n : kNav) {
    out += "<a href=\"";
    out += n.href;
    out += n.key == active ? "\" class=\"active\">" : "\">";
    out += n.text;
    out += "</a>";
  }
  out += "</nav></header><main><h1>";
  out += escapeHtml(title);
  out += "</h1>";
  out += body;
  out += "</main></body></html>\n";
  return out;
}

std::string prettyXml(std::string_view xml) {
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_comments,
                                pugi::encoding_utf8);
  if (!parsed) return std::string(xml);
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

}  // namespace drv::monitor
