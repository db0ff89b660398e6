/*
 * Turns single message values into the form the target tables expect: letter case, plates, times,
 * dates, numbers and codes. The text functions that must respect character boundaries rest on
 * decodeAt, which reads one UTF-8 character and treats a malformed byte as a character of its own,
 * so bad input passes through without stopping the loop. Functions that look only for ASCII
 * characters work on bytes, since no byte of a multi-byte character is below 0x80. The code
 * lookups search small constant tables that are checked for duplicate keys at compile time.
 */
#include "convert/Fonksiyonlar.h"

#include <charconv>
#include <utility>
#include <vector>

#include "common/utf8.h"

namespace drv::convert {

namespace {

// One character of a UTF-8 text. A byte that starts no valid sequence (stray continuation byte,
// truncated or overlong sequence, surrogate) is a character of its own with valid == false.
struct Utf8Char {
  // Holds the raw byte, not a code point, when valid is false.
  char32_t cp;
  size_t len;
  bool valid;
};

// Needs i < s.size(). The lead byte gives the length and the top bits, and each following byte
// adds six more: for C3 A7, 0x03 shifted by six plus 0x27 is U+00E7.
Utf8Char decodeAt(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Length 1 lets the caller go on at the very next byte, so a valid character after a broken
  // sequence is still found.
  const Utf8Char invalid{b0, 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  size_t len;
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  // Must come before the loop, which would otherwise read past the end of a truncated sequence.
  if (i + len > s.size()) return invalid;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return invalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms: C0 AF would decode to 0x2F, a plain '/', which is below
  // 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
  return {cp, len, true};
}

// The text split into its characters (see Utf8Char).
std::vector<std::string_view> characters(std::string_view s) {
  // The pieces are views into s, so the text behind s must outlive them and stay unchanged.
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    size_t len = decodeAt(s, i).len;
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string decimal(int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 characters hold every 64-bit value
  return std::string(buf, end);
}

// The decimal digits of v, zero-filled on the left to `width` characters, the sign in front.
std::string zeroFilled(int32_t v, size_t width) {
  std::string digits = decimal(v);
  if (digits.size() >= width) return digits;
  std::string out;
  // Splits off the sign so that the zeros go behind it; the sign counts towards the width. -42 at
  // width 6 is "-", three zeros, "42".
  size_t signLen = v < 0 ? 1 : 0;
  out.append(digits, 0, signLen);
  out.append(width - digits.size(), '0');
  out.append(digits, signLen);
  return out;
}

// ---- Fixed code tables -------------------------------------------------------------------------

using CodePair = std::pair<std::string_view, std::string_view>;

// tryFind returns the first match, so a second entry with the same key could never be reached; the
// assertions after the tables turn that into a compile error.
template <size_t N>
constexpr bool uniqueKeys(const CodePair (&table)[N]) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (table[i].first == table[j].first) return false;
  return true;
}

template <size_t N>
constexpr std::optional<std::string_view> tryFind(const CodePair (&table)[N], std::string_view key) {
  for (const auto& [k, v] : table)
    if (k == key) return v;
  return std::nullopt;
}

// Sender's mode-of-transport key -> customs mode-of-transport code.
constexpr CodePair kTasimaAraclari[] = {
    {"0002", "3"}, {"0003", "3"}, {"TR02", "3"}, {"TR04", "3"},                                //
    {"AK01", "4"}, {"AK02", "4"}, {"AK03", "4"}, {"TR01", "4"}, {"TR05", "4"}, {"LKW", "4"},   //
    {"TR07", "4"}, {"TR08", "4"}, {"ZR01", "4"}, {"ZR02", "4"}, {"ZR03", "4"}, {"ZR07", "4"},  //
    {"TR03", "5"},                                                                             //
    {"TR06", "6"},
};
static_assert(uniqueKeys(kTasimaAraclari));

// Sender's unit of measure -> UN/ECE Recommendation 20 unit code.
constexpr CodePair kOlcuBirimleri[] = {
    {"ST", "C62"}, {"G", "GRM"},  {"KG", "KGM"}, {"KWH", "KWH"}, {"KW", "KWT"},
    {"L", "LTR"},  {"M2", "MTK"}, {"M3", "MTQ"}, {"M", "MTR"},   {"PAA", "PR"},
};
static_assert(uniqueKeys(kOlcuBirimleri));

}  // namespace

char32_t BuyuKHarf(char32_t key) {
  switch (key) {
    case U'i':
      return U'\u0130';  // İ
    case U'\u0131':
      return U'I';  // ı
    case U'\u00E7':
      return U'\u00C7';  // ç -> Ç
    case U'\u011F':
      return U'\u011E';  // ğ -> Ğ
    case U'\u00F6':
      return U'\u00D6';  // ö -> Ö
    case U'\u015F':
      return U'\u015E';  // ş -> Ş
    case U'\u00FC':
      return U'\u00DC';  // ü -> Ü
    default:
      // Lower and upper case ASCII letters lie 32 apart. The dotted i never gets here, having its
      // own case above.
      return key >= U'a' && key <= U'z' ? key - 32 : key;
  }
}

std::string mapCharacters(std::string_view text, char32_t (*map)(char32_t)) {
  std::string out;
  // The result can be longer or shorter than the input: i grows from one byte to two, while ı
  // shrinks from two to one. The reserve is only an estimate.
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    Utf8Char c = decodeAt(text, i);
    // A malformed byte bypasses map and the encoder; encoded as a code point, it would become a
    // different, valid character.
    if (c.valid)
      appendUtf8(out, map(c.cp));
    else
      out += text[i];
    i += c.len;
  }
  return out;
}

std::string TurkceKelimeBuyut(std::string_view GelenStr) {
  return mapCharacters(GelenStr, BuyuKHarf);
}

std::string PlakaDuzelt(std::string_view GelenStr) {
  // Without a slash, find gives npos and substr then takes the whole text.
  return std::string(GelenStr.substr(0, GelenStr.find('/')));
}

std::string PlakaDuzeltAfterSlash(std::string_view GelenStr) {
  size_t slash = GelenStr.find('/');
  std::string out;
  if (slash == std::string_view::npos) return out;
  // "34/AB/12" gives "AB12".
  for (char c : GelenStr.substr(slash + 1))
    if (c != '/') out += c;
  return out;
}

std::string Bosluksuz(std::string_view GelenStr) {
  std::string out;
  out.reserve(GelenStr.size());
  for (char c : GelenStr)
    if (c != ' ') out += c;
  return out;
}

std::string SaatDuzenle(std::string_view GelenSaat) {
  if (GelenSaat.empty()) GelenSaat = "00:00:00";
  // Colons removed; between colons a lone digit is a number of its own and gets its leading zero,
  // otherwise "1:30" would be read as 13:00.
  std::string compact;
  const bool hasColon = GelenSaat.find(':') != std::string_view::npos;
  // The <= lets an empty last part through, and start then moves past the size, which ends the
  // loop. "9:30" gives the parts "09" and "30", so compact is "0930", later filled to "093000".
  for (size_t start = 0; start <= GelenSaat.size();) {
    size_t colon = GelenSaat.find(':', start);
    if (colon == std::string_view::npos) colon = GelenSaat.size();
    std::string_view part = GelenSaat.substr(start, colon - start);
    if (hasColon && part.size() == 1 && isDigit(part[0])) compact += '0';
    compact += part;
    start = colon + 1;
  }

  // Works on characters so that a colon never lands inside a multi-byte one. The views point into
  // compact, which must not change from here on.
  std::vector<std::string_view> chars = characters(compact);
  while (chars.size() < 6) chars.push_back("0");
  std::string out;
  // Counts the characters written, colons included: 2 is reached after the second input character,
  // 5 after the fourth, because the first colon has been counted by then. Later lengths add no
  // colon.
  size_t resultLength = 0;
  for (std::string_view c : chars) {
    out += c;
    ++resultLength;
    if (resultLength == 2 || resultLength == 5) {
      out += ':';
      ++resultLength;
    }
  }
  return out;
}

std::string Fill0(int32_t Deger, uint8_t Basamak) {
  return zeroFilled(Deger, Basamak);
}

std::string OnBeyannameNo(uint16_t Yil, int32_t No) {
  return "DRV-" + decimal(Yil) + "-" + Fill0(No, 6);
}

std::string FormatDosyaNo(int32_t Yil, int32_t DosyaNo) {
  constexpr size_t kMaxLength = 16;
  std::string out = decimal(Yil) + "/" + zeroFilled(DosyaNo, 6);
  // A four-digit year always fits, as the slash makes five characters and DosyaNo takes at most
  // eleven. Only longer years lose digits, at the end.
  if (out.size() > kMaxLength) out.resize(kMaxLength);
  return out;
}

// With a comma as separator, "1.234,5" becomes "1,234,5".
std::string CorrectDecimalSpereator(std::string_view Gelen, const RegionalSettings& ayarlar) {
  std::string out;
  out.reserve(Gelen.size());
  for (char c : Gelen) {
    if (c == '.' || c == ',')
      out += ayarlar.decimalSeparator;
    else
      out += c;
  }
  return out;
}

DateTime DRVWS_StrToDate(std::string_view GelenTarih) {
  // White space here is every control character and the blank, as the sender's trim knows it.
  auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!GelenTarih.empty() && isSpace(GelenTarih.front())) GelenTarih.remove_prefix(1);
  while (!GelenTarih.empty() && isSpace(GelenTarih.back())) GelenTarih.remove_suffix(1);
  const std::string trimmed(GelenTarih);
  // Counts characters, not bytes, so eight characters with a Turkish letter among them get the
  // other message further down.
  if (characters(trimmed).size() != 8) throw DateConversionError("Tarih çevrim hatası: " + trimmed);

