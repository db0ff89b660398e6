// The descriptors of the message types: each type described once, as a table of fields. The XML
// reader, the XML writer and the XSD are generic loops over these tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "messages/DraveltoWSIntf.h"

namespace drv::msg::schema {

// Every message type, each once. Order: the order of the complexTypes in the XSD.
// clang-format off
#define DRV_MSG_TYPES(X) \
  X(ImpExpInterface) \
  X(jobOrder) \
  X(partners) \
  X(partnerAddress) \
  X(processBasedFields) \
  X(invoice) \
  X(partners2) \
  X(partnerAddress2) \
  X(incoterm) \
  X(addCosts) \
  X(paymentInformation) \
  X(documents) \
  X(processBasedFields3) \
  X(additionalFields2) \
  X(invoiceLine) \
  X(item) \
  X(deliveryNote) \
  X(order) \
  X(bom) \
  X(permissionInformation) \
  X(regimeSpecific) \
  X(oneToOneStock) \
  X(registrationInfo) \
  X(processBasedFields2) \
  X(additionalFields) \
  X(ImpExpInterface_Res) \
  X(errors) \
  X(ExchangeLogData) \
  X(ExchangeFaultData) \
  X(StandardFaultMessage)
// clang-format on

enum class Kind : std::uint8_t { Text, Int, Bool, Decimal, Double, DateTime, Object };
enum class Occurs : std::uint8_t { Optional, Required, Repeating };

struct TypeDesc;

// One member of a message type. The accessors take the owning object.
struct Field {
  std::string_view element;  // XML element name; NUL-terminated (made from a literal)
  Kind kind;                 // deduced from the member's C++ type, so the two cannot disagree
  Occurs occurs;
  bool qualified;                 // XSD only: in kTypesNamespace (no type the writer reaches has one)
  const TypeDesc* (*nested)();    // Kind::Object: the member's type; otherwise nullptr
  void* (*member)(void* object);  // scalar, std::optional<T> (Object) or std::vector<T> (Repeating)
  bool* (*flag)(void* object);    // nullptr for members without a presence flag
  // sizeof and alignof the member: with the accessors they let a test prove that a type's table
  // names every member of its struct, in declaration order.
  std::uint16_t bytes;
  std::uint8_t alignment;
};

// A message type and the type-erased storage operations that its members of this type need.
struct TypeDesc {
  std::string_view name;  // complexType name
  std::span<const Field> fields;
  void* (*engage)(void* optional);                           // std::optional<T>: emplace a new T
  const void* (*get)(const void* optional);                  // nullptr when empty
  void* (*append)(void* vector);                             // std::vector<T>: append a new T
  std::size_t (*count)(const void* vector);                  //
  const void* (*at)(const void* vector, std::size_t index);  //
  void (*reserve)(void* vector, std::size_t n);              //
  std::size_t size;                                          // sizeof the type
};

template <class T>
const TypeDesc& typeOf();
#define DRV_MSG_DECLARE_TYPE(T) \
  template <>                   \
  const TypeDesc& typeOf<T>();
DRV_MSG_TYPES(DRV_MSG_DECLARE_TYPE)
#undef DRV_MSG_DECLARE_TYPE

// Every type of DRV_MSG_TYPES, in that order.
std::span<const TypeDesc* const> allTypes();

// Read-only view of a member's storage.
inline const void* memberOf(const Field& f, const void* object) {
  return f.member(const_cast<void*>(object));  // the accessor only forms an address
}

}  // namespace drv::msg::schema
