// Exact decimal numbers carried as validated text, never through a double.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drv {

class Decimal {
 public:
  Decimal() : text_("0") {}
  // Accepts [+-]digits[.digits] or [+-].digits (the XML Schema decimal lexical space),
  // surrounding blanks ignored. Returns nullopt for anything else (exponents, commas, empty).
  static std::optional<Decimal> parse(std::string_view text);
  // REQUIRES: text is valid for parse(). For constants in code.
  static Decimal of(std::string_view text);

  // Canonical text: no '+', no leading zeros before the point (but one "0"),
  // trailing fractional zeros kept as given ("12.30" stays "12.30"); "-0" becomes "0".
  const std::string& text() const { return text_; }
  bool isZero() const;
  bool negative() const { return !text_.empty() && text_[0] == '-'; }
  // The same value without trailing fractional zeros ("12.3000" -> "12.3", "5.00" -> "5").
  Decimal normalized() const;
  // Number of digits after the point.
  int scale() const;
  // Lossy; only for floating-point columns and arithmetic that is done in floating point.
  double toDouble() const;

  friend bool operator==(const Decimal& a, const Decimal& b) { return a.text_ == b.text_; }

 private:
  explicit Decimal(std::string t) : text_(std::move(t)) {}
  std::string text_;
};

}  // namespace drv