  // Reads len digits from pos without a bounds check, so it may be called only after the size
  // check below.
  auto part = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (!isDigit(trimmed[i])) throw DateConversionError("Geçersiz tarih: " + trimmed);
      v = v * 10 + (trimmed[i] - '0');
    }
    return v;
  };
  // Eight characters with any non-ASCII one among them are more than eight bytes: not digits.
  if (trimmed.size() != 8) throw DateConversionError("Geçersiz tarih: " + trimmed);
  DateTime d;
  d.year = part(0, 4);
  d.month = part(4, 2);
  d.day = part(6, 2);
  // Catches digits that form no calendar day, such as 20230230.
  if (!isValidDate(d.year, d.month, d.day)) throw DateConversionError("Geçersiz tarih: " + trimmed);
  return d;
}

// The returned view points into the constant table and stays valid for the life of the program.
std::optional<std::string_view> TasimaAraciKodu(std::string_view Kodu) {
  return tryFind(kTasimaAraclari, Kodu);
}

std::string TasimaAraciDonustur(std::string_view Kodu) {
  return std::string(TasimaAraciKodu(Kodu).value_or(std::string_view()));
}

std::optional<std::string_view> OlcuBirimiKodu(std::string_view OlcuBirimi) {
  return tryFind(kOlcuBirimleri, OlcuBirimi);
}

std::string OlcuBirimiDonustur(std::string_view OlcuBirimi) {
  // A text that is already a customs unit, such as "KGM", is no key of the table and so passes
  // through unchanged.
  return std::string(OlcuBirimiKodu(OlcuBirimi).value_or(OlcuBirimi));
}

}  // namespace drv::convert
