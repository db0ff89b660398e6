// Minimal INI file access: read, look up section/key with a default, set, write back.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace drv {

class IniFile {
 public:
  // Reads `path`; a missing file gives an empty IniFile with exists() false.
  // Throws std::runtime_error when the file exists but cannot be parsed.
  static IniFile load(const std::filesystem::path& path);

  bool exists() const { return exists_; }
  const std::filesystem::path& path() const { return path_; }
  std::optional<std::string> get(const std::string& section, const std::string& key) const;
  std::string get(const std::string& section, const std::string& key, const std::string& fallback) const;
  void set(const std::string& section, const std::string& key, const std::string& value);
  // Every section with its keys and values, sorted by name.
  const std::map<std::string, std::map<std::string, std::string>>& sections() const { return sections_; }
  // Writes every section and key back to path(), creating the file. Throws on I/O failure.
  void save() const;

 private:
  std::filesystem::path path_;
  bool exists_ = false;
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

}  // namespace drv
