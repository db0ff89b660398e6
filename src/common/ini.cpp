/*
 * Reads an INI file into a sorted map of sections, answers lookups from that map and writes the
 * file anew from it. Changes stay in memory until save runs. Since only names and values are held,
 * comments and the original order of the file do not survive a save.
 */
#include "common/ini.h"

#include <fstream>
#include <stdexcept>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace drv {

IniFile IniFile::load(const std::filesystem::path& path) {
  IniFile f;
  f.path_ = path;
  std::error_code ec;
  // The error_code overload keeps exists from throwing; a path whose status cannot be read gives
  // the empty result too.
  if (!std::filesystem::exists(path, ec)) return f;
  boost::property_tree::ptree tree;
  try {
    boost::property_tree::ini_parser::read_ini(path.string(), tree);
  } catch (const boost::property_tree::ini_parser_error& e) {
    throw std::runtime_error(e.what());
  }
  f.exists_ = true;
  for (const auto& [section, keys] : tree) {
    auto& s = f.sections_[section];
    for (const auto& [key, value] : keys) s[key] = value.get_value<std::string>();
  }
  return f;
}

std::optional<std::string> IniFile::get(const std::string& section, const std::string& key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

// The fallback stands in only for an absent section or key; a key present with an empty value
// yields the empty text.
std::string IniFile::get(const std::string& section, const std::string& key,
                         const std::string& fallback) const {
  return get(section, key).value_or(fallback);
}

void IniFile::set(const std::string& section, const std::string& key, const std::string& value) {
  sections_[section][key] = value;
}

void IniFile::save() const {
  std::ofstream out(path_, std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path_.string());
  for (const auto& [section, keys] : sections_) {
    out << '[' << section << "]\n";
    for (const auto& [key, value] : keys) out << key << '=' << value << '\n';
    out << '\n';
  }
  // Pushes buffered text out so that a late write error shows in the check below; the destructor
  // would swallow it.
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path_.string());
}

}  // namespace drv
