// Generic XML reader and writer of the message types, driven by their descriptors.
#include <charconv>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "messages/DraveltoWSIntf.h"
#include "messages/message_schema.h"
#include "messages/xs_values.h"

namespace drv::msg {
namespace {

using schema::Field;
using schema::Kind;
using schema::Occurs;
using schema::TypeDesc;

constexpr const char* kPrefix = "ns1";

std::string_view localName(const char* qualifiedName) {
  std::string_view name(qualifiedName);
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool flagged(const Field& f, const void* object) {
  return f.flag && *f.flag(const_cast<void*>(object));
}

// Reads one request tree. Element names are compared in place (no copies); character content is
// copied only into the members that keep it.
class Reader {
 public:
  Reader(const pugi::xml_node& root, std::size_t budget) : root_(root), budget_(budget) {}

  void readObject(const pugi::xml_node& element, const TypeDesc& type, void* object) {
    std::uint64_t consumed = 0;  // non-repeating members already read, repeating ones reserved
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const std::string_view name = localName(child.name());
      for (std::size_t i = 0; i < type.fields.size(); ++i) {
        const Field& f = type.fields[i];
        if (f.element != name) continue;
        void* storage = f.member(object);
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (f.occurs == Occurs::Repeating) {
          const TypeDesc& entryType = *f.nested();
          if (!(consumed & bit)) {  // the list is sized once, at its first entry
            consumed |= bit;
            std::size_t n = 0;
            for (pugi::xml_node s = child; s; s = s.next_sibling())
              if (s.type() == pugi::node_element && localName(s.name()) == name) ++n;
            charge(n * entryType.size, child);
            entryType.reserve(storage, n);
          }
          readObject(child, entryType, entryType.append(storage));
        } else {
          if (consumed & bit) break;  // a second occurrence is ignored, content unchecked
          consumed |= bit;
          if (f.kind == Kind::Object) {
            const TypeDesc& nested = *f.nested();
            readObject(child, nested, nested.engage(storage));
          } else {
            readValue(child, f.kind, storage);
          }
        }
        if (f.flag) *f.flag(object) = true;
        break;
      }
    }
  }

 private:
  void readValue(const pugi::xml_node& element, Kind kind, void* storage) {
    const std::string_view text = content(element);
    switch (kind) {
      case Kind::Text: {
        auto& value = *static_cast<Text*>(storage);
        if (text.size() > value.capacity()) charge(text.size() + 1, element);
        value.assign(text);
        return;
      }
      case Kind::Int:
        if (auto v = xs::parseInt(text)) return void(*static_cast<Int*>(storage) = *v);
        fail(element, text, "xs:int");
      case Kind::Bool:
        if (auto v = xs::parseBoolean(text)) return void(*static_cast<Bool*>(storage) = *v);
        fail(element, text, "xs:boolean");
      case Kind::Double:
        if (auto v = xs::parseDouble(text)) return void(*static_cast<double*>(storage) = *v);
        fail(element, text, "xs:double");
      case Kind::Decimal: {
        // Present but empty is a null value (a NULL column), not an error.
        auto& value = *static_cast<OptDecimal*>(storage);
        if (xs::trim(text).empty()) return value.reset();
        if ((value = Decimal::parse(text))) return;
        fail(element, text, "xs:decimal");
      }
      case Kind::DateTime: {
        auto& value = *static_cast<OptDateTime*>(storage);
        if (xs::trim(text).empty()) return value.reset();
        if ((value = DateTime::parseXml(text))) return;
        fail(element, text, "xs:dateTime");
      }
      case Kind::Object:
        break;
    }
  }

  void charge(std::size_t bytes, const pugi::xml_node& element) {
    cost_ += bytes;
    if (cost_ <= budget_) return;
    std::string path = pathOf(element);
    throw ReadError(path, "Element " + path + ": the request makes more objects than its size allows (" +
                              std::to_string(budget_) + " bytes)");
  }

  // Character content: text and CDATA children joined; comments and processing instructions skipped.
  // Text parsed into the element itself (pugi::parse_embed_pcdata) comes first.
  std::string_view content(const pugi::xml_node& element) {
    const std::string_view embedded = element.value();
    pugi::xml_node first = element.first_child();
    if (!first) return embedded;
    if (embedded.empty() && !first.next_sibling() &&
        (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
      return first.value();
    scratch_.assign(embedded);
    for (pugi::xml_node n = first; n; n = n.next_sibling())
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) scratch_ += n.value();
    return scratch_;
  }

  [[noreturn]] void fail(const pugi::xml_node& element, std::string_view text, std::string_view kind) const {
    constexpr std::size_t kShown = 64;
    std::string shown(text.substr(0, kShown));
    if (text.size() > kShown) shown += "...";
    std::string path = pathOf(element);
    throw ReadError(path, "Element " + path + ": '" + shown + "' is not a valid " + std::string(kind));
  }

  // "ImpExpInterface/invoice[2]/invoiceLine/lineNo": local names from the root, with a position
  // where the parent has more than one child of that name.
  std::string pathOf(pugi::xml_node element) const {
    std::vector<std::string> steps;
    for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent()) {
      const std::string_view name = localName(n.name());
      int position = 0, count = 0;
      for (pugi::xml_node s = n.parent().first_child(); s; s = s.next_sibling()) {
        if (s.type() != pugi::node_element || localName(s.name()) != name) continue;
        ++count;
        if (s == n) position = count;
      }
      std::string step(name);
      if (count > 1) step += "[" + std::to_string(position) + "]";
      steps.push_back(std::move(step));
      if (n == root_) break;
    }
    std::string path;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      if (!path.empty()) path += '/';
      path += *it;
    }
    return path;
  }

