/*
 * Owns a uniquely named folder under the system temporary folder. mkdtemp fills in the XXXXXX of
 * the pattern in place. The destructor removes the folder and everything in it, ignoring errors,
 * and Write puts bytes into a file inside it.
 */
#include "testutil/TTempDir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

TTempDir::TTempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "twdv-test-XXXXXX").string();
  if (!::mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  Dir = Pattern;
}

TTempDir::~TTempDir() {
  std::error_code Ignored;
  std::filesystem::remove_all(Dir, Ignored);
}

void TTempDir::Write(const std::string& Name, const std::string& Bytes) const {
  std::ofstream Out(Dir / Name, std::ios::binary);
  Out << Bytes;
  if (!Out) throw std::runtime_error("cannot write " + Name);
}
