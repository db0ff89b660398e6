// Fonksiyonlar: the small pure conversions that the mappings apply to message values before they
// reach the desktop product's tables, and the two fixed code tables.
//
// Texts are UTF-8. "Character" below means one Unicode character (a byte that is not valid UTF-8
// counts as one character and is kept as it is). No function touches shared state; all are safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/datetime.h"
#include "convert/regional_settings.h"

namespace drv::convert {

// Turkish upper case of one character: a-z except i as ASCII upper case, i -> İ, ı -> I,
// ç ğ ö ş ü -> Ç Ğ Ö Ş Ü. Every other character is returned unchanged.
char32_t BuyuKHarf(char32_t key);
// BuyuKHarf of every character; the number of characters never changes.
std::string TurkceKelimeBuyut(std::string_view GelenStr);
// `map` applied to every character of the text; a byte that is not valid UTF-8 is kept as it is.
std::string mapCharacters(std::string_view text, char32_t (*map)(char32_t));

// The text before the first '/' (the whole text when there is none).
std::string PlakaDuzelt(std::string_view GelenStr);
// The text after the first '/' with every further '/' removed (empty when there is none).
std::string PlakaDuzeltAfterSlash(std::string_view GelenStr);

// The text without blanks (U+0020); other white space stays.
std::string Bosluksuz(std::string_view GelenStr);

// A time of day as HH:MM:SS: colons removed, zeros appended up to six characters, a colon after
// the second and fourth character ("1230" -> "12:30:00"; "" -> "00:00:00"; longer texts keep
// their tail: "12:30:45.5" -> "12:30:45.5"). A one-digit part between colons counts as that
// number ("9:30" -> "09:30:00"). Digits without colons are read left-aligned ("7" -> "70:00:00").
std::string SaatDuzenle(std::string_view GelenSaat);

// Deger in decimal, zero-filled on the left to Basamak characters. A value that needs more
// characters keeps them all; a minus sign stays in front of the zeros (-5 at 4 -> "-005").
std::string Fill0(int32_t Deger, uint8_t Basamak);
// "DRV-<year>-<No zero-filled to six>": 2019, 42 -> "DRV-2019-000042".
std::string OnBeyannameNo(uint16_t Yil, int32_t No);
// "<year>/<DosyaNo zero-filled to six>", at most 16 characters: 2019, 42 -> "2019/000042".
std::string FormatDosyaNo(int32_t Yil, int32_t DosyaNo);

// Every '.' and ',' replaced by the decimal separator of `ayarlar` (thousands separators are not
// recognised). Read the result with the same settings (RegionalSettings::parseNumber).
std::string CorrectDecimalSpereator(std::string_view Gelen,
                                    const RegionalSettings& ayarlar = RegionalSettings::current());

// Raised by DRVWS_StrToDate.
class DateConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A compact date "YYYYMMDD" (surrounding white space ignored) at 00:00, no offset.
// Throws DateConversionError: "Tarih çevrim hatası: " + the trimmed text when it is not eight
// characters long; another message when a part is not a number or the date does not exist.
DateTime DRVWS_StrToDate(std::string_view GelenTarih);

// ---------------------------------------------------------------------------------------------
// Fixed code tables (sender's code -> customs code). Keys match exactly, letter case included.

// The customs mode-of-transport code of a sender's key, or nullopt.
std::optional<std::string_view> TasimaAraciKodu(std::string_view Kodu);
// The customs mode-of-transport code, or the empty text for an unknown key.
std::string TasimaAraciDonustur(std::string_view Kodu);

// The customs (UN/ECE Rec. 20) unit of a sender's unit, or nullopt.
std::optional<std::string_view> OlcuBirimiKodu(std::string_view OlcuBirimi);
// The customs unit, or the input unchanged for an unknown unit.
std::string OlcuBirimiDonustur(std::string_view OlcuBirimi);

}  // namespace drv::convert