  pugi::xml_node root_;
  std::size_t budget_;
  std::size_t cost_ = 0;
  std::string scratch_;
};

// A simple member's value as its element's text (empty for a null value).
struct ValueText {
  ValueText(const Field& f, const void* storage) {
    switch (f.kind) {
      case Kind::Text:
        text = *static_cast<const Text*>(storage);
        break;
      case Kind::Int: {
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *static_cast<const Int*>(storage));
        text = std::string_view(buf, static_cast<std::size_t>(end - buf));
        break;
      }
      case Kind::Bool:
        text = *static_cast<const Bool*>(storage) ? "true" : "false";
        break;
      case Kind::Double:
        text = owned = xs::formatDouble(*static_cast<const double*>(storage));
        break;
      case Kind::Decimal:
        if (const auto& v = *static_cast<const OptDecimal*>(storage)) text = v->text();
        break;
      case Kind::DateTime:
        if (const auto& v = *static_cast<const OptDateTime*>(storage)) text = owned = v->toXml();
        break;
      case Kind::Object:
        break;
    }
  }
  ValueText(const ValueText&) = delete;
  ValueText& operator=(const ValueText&) = delete;

  char buf[16];
  std::string owned;
  std::string_view text;
};

class Writer {
 public:
  explicit Writer(WriteStyle style) : log_(style == WriteStyle::Log) {}

  void writeObject(pugi::xml_node element, const TypeDesc& type, const void* object) {
    for (const Field& f : type.fields) {
      const void* storage = schema::memberOf(f, object);
      if (f.occurs == Occurs::Repeating) {  // one element per entry, whatever the flag says
        const TypeDesc& entryType = *f.nested();
        for (std::size_t i = 0, n = entryType.count(storage); i < n; ++i)
          writeNested(element, f, entryType, entryType.at(storage, i));
        continue;
      }
      if (f.occurs == Occurs::Optional && !flagged(f, object)) continue;
      if (f.kind == Kind::Object) {
        // A null object has nothing to write; an empty element would read back as an empty object.
        const TypeDesc& nested = *f.nested();
        if (const void* value = nested.get(storage)) writeNested(element, f, nested, value);
      } else {
        writeValue(element, f, storage);
      }
    }
  }

 private:
  void writeNested(pugi::xml_node parent, const Field& f, const TypeDesc& type, const void* object) {
    pugi::xml_node child = parent.append_child(f.element.data());
    writeObject(child, type, object);
    if (log_ && !child.first_child()) parent.remove_child(child);
  }

  void writeValue(pugi::xml_node parent, const Field& f, const void* storage) {
    ValueText value(f, storage);
    if (value.text.empty() && log_) return;  // no empty nodes in the log
    pugi::xml_node child = parent.append_child(f.element.data());
    if (!value.text.empty())
      child.append_child(pugi::node_pcdata).set_value(value.text.data(), value.text.size());
  }

  bool log_;
};

// The log element written straight as text, exactly as the Log style's element prints with a
// two-space indent (one element per line, a value on its element's line, no empty nodes), without
// building a document first: a large request's log text costs its own size and nothing more.
// Measures what LogTextWriter would write, so that the text is allocated once at its exact size.
struct LengthOnly {
  std::size_t n = 0;
  std::size_t size() const { return n; }
  void resize(std::size_t to) { n = to; }
  void operator+=(char) { ++n; }
  void operator+=(std::string_view s) { n += s.size(); }
  void append(std::string_view s) { n += s.size(); }
  void append(std::size_t count, char) { n += count; }
  void append(const char*, std::size_t count) { n += count; }
};

template <class Out>
class LogTextWriter {
 public:
  explicit LogTextWriter(Out& out) : out_(out) {}

