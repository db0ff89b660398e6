// Alarms for the desktop customs product's users: one DRV_Alarm row per event and, under it, one
// DRV_AlarmEtkilenen row per affected pre-declaration and per affected declaration file.
//
// Every function writes on the caller's connection inside the caller's transaction and opens none of
// its own: a rolled-back request leaves no alarm behind. The affected-record rows are queued on the
// connection (db::RowSet::deferPosts) and written with its next statement or commit. Nothing is
// caught; a database error (db::DbError) reaches the caller's transaction handler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/regional_settings.h"
#include "declaration/declaration_status.h"

namespace drv::db {
class Connection;
}

namespace drv::alarm {

// What an alarm is about (DRV_Alarm.IlgiTipi).
inline constexpr int32_t kIlgiFatura = 0;   // IlgiliRecordID is an InvoiceID
inline constexpr int32_t kIlgiIsEmri = 1;   // a JobOrderID
inline constexpr int32_t kIlgiRedrese = 2;  // a RedreseID (redress or declaration cancellation)

// Description kinds of AlarmEtkilenenEkle: they choose the closing phrase of each description.
inline constexpr int32_t kAciklamaFaturaGuncelleme = 0;  // " nolu fatura için güncelleme geldi."
inline constexpr int32_t kAciklamaIsEmriGuncelleme = 1;  // " nolu iş emri için güncelleme geldi."
inline constexpr int32_t kAciklamaRedrese = 2;           // " nolu iş emri için redrese geldi."
inline constexpr int32_t kAciklamaBeyannameIptal = 4;    // no closing phrase (any other value too)

// Affected-record kinds (DRV_AlarmEtkilenen.EtkilenenTuru).
inline constexpr int32_t kEtkilenenOnBeyanname = 1;  // IlgiliRecordID is a PreDeclarationID
inline constexpr int32_t kEtkilenenDosya = 2;        // IlgiliRecordID is a DOSYAID

// The closing phrase of a description kind; empty for kinds other than 0, 1 and 2.
std::string_view AciklamaKapanisi(int32_t IlgiTipi);

// Inserts one unread alarm stamped with the local date and time; returns its AlarmID.
int32_t AlarmTetikle(db::Connection& c, int32_t IlgiTipi, int32_t IlgiliRecordID, std::string_view Mesaj);

// Adds the affected-record rows for one invoice line (invGUID, lineNo; InvoiceLineID 0 = look it
// up): one row per pre-declaration that uses the line and one per declaration file of those
// pre-declarations, unless the alarm already has a row for that record (rows added by earlier
// calls for the same alarm included). A registered file's description ends with its registration
// number and date, the date as a short date under `ayarlar`. A line without pre-declarations adds
// nothing.
void AlarmEtkilenenEkle(db::Connection& c, int32_t AlarmID, int32_t IlgiTipi, std::string_view IlgiAnahtar,
                        std::string_view invGUID, int32_t lineNo, int32_t InvoiceLineID,
                        const convert::RegionalSettings& ayarlar = convert::RegionalSettings::current());

// One invoice line for the invoice-level AlarmEtkilenenEkle.
struct AlarmLine {
  int32_t lineNo = 0;
  int32_t InvoiceLineID = 0;  // 0: look it up by lineNo
};

// As the per-line AlarmEtkilenenEkle for each of `lines` of the invoice `invGUID`, in order, with
// the same rows as a result; in a fixed number of statements besides one insert per row added.
void AlarmEtkilenenEkle(db::Connection& c, int32_t AlarmID, int32_t IlgiTipi, std::string_view IlgiAnahtar,
                        std::string_view invGUID, const std::vector<AlarmLine>& lines,
                        const convert::RegionalSettings& ayarlar = convert::RegionalSettings::current());

// One line of any invoice, for the AlarmEtkilenenEkle of lines of several invoices.
struct AlarmInvoiceLine {
  std::string invGUID;
  int32_t lineNo = 0;
  int32_t InvoiceLineID = 0;  // 0: look it up by invGUID and lineNo
};

// As the per-line AlarmEtkilenenEkle for each of `lines`, in order, with the same rows as a result;
// the pre-declarations come from `preDeclarations`, which reads the invoices it has not read yet
// together.
void AlarmEtkilenenEkle(db::Connection& c, int32_t AlarmID, int32_t IlgiTipi, std::string_view IlgiAnahtar,
                        declaration::PreDeclarationsByInvoice& preDeclarations,
                        const std::vector<AlarmInvoiceLine>& lines,
                        const convert::RegionalSettings& ayarlar = convert::RegionalSettings::current());

}  // namespace drv::alarm
