// Required-field validation of an `ImpExpInterface` request by action code and processing type,
// and the repeated-line-number check of new and updated invoices. Both read only the request,
// touch no database and no shared state (apart from the console); safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "messages/DraveltoWSIntf.h"

namespace drv::convert {

struct FieldValidationType {
  bool notValidatedFieldsExists = false;
  // The missing fields, each followed by ",", in rule order: "webServiceReqId,invoice[0].invoiceLine,".
  std::string notValidatedFields;
};

// True iff `actionCode_` is one of the codes of `Actions_` and `pType_` one of the codes of `pTypes_`.
// A code list is codes each followed by ";" ("IM;EX;"); text after the last ";" is no code.
// Comparison ignores ASCII letter case.
bool FieldRequired(std::string_view pType_, std::string_view pTypes_, std::string_view actionCode_,
                   std::string_view Actions_);

// Sets the flag and appends `ValidatedField` and "," to the list.
void SetValidationResult(bool& notValidatedFieldsExists, std::string& notValidatedFields,
                         std::string_view ValidatedField);

// Resets `FieldValidations` and fills it with every required field that `req` lacks. "Missing" is the
// message types' absent value: empty text, null object, decimal or date-time, integer 0.
// Writes "Alan yeterlilik kontrolü başladı. " and "... bitti. " to the console, each followed by
// `consoleTail` (the call's "<actionCode> - <webServiceReqId>").
void ImpExpInterfaceFieldValidation(const msg::ImpExpInterface& req, FieldValidationType& FieldValidations,
                                    std::string_view consoleTail);

// False iff `req` is an "I" or "IU" request (exact case) whose first invoice repeats a `lineNo`
// (an absent number counts as 0). Later invoices are not compared.
bool InvoiceLineNoCheck(const msg::ImpExpInterface& req);

}  // namespace drv::convert
