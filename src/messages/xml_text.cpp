/*
 * Serializes pugixml documents and nodes to UTF-8 strings through a writer that collects the
 * output in memory.
 */
#include "messages/xml_text.h"

namespace drv::msg {
namespace {

struct StringWriter : pugi::xml_writer {
  std::string out;
  // pugixml may deliver the output in several chunks, so each call appends.
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

std::string toXmlText(const pugi::xml_document& doc, const char* indent, unsigned flags) {
  StringWriter w;
  doc.save(w, indent, flags, pugi::encoding_utf8);
  return std::move(w.out);
}

std::string toXmlText(const pugi::xml_node& node, const char* indent, unsigned flags) {
  StringWriter w;
  node.print(w, indent, flags, pugi::encoding_utf8);
  while (!w.out.empty() && w.out.back() == '\n') w.out.pop_back();
  // A member of a local is not moved implicitly; without std::move the text would be copied.
  return std::move(w.out);
}

}  // namespace drv::msg
