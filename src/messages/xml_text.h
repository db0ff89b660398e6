// XML documents and elements as UTF-8 text.
#pragma once

#include <string>

#include <pugixml.hpp>

namespace drv::msg {

std::string toXmlText(const pugi::xml_document& doc, const char* indent = "",
                      unsigned flags = pugi::format_raw);
// One element and its content, without a declaration; trailing line breaks removed.
std::string toXmlText(const pugi::xml_node& node, const char* indent = "", unsigned flags = pugi::format_raw);

}  // namespace drv::msg