  // Writes `name` with the members of `object` inside; nothing when it would be empty and `dropEmpty`.
  void writeElement(std::string_view name, const TypeDesc& type, const void* object, int depth,
                    bool dropEmpty) {
    const std::size_t start = out_.size();
    indent(depth);
    out_ += '<';
    out_ += name;
    const std::size_t open = out_.size();
    out_ += ">\n";
    for (const Field& f : type.fields) {
      const void* storage = schema::memberOf(f, object);
      if (f.occurs == Occurs::Repeating) {
        const TypeDesc& entryType = *f.nested();
        for (std::size_t i = 0, n = entryType.count(storage); i < n; ++i)
          writeElement(f.element, entryType, entryType.at(storage, i), depth + 1, true);
        continue;
      }
      if (f.occurs == Occurs::Optional && !flagged(f, object)) continue;
      if (f.kind == Kind::Object) {
        const TypeDesc& nested = *f.nested();
        if (const void* value = nested.get(storage)) writeElement(f.element, nested, value, depth + 1, true);
      } else {
        writeValue(f, storage, depth + 1);
      }
    }
    if (out_.size() == open + 2) {  // no content
      if (dropEmpty) return out_.resize(start);
      out_.resize(open);
      out_ += " />\n";
      return;
    }
    indent(depth);
    out_ += "</";
    out_ += name;
    out_ += ">\n";
  }

 private:
  void writeValue(const Field& f, const void* storage, int depth) {
    ValueText value(f, storage);
    std::string_view text = value.text;
    text = text.substr(0, text.find('\0'));  // a document's text ends at its first NUL
    if (text.empty()) return;
    indent(depth);
    out_ += '<';
    out_ += f.element;
    out_ += '>';
    escape(text);
    out_ += "</";
    out_ += f.element;
    out_ += ">\n";
  }

  // Character data as the document printer escapes it: markup characters as entities, control
  // characters other than tab, line feed and carriage return as two-digit decimal references.
  void escape(std::string_view text) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : nullptr;
      const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
      if (!entity && !control) continue;
      out_.append(text.substr(plain, i - plain));
      if (entity) {
        out_ += entity;
      } else {
        const char reference[] = {'&', '#', static_cast<char>('0' + c / 10), static_cast<char>('0' + c % 10),
                                  ';'};
        out_.append(reference, sizeof reference);
      }
      plain = i + 1;
    }
    out_.append(text.substr(plain));
  }

  void indent(int depth) { out_.append(static_cast<std::size_t>(depth) * 2, ' '); }

  Out& out_;
};

// True when an unprefixed element appended under `node` would inherit a non-empty default namespace.
bool defaultNamespaceInScope(pugi::xml_node node) {
  for (; node && node.type() == pugi::node_element; node = node.parent())
    if (pugi::xml_attribute a = node.attribute("xmlns")) return a.value()[0] != '\0';
  return false;
}

// The root element: qualified by kTypesNamespace (wire) or in no namespace (log). Its children are
// unqualified in both cases, so an inherited default namespace is undeclared.
pugi::xml_node appendRoot(pugi::xml_node parent, std::string_view name, bool qualified) {
  const bool undeclareDefault = defaultNamespaceInScope(parent);
  std::string qname = qualified ? std::string(kPrefix) + ":" + std::string(name) : std::string(name);
  pugi::xml_node root = parent.append_child(qname.c_str());
  if (qualified) root.append_attribute((std::string("xmlns:") + kPrefix).c_str()) = kTypesNamespace;
  if (undeclareDefault) root.append_attribute("xmlns") = "";
  return root;
}

template <class T>
T readRoot(const pugi::xml_node& element, std::size_t budget = std::numeric_limits<std::size_t>::max()) {
  T value;
  Reader(element, budget).readObject(element, schema::typeOf<T>(), &value);
  return value;
}

}  // namespace

ReadError::ReadError(std::string path, const std::string& message)
    : std::runtime_error(message), path_(std::move(path)) {}

void ImpExpInterface_Res::AppendError(std::string errorCode, std::string errorDescription) {
  msg::errors& e = errors.emplace_back();
  e.set_errorCode(std::move(errorCode));
  e.set_errorDescription(std::move(errorDescription));
}

ImpExpInterface readImpExpInterface(const pugi::xml_node& element, std::size_t objectBudget) {
  return readRoot<ImpExpInterface>(element, objectBudget);
}

ImpExpInterface_Res readImpExpInterfaceRes(const pugi::xml_node& element) {
  return readRoot<ImpExpInterface_Res>(element);
}

void writeImpExpInterface(pugi::xml_node parent, const ImpExpInterface& req, WriteStyle style) {
  pugi::xml_node root = appendRoot(parent, "ImpExpInterface", style == WriteStyle::Message);
  Writer(style).writeObject(root, schema::typeOf<ImpExpInterface>(), &req);
}

std::string logText(const ImpExpInterface& req) {
  const TypeDesc& type = schema::typeOf<ImpExpInterface>();
  LengthOnly length;
  LogTextWriter(length).writeElement("ImpExpInterface", type, &req, 0, false);
  std::string out;
  out.reserve(length.size());
  LogTextWriter(out).writeElement("ImpExpInterface", type, &req, 0, false);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void writeImpExpInterfaceRes(pugi::xml_node parent, const ImpExpInterface_Res& res) {
  pugi::xml_node root = appendRoot(parent, "ImpExpInterface_Res", true);
  Writer(WriteStyle::Message).writeObject(root, schema::typeOf<ImpExpInterface_Res>(), &res);
}

}  // namespace drv::msg
