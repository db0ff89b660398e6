// `osImpExpInterface`: the request frame around every import/export message. Logs the call on the
// console, serialises the request for the message log, rejects it when `actionCode` or
// `processType` is empty, when no operation serves its action code, when required fields are missing
// or when its first invoice repeats a line number; otherwise opens the call's connection, marks the
// program in use and hands the request to the operation of its action code. Rejected requests are
// answered "ER" with one entry and logged with relation type "FREE".
#pragma once

#include "messages/DraveltoWSIntf.h"
#include "service/draveltows.h"
#include "service/operation_registry.h"

namespace drv::service {

// Answer texts of the frame's own refusals.
inline constexpr const char* kEmptyActionOrProcessType =
    "Gönderilen pakette actionCode ve processType alanları boş olamaz!";
inline constexpr const char* kMissingFieldsPrefix = "Zorunlu alanlar eksik: ";
inline constexpr const char* kRepeatedLineNo =
    "Fatura içerisinde aynı kalem numarası birden fazla tekrarlanmış satırlar var.";

// The answer for an action code that no operation serves.
std::string unknownActionCodeText(std::string_view actionCode);

// Runs one request on `ws` (whose connection is opened and closed here). Every connection is closed
// before it returns. An exception from an operation or from writing the program status escapes
// (the endpoint answers a SOAP fault); the call is still counted out of the program status and its
// transaction rolled back.
msg::ImpExpInterface_Res osImpExpInterface(TDraveltoWS& ws, const msg::ImpExpInterface& request,
                                           const OperationRegistry& operations);

}  // namespace drv::service
