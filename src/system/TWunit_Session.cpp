/*
 * Carries out the session and folder operations over POSIX calls. Shutdown requests go to
 * Session(), the user's name comes from the password database, and folders come from environment
 * variables with fallbacks. Cleaning runs in this order: CleanTemporaryFiles, then
 * SystemDriveLetter (which itself calls UserTempFolder), then the CleanTemp option, then
 * UserTempFolder, DeleteFiles and DeleteIn. The deletion works through opened folder descriptors
 * with openat, fstatat and unlinkat, so each step is relative to a folder already open rather than
 * a path resolved again.
 */
#include "system/TWunit_Session.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "settings/TWunit_OptionsAdvanced.h"
#include "system/TWunit_Version.h"

namespace {

bool IsFolder(const std::string& Path) {
  struct stat Info;
  return !Path.empty() && ::stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

std::string WithSlash(std::string Path) {
  if (Path.empty() || Path.back() != '/') Path += '/';
  return Path;
}

// Owns one descriptor and closes it when the scope ends, so each early return or continue in the
// deletion code releases it; a negative handle from a failed open is held but never closed.
class TFd {
 public:
  explicit TFd(int Handle) : Fd(Handle) {}
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return Fd; }

 private:
  int Fd;
};

// Other masks match case-insensitively through fnmatch; "*.TMP" matches "a.tmp".
bool MatchesMask(const std::string& Name, const std::string& Mask) {
  // As on the system the masks come from, "*.*" also matches names without a dot.
  if (Mask == "*.*" || Mask == "*") return true;
  return ::fnmatch(Mask.c_str(), Name.c_str(), FNM_CASEFOLD) == 0;
}

std::vector<std::string> EntryNames(int FolderFd) {
  std::vector<std::string> Names;
  // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate is handed
  // over and the caller's FolderFd stays open for the fstatat and unlinkat calls that follow.
  const int Copy = ::dup(FolderFd);
  if (Copy < 0) return Names;
  DIR* Dir = ::fdopendir(Copy);
  if (!Dir) {
    ::close(Copy);
    return Names;
  }
  while (const dirent* Entry = ::readdir(Dir)) {
    const std::string Name = Entry->d_name;
    if (Name != "." && Name != "..") Names.push_back(Name);
  }
  ::closedir(Dir);
  return Names;
}

// The second try at a file that would not go: its immutable and append-only
// attributes off, then delete it again.
void ClearAttributesAndDelete(int FolderFd, const std::string& Name) {
  // O_NOFOLLOW makes the open fail on a symbolic link, O_NONBLOCK keeps a FIFO from blocking, and
  // O_NOCTTY keeps a terminal from becoming the controlling one; when the open fails the unlink is
  // still tried once more.
  const TFd File(::openat(FolderFd, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (File.Get() >= 0) {
    int Attributes = 0;
    if (::ioctl(File.Get(), FS_IOC_GETFLAGS, &Attributes) == 0) {
      Attributes &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
      ::ioctl(File.Get(), FS_IOC_SETFLAGS, &Attributes);
    }
  }
  ::unlinkat(FolderFd, Name.c_str(), 0);
}

// Names are read once and walked twice. First every non-folder entry matching Mask is unlinked,
// symbolic links included, since AT_SYMLINK_NOFOLLOW reports the link itself. Then, with
// Recursive, each subfolder on Device is given owner rwx, opened without following links, emptied
// by recursion and removed. Mask applies to files only; every subfolder is descended whatever its
// name.
void DeleteIn(int FolderFd, dev_t Device, const std::string& Mask, bool Recursive) {
  const std::vector<std::string> Names = EntryNames(FolderFd);
  for (const std::string& Name : Names) {
    struct stat Info;
    if (::fstatat(FolderFd, Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(Info.st_mode)) continue;
    if (!MatchesMask(Name, Mask)) continue;
    if (::unlinkat(FolderFd, Name.c_str(), 0) != 0) ClearAttributesAndDelete(FolderFd, Name);
  }
  if (!Recursive) return;
  for (const std::string& Name : Names) {
    struct stat Info;
    if (::fstatat(FolderFd, Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(Info.st_mode))
      continue;
    if (Info.st_dev != Device) continue;  // another file system mounted here
    // Read-only folders become ours to empty.
    ::fchmodat(FolderFd, Name.c_str(), (Info.st_mode & 07777) | S_IRWXU, 0);
    {
      // The braces close Sub before the unlinkat below, so the folder is no longer open when its
      // removal is tried.
      const TFd Sub(::openat(FolderFd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (Sub.Get() < 0) continue;
      DeleteIn(Sub.Get(), Device, Mask, Recursive);
    }
    ::unlinkat(FolderFd, Name.c_str(), AT_REMOVEDIR);  // stays when something in it stayed
  }
}

std::string Variable(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? Value : "";
}

}  // namespace

bool TWShutdown::ExitWindowsSession(std::uint32_t Flags) {
  // No privilege to enable here: logind decides who may do what.
  return Session().ExitWindowsEx(Flags, 0);
}

bool TWShutdown::LogOff(bool Safe) {
  return ExitWindowsSession(Safe ? EWX_LOGOFF : EWX_LOGOFF | EWX_FORCE);
}

bool TWShutdown::PowerOff(bool Safe) {
  return ExitWindowsSession(Safe ? EWX_POWEROFF : EWX_POWEROFF | EWX_FORCE);
}

std::string TWWindowsUser::UserName() {
  passwd Entry;
  passwd* Found = nullptr;
  std::vector<char> Buffer(16384);
  // A passwd record larger than the 16384-byte buffer, an unknown uid or any other failure gives
  // an empty name.
  if (::getpwuid_r(::geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found) return {};
  return Found->pw_name;
}

// Scans for pairs of '%' and looks the text between them up with getenv. An empty name ("%%") or
// an undefined one is copied back with its percent signs, and a lone last '%' ends the scan with
// the rest copied. With HOME=/home/a, "%HOME%/x%" gives "/home/a" and then "/x%", so "/home/a/x%".
std::string TWWindowsEnvironment::ExpandVariables(const std::string& Text) {
  std::string Result;
  std::size_t At = 0;
  while (At < Text.size()) {
    const std::size_t Open = Text.find('%', At);
    const std::size_t Close = Open == std::string::npos ? std::string::npos : Text.find('%', Open + 1);
    if (Close == std::string::npos) {
      Result += Text.substr(At);
      break;
    }
    Result += Text.substr(At, Open - At);
    const std::string Name = Text.substr(Open + 1, Close - Open - 1);
    const char* Value = Name.empty() ? nullptr : std::getenv(Name.c_str());
    Result += Value ? std::string(Value) : Text.substr(Open, Close - Open + 1);
    At = Close + 1;
  }
  return Result;
}

std::string TWWindowsFolders::WindowsFolder() {
  return "/";
}

std::string TWWindowsFolders::WindowsTempFolder() {
  return WindowsFolder() + "tmp/";
}

std::string TWWindowsFolders::UserTempFolder(bool* FromProfile) {
  if (FromProfile) *FromProfile = false;
  // A candidate still holding '%' is a %TMP% or %TEMP% that was undefined and expanded to itself;
  // an unset TMPDIR gives an empty string, which IsFolder rejects.
  for (const std::string& Try : {Variable("TMPDIR"), TWWindowsEnvironment::ExpandVariables("%TMP%"),
                                 TWWindowsEnvironment::ExpandVariables("%TEMP%")})
    if (Try.find('%') == std::string::npos && IsFolder(Try)) return WithSlash(Try);
  const std::string Home = Variable("HOME");
  if (IsFolder(Home)) {
    if (FromProfile) *FromProfile = true;
    return WithSlash(Home);
  }
  return WindowsTempFolder();
}

char16_t TWWindowsFolders::SystemDriveLetter() {
  struct stat Temp;
  // Compares device numbers: the st_dev of the temp folder, which is the file system holding it,
  // with the st_rdev of each block device named under [Drives] in drives.ini, from A to Z; the
  // first match wins.
  if (::stat(UserTempFolder().c_str(), &Temp) != 0) return 0;
  const TProfileFile Drives(ApplicationFile("drives.ini"));
  for (char Letter = 'A'; Letter <= 'Z'; ++Letter) {
    const auto Target = Drives.ReadValue("Drives", std::string(1, Letter));
    struct stat Device;
    if (Target && ::stat(Target->c_str(), &Device) == 0 && S_ISBLK(Device.st_mode) &&
        Device.st_rdev == Temp.st_dev)
      return static_cast<char16_t>(Letter);
  }
  return 0;
}

void TWDirectories::DeleteFiles(const std::string& Folder, const std::string& Mask, bool Recursive) {
  // A folder that is itself a symbolic link would lead elsewhere: leave it.
  std::string Plain = Folder;
  while (Plain.size() > 1 && Plain.back() == '/') Plain.pop_back();
  // lstat on the path with trailing slashes removed sees a symbolic link itself; with a trailing
  // slash the path would resolve through the link to its target.
  struct stat Link;
  if (::lstat(Plain.c_str(), &Link) != 0 || !S_ISDIR(Link.st_mode)) return;
  const TFd Root(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat Info;
  if (Root.Get() < 0 || ::fstat(Root.Get(), &Info) != 0) return;
  // The root's device bounds the recursion: DeleteIn skips any subfolder whose st_dev differs.
  DeleteIn(Root.Get(), Info.st_dev, Mask, Recursive);
}

std::string CleaningStatusText(char16_t Letter) {
  return "Cleaning Temporary Files " + std::string(1, static_cast<char>(Letter)) + ":\\";
}

void CleanTemporaryFiles(char16_t JobLetter,
                         const std::function<void(const std::string& Status)>& ShowStatus) {
  const char16_t SystemLetter = TWWindowsFolders::SystemDriveLetter();
  if (SystemLetter == 0 || SystemLetter != JobLetter) return;
  {
    const TOptionsAdvanced Advanced;
    if (!Advanced.GetCleanTemp()) return;
  }
  bool FromProfile = false;
  const std::string Folder = TWWindowsFolders::UserTempFolder(&FromProfile);
  // The status text is shown as soon as letter and option pass, even when the checks below then
  // leave the folder alone.
  if (ShowStatus) ShowStatus(CleaningStatusText(JobLetter));
  struct stat Info;
  if (FromProfile || Folder.empty() || ::lstat(Folder.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) return;
  // A shared folder holds other users' and the system's files; only the user's own folder is emptied.
  const bool Shared = (Info.st_mode & (S_ISVTX | S_IWOTH)) != 0 || Info.st_uid != ::geteuid();
  if (Shared || Folder == "/") return;
  // "*.*" matches every name in MatchesMask, so every file goes, and every subfolder that ends up
  // empty.
  TWDirectories::DeleteFiles(Folder, "*.*", true);
}
