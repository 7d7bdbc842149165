/*
 * Resolves per-user base folders from environment variables and replaces files by writing a
 * temporary copy and renaming it over the target.
 */
#include "platform/TWFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

std::string UserBaseFolder(const char* Variable, const char* Fallback) {
  const char* Value = std::getenv(Variable);
  std::string Folder;
  // Only an absolute value is used; otherwise HOME plus Fallback, e.g. "/home/a" and
  // "/.local/share" give "/home/a/.local/share/", and with HOME unset the result is Fallback
  // alone.
  if (Value && Value[0] == '/') {
    Folder = Value;
  } else {
    const char* Home = std::getenv("HOME");
    Folder = std::string(Home ? Home : "") + Fallback;
  }
  if (Folder.empty() || Folder.back() != '/') Folder += '/';
  return Folder;
}

bool ReplaceFile(const std::string& FileName, const std::string& Text) {
  const std::filesystem::path Target(FileName);
  std::error_code Error;
  if (Target.has_parent_path()) std::filesystem::create_directories(Target.parent_path(), Error);
  if (Error) {
    errno = Error.value();
    return false;
  }
  // The temporary sits beside the target, so the rename stays on one file system and readers see
  // either the old file or the whole new one.
  const std::string Temporary = FileName + ".tmp~";
  const int Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) return false;
  bool Ok = true;
  // A short write continues from Done and EINTR retries; a zero or failing write stops the loop.
  for (std::size_t Done = 0; Ok && Done < Text.size();) {
    const ssize_t Wrote = ::write(Fd, Text.data() + Done, Text.size() - Done);
    if (Wrote < 0 && errno == EINTR) continue;
    Ok = Wrote > 0;
    if (Ok) Done += static_cast<std::size_t>(Wrote);
  }
  Ok = Ok && ::fsync(Fd) == 0;
  // Saved keeps the write or fsync error in case close or rename leaves errno zero; the temporary
  // is removed on any failure.
  const int Saved = errno;
  Ok = ::close(Fd) == 0 && Ok;
  Ok = Ok && ::rename(Temporary.c_str(), FileName.c_str()) == 0;
  if (!Ok) {
    const int Reason = errno ? errno : Saved;
    ::unlink(Temporary.c_str());
    errno = Reason;
  }
  return Ok;
}
