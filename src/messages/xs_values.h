// Lexical forms of the XML Schema value kinds that have no value class of their own.
// Parsers ignore surrounding XML white space and return nullopt for anything else that is not valid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drv::msg::xs {

std::string_view trim(std::string_view text);

// xs:int: [+-]digits, within 32 bits.
std::optional<std::int32_t> parseInt(std::string_view text);
// xs:boolean: "true", "false", "1", "0".
std::optional<bool> parseBoolean(std::string_view text);
// xs:double: decimal or exponent notation, "INF", "-INF", "NaN". Independent of the C locale.
std::optional<double> parseDouble(std::string_view text);
// Shortest text that parseDouble reads back to the same value.
std::string formatDouble(double value);

}  // namespace drv::msg::xs
