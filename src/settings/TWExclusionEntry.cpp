#include "settings/TWExclusionEntry.h"

#include "platform/IVolumeControl.h"

namespace {

bool SameIgnoringAsciiCase(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    char X = A[I];
    char Y = B[I];
    if (X >= 'a' && X <= 'z') X = static_cast<char>(X - 'a' + 'A');
    if (Y >= 'a' && Y <= 'z') Y = static_cast<char>(Y - 'a' + 'A');
    if (X != Y) return false;
  }
  return true;
}

// Whether Folder (ending in '\') can be listed; when Name is given, also
// whether the listing holds it, and as what.
TPathKind Look(IVolumeControl& Control, const std::string& Folder, const std::string* Name) {
  TFindData Data;
  const THandle Find = Control.FindFirstFile(Folder + "*.*", Data);
  if (!IsValidHandle(Find)) return TPathKind::None;
  TPathKind Kind = Name == nullptr ? TPathKind::Folder : TPathKind::None;
  if (Name != nullptr) {
    do {
      if (Data.FileName == "." || Data.FileName == "..") continue;
      if (SameIgnoringAsciiCase(Data.FileName, *Name)) {
        Kind = (Data.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TPathKind::Folder : TPathKind::File;
        break;
      }
    } while (Control.FindNextFile(Find, Data));
  }
  Control.FindClose(Find);
  return Kind;
}

}  // namespace

TPathKind ProbeVolumePath(IVolumeControl* Control, const std::string& Path) {
  // A drive letter, a colon and a backslash start every path the engine knows.
  if (Control == nullptr || Path.size() < 3 || Path[1] != ':' || Path[2] != '\\') return TPathKind::None;
  const char Letter = Path[0];
  if (!((Letter >= 'a' && Letter <= 'z') || (Letter >= 'A' && Letter <= 'Z'))) return TPathKind::None;
  std::string Target = Path;
  if (Target.size() > 3 && Target.back() == '\\') Target.pop_back();  // a folder typed with its delimiter
  if (Target.size() == 3) return Look(*Control, Target, nullptr);     // the root
  const std::size_t Slash = Target.find_last_of('\\');
  const std::string Name = Target.substr(Slash + 1);
  if (Name.empty() || Name == "." || Name == "..") return TPathKind::None;
  return Look(*Control, Target.substr(0, Slash + 1), &Name);
}

bool IsValidExtensionPattern(const std::string& Text) {
  if (Text.empty() || Text == "*.*") return false;
  if (Text[0] == '*') return true;
  // The second character, not the second byte: skip the UTF-8 continuation bytes of the first.
  std::size_t Second = 1;
  while (Second < Text.size() && (static_cast<unsigned char>(Text[Second]) & 0xC0) == 0x80) ++Second;
  return Second < Text.size() && Text[Second] == '.';
}
