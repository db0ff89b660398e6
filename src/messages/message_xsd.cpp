// XML Schema of the message types, generated from their descriptors: one complexType with a
// sequence per type, and the two global elements that the document/literal binding refers to.
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "messages/DraveltoWSIntf.h"
#include "messages/message_schema.h"

namespace drv::msg {
namespace {

using schema::Field;
using schema::Kind;
using schema::Occurs;

// "p:" for an element named "p:local", "" for an unprefixed one.
std::string prefixOf(const pugi::xml_node& node) {
  std::string_view name(node.name());
  auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

// The prefix (with ':') bound to kTypesNamespace in scope at `schema`; declares one when there is none.
std::string typesPrefix(pugi::xml_node schema) {
  std::set<std::string, std::less<>> seen;  // prefixes declared nearer to `schema` shadow outer ones
  for (pugi::xml_node n = schema; n && n.type() == pugi::node_element; n = n.parent()) {
    for (pugi::xml_attribute a : n.attributes()) {
      std::string_view name(a.name());
      // A plain "xmlns" declaration is passed over too, so the result is never an empty prefix.
      if (name.substr(0, 6) != "xmlns:") continue;
      std::string prefix(name.substr(6));
      // The prefix is recorded before its value is compared. If an inner element rebinds "a" to
      // another namespace, an outer "a" bound to kTypesNamespace is skipped, because "a" no longer
      // means that at `schema`.
      if (!seen.insert(prefix).second) continue;
      if (std::string_view(a.value()) == kTypesNamespace) return prefix + ":";
    }
  }
  // By now `seen` holds each prefix in scope, so the new declaration cannot rebind one that
  // existing content uses. With ns1 and ns2 taken, the loop stops at ns3.
  std::string prefix = "ns1";
  for (int i = 2; seen.count(prefix); ++i) prefix = "ns" + std::to_string(i);
  schema.append_attribute(("xmlns:" + prefix).c_str()) = kTypesNamespace;
  return prefix + ":";
}

// Object has no built-in type and gives null, which must not be appended to a string;
// appendXsdTypes tests for Object before it calls this.
const char* xsdType(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "string";
    case Kind::Int:
      return "int";
    case Kind::Bool:
      return "boolean";
    case Kind::Decimal:
      return "decimal";
    case Kind::Double:
      return "double";
    case Kind::DateTime:
      return "dateTime";
    case Kind::Object:
      break;
  }
  return nullptr;
}

}  // namespace

// Both namespace checks throw before any type is appended. The call adds its types
// unconditionally, so a second call on the same element would define them twice.
void appendXsdTypes(pugi::xml_node schema) {
  pugi::xml_attribute target = schema.attribute("targetNamespace");
  if (!target) {
    schema.append_attribute("targetNamespace") = kTypesNamespace;
  } else if (std::string_view(target.value()) != kTypesNamespace) {
    throw std::invalid_argument(std::string("message types need targetNamespace ") + kTypesNamespace);
  }
  // A missing attribute passes, since XML Schema defaults to unqualified. Single fields can still
  // differ through their own `form` attribute below.
  if (std::string_view(schema.attribute("elementFormDefault").value()) == "qualified")
    throw std::invalid_argument("message type elements are unqualified");

  // New elements reuse the prefix of the schema element itself, which keeps them in its namespace
  // even when that prefix is empty.
  const std::string xs = prefixOf(schema);
  const std::string tns = typesPrefix(schema);
  const std::string complexType = xs + "complexType", sequence = xs + "sequence", element = xs + "element";

  for (const schema::TypeDesc* type : schema::allTypes()) {
    pugi::xml_node ct = schema.append_child(complexType.c_str());
    ct.append_attribute("name") = type->name.data();
    pugi::xml_node seq = ct.append_child(sequence.c_str());
    for (const Field& f : type->fields) {
      pugi::xml_node e = seq.append_child(element.c_str());
      e.append_attribute("name") = f.element.data();
      // With prefixes "xs:" and "ns1:", an Int field refers to "xs:int" and an Object field whose
      // type is named T to "ns1:T".
      const std::string typeName =
          f.kind == Kind::Object ? tns + std::string(f.nested()->name) : xs + xsdType(f.kind);
      e.append_attribute("type") = typeName.c_str();
      // Repeating fields get minOccurs 0 as well, so an empty list is valid; Required fields rely
      // on the schema default of one.
      if (f.occurs != Occurs::Required) e.append_attribute("minOccurs") = "0";
      if (f.occurs == Occurs::Repeating) e.append_attribute("maxOccurs") = "unbounded";
      if (f.qualified) e.append_attribute("form") = "qualified";
    }
  }
  // Each root element shares its name with its complexType, which XML Schema allows because
  // elements and types have separate symbol spaces.
  for (const char* root : {"ImpExpInterface", "ImpExpInterface_Res"}) {
    pugi::xml_node e = schema.append_child(element.c_str());
    e.append_attribute("name") = root;
    e.append_attribute("type") = (tns + root).c_str();
  }
}

}  // namespace drv::msg
