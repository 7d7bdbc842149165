#pragma once
// A fresh folder under the system's temporary folder, removed with its contents.

#include <filesystem>
#include <string>

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return Dir; }
  std::string File(const std::string& Name) const { return (Dir / Name).string(); }
  void Write(const std::string& Name, const std::string& Bytes) const;

 private:
  std::filesystem::path Dir;
};
