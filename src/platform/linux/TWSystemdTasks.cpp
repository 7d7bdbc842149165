/*
 * Stores scheduled work items as pairs of systemd user units. TTask edits an in-memory TTaskData
 * that it shares with the TTrigger objects it hands out; nothing reaches disk until Save writes
 * the service unit and then the timer unit, and has the manager reload and enable or disable the
 * timer. The timer's X-Task keys hold every field, with triggers as hex of the raw structure, so
 * that ReadTimer can rebuild the item, while CalendarSpecs turns each trigger into OnCalendar=
 * lines. Items are found by scanning the folder's .timer files and comparing task names without
 * regard to ASCII case or a trailing ".job".
 */
#include "platform/linux/TWSystemdTasks.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/TWFiles.h"

namespace {

constexpr const char* TimerSuffix = ".timer";
constexpr const char* ServiceSuffix = ".service";
// The enable link of a timer lives in this subfolder; every removal path deletes it along with the
// two unit files.
constexpr const char* WantsFolder = "timers.target.wants/";

// Unit file names are appended directly to the result, so it ends in '/'.
std::string UnitFolderOfUser() {
  return UserBaseFolder("XDG_CONFIG_HOME", "/.config") + "systemd/user/";
}

// ASCII letters only; other bytes, including UTF-8 sequences, stay as they are.
std::string LowerCase(std::string Text) {
  for (char& C : Text)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Text;
}

bool EndsWith(const std::string& Text, const std::string& Tail) {
  return Text.size() >= Tail.size() && Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// A work item's name without a trailing ".job" (in any case).
std::string PlainName(const std::string& Name) {
  // The 4 is the length of ".job": "Backup.JOB" gives "Backup", and "Backup" is returned
  // unchanged.
  return EndsWith(LowerCase(Name), ".job") ? Name.substr(0, Name.size() - 4) : Name;
}

// Bytes below 0x20 and DEL are refused so that a value cannot break the line structure of a unit
// file.
bool HasControlCharacters(const std::string& Text) {
  return std::any_of(Text.begin(), Text.end(),
                     [](char C) { return static_cast<unsigned char>(C) < 0x20 || C == 0x7f; });
}

// Values of the X-Task keys: in double quotes, with '\' and '"' escaped.
std::string QuoteValue(const std::string& Text) {
  // Example: a"b\c is written as "a\"b\\c", which UnquoteValue turns back into a"b\c.
  std::string Quoted = "\"";
  for (char C : Text) {
    if (C == '\\' || C == '"') Quoted += '\\';
    Quoted += C;
  }
  return Quoted + "\"";
}

std::string UnquoteValue(const std::string& Text) {
  // Text without surrounding quotes is returned unchanged; inside them a backslash is dropped and
  // the character after it kept, as long as that character is not the closing quote.
  if (Text.size() < 2 || Text.front() != '"' || Text.back() != '"') return Text;
  std::string Plain;
  for (std::size_t I = 1; I + 1 < Text.size(); ++I) {
    if (Text[I] == '\\' && I + 2 < Text.size()) ++I;
    Plain += Text[I];
  }
  return Plain;
}

// Specifiers start with '%' in most values of unit files.
std::string EscapeSpecifiers(const std::string& Text) {
  // A doubled '%' is read by systemd as a literal percent: "50%" becomes "50%%".
  std::string Escaped;
  for (char C : Text) {
    Escaped += C;
    if (C == '%') Escaped += '%';
  }
  return Escaped;
}

// Two lowercase digits per byte in memory order, so an N-byte structure becomes 2N characters.
std::string HexOf(const void* Data, std::size_t Size) {
  static const char Digits[] = "0123456789abcdef";
  std::string Hex;
  for (std::size_t I = 0; I < Size; ++I) {
    const auto Byte = static_cast<const unsigned char*>(Data)[I];
    Hex += Digits[Byte >> 4];
    Hex += Digits[Byte & 15];
  }
  return Hex;
}

bool BytesOfHex(const std::string& Hex, void* Data, std::size_t Size) {
  // Only the exact length is accepted, so a hex trigger of a different size is skipped by
  // ReadTimer.
  if (Hex.size() != Size * 2) return false;
  auto* Bytes = static_cast<unsigned char*>(Data);
  for (std::size_t I = 0; I < Size; ++I) {
    unsigned Value = 0;
    if (std::sscanf(Hex.c_str() + 2 * I, "%2x", &Value) != 1) return false;
    Bytes[I] = static_cast<unsigned char>(Value);
  }
  return true;
}

// The words of a parameter text: blanks separate, double quotes group.
std::vector<std::string> SplitParameters(const std::string& Text) {
  // There is no escape for a quote. Example: a "b c"  d gives a, "b c" and d; a lone "" gives one
  // empty word, because a quote marks a word as begun.
  std::vector<std::string> Words;
  std::string Word;
  bool InQuotes = false, HasWord = false;
  for (char C : Text) {
    if (C == '"') {
      InQuotes = !InQuotes;
      HasWord = true;
    } else if ((C == ' ' || C == '\t') && !InQuotes) {
      if (HasWord) Words.push_back(Word);
      Word.clear();
      HasWord = false;
    } else {
      Word += C;
      HasWord = true;
    }
  }
  if (HasWord) Words.push_back(Word);
  return Words;
}

// --- calendar expressions ---

// "*" for the whole range Low..High, "a..b" for a run, else "a,b,c"; two digits each.
std::string FormatSet(const std::vector<int>& Values, int Low, int High) {
  // Only the count is compared with the range, so callers that pass Low 0 (a range one larger than
  // any set) never get "*". Examples: {3,4,5} gives "03..05", while {3,4} gives "03,04".
  char Number[16];
  auto Two = [&Number](int Value) {
    std::snprintf(Number, sizeof(Number), "%02d", Value);
    return std::string(Number);
  };
  if (static_cast<int>(Values.size()) == High - Low + 1) return "*";
  if (Values.size() > 2 && Values.back() - Values.front() + 1 == static_cast<int>(Values.size()))
    return Two(Values.front()) + ".." + Two(Values.back());
  std::string Text;
  for (int Value : Values) {
    if (!Text.empty()) Text += ',';
    Text += Two(Value);
  }
  return Text;
}

std::vector<int> Bits(std::uint32_t Mask, int Count) {
  std::vector<int> Values;
  for (int I = 0; I < Count; ++I)
    if (Mask & (1u << I)) Values.push_back(I + 1);
  return Values;
}

// The runs on the given weekdays, months and days from the begin date on:
// the rest of the begin month, the rest of its year, then every later year.
std::vector<std::string> RepeatingSpecs(const std::string& Weekdays, const std::vector<int>& Months,
                                        const std::vector<int>& Days, int Year, int Month, int Day,
                                        const std::string& Time) {
  // Example: begin 2024-03-15 with all months and days and Time " 08:00:00" gives "2024-03-15..31
  // 08:00:00", "2024-04..12-* 08:00:00" and "2025/1-*-* 08:00:00".
  std::vector<std::string> Specs;
  char Text[64];
  const std::string Prefix = Weekdays.empty() ? "" : Weekdays + " ";
  const std::string AllDays = FormatSet(Days, 1, 31);
  // The begin month gets its own expression only when it is one of the chosen months, and then
  // only for days from the begin day on.
  if (std::find(Months.begin(), Months.end(), Month) != Months.end()) {
    std::vector<int> Rest;
    for (int D : Days)
      if (D >= Day) Rest.push_back(D);
    if (!Rest.empty()) {
      std::snprintf(Text, sizeof(Text), "%04d-%02d-", Year, Month);
      Specs.push_back(Prefix + Text + FormatSet(Rest, 0, 31) + Time);
    }
  }
  std::vector<int> LaterMonths;
  for (int M : Months)
    if (M > Month) LaterMonths.push_back(M);
  if (!LaterMonths.empty()) {
    std::snprintf(Text, sizeof(Text), "%04d-", Year);
    Specs.push_back(Prefix + Text + FormatSet(LaterMonths, 0, 12) + "-" + AllDays + Time);
  }
  // "/1" makes the year repeat every year from the next one on; the Weekdays prefix, when given,
  // must match as well.
  std::snprintf(Text, sizeof(Text), "%04d/1-", Year + 1);
  Specs.push_back(Prefix + Text + FormatSet(Months, 1, 12) + "-" + AllDays + Time);
  return Specs;
}

// --- the work item in memory ---

struct TTaskData {
  std::string Name;  // without ".job"
  std::string Application, Parameters, WorkingDirectory, Account;
  // TASK_FLAG_ bits; all are stored, but only some of them shape the units.
  std::uint32_t Flags = 0;
  std::vector<TASK_TRIGGER> Triggers;
  // Empty until a successful Save or Activate; Save treats an empty value as a new item that still
  // needs a unit name.
  std::string StoredUnit;  // the unit name once stored
};

// Only lines that start with "X-Task" and contain '=' are read. A file without X-TaskName is not a
// work item and gives nothing; a trigger whose hex has the wrong length is skipped.
std::optional<TTaskData> ReadTimer(const std::string& FileName) {
  std::ifstream In(FileName);
  if (!In) return std::nullopt;
  TTaskData Data;
  bool Ours = false;
  std::string Line;
  while (std::getline(In, Line)) {
    const std::size_t Equal = Line.find('=');
    if (Line.rfind("X-Task", 0) != 0 || Equal == std::string::npos) continue;
    const std::string Key = Line.substr(0, Equal), Value = Line.substr(Equal + 1);
    if (Key == "X-TaskName") {
      Data.Name = UnquoteValue(Value);
      Ours = true;
    } else if (Key == "X-TaskApplication") {
      Data.Application = UnquoteValue(Value);
    } else if (Key == "X-TaskParameters") {
      Data.Parameters = UnquoteValue(Value);
    } else if (Key == "X-TaskWorkingDirectory") {
      Data.WorkingDirectory = UnquoteValue(Value);
    } else if (Key == "X-TaskAccount") {
      Data.Account = UnquoteValue(Value);
    } else if (Key == "X-TaskFlags") {
      // Base 16 also accepts the "0x" prefix that TimerText writes; bad text yields 0.
      Data.Flags = static_cast<std::uint32_t>(std::strtoul(Value.c_str(), nullptr, 16));
    } else if (Key == "X-TaskTrigger") {
      TASK_TRIGGER Trigger{};
      if (BytesOfHex(Value, &Trigger, sizeof(Trigger))) Data.Triggers.push_back(Trigger);
    }
  }
  if (!Ours) return std::nullopt;
  return Data;
}

// An empty trigger list does not count as once-only, so such an item never deletes itself.
bool OnlyOnceTriggers(const TTaskData& Data) {
  return !Data.Triggers.empty() && std::all_of(Data.Triggers.begin(), Data.Triggers.end(), [](const auto& T) {
    return T.TriggerType == TASK_TIME_TRIGGER_ONCE;
  });
}

// The start of an ExecStart= line that runs Path. systemd takes a program
// path with quotes or backslashes for no path at all, so such a path is
// handed to the shell as an argument, where nothing in it is special.
std::string ExecCommand(const std::string& Path) {
  // Example: /opt/a b%/run becomes "/opt/a b%%/run". /opt/it's becomes /bin/sh -c "exec \"$$0\"
  // \"$$@\"" "/opt/it's", so the path is $0 and the ExecStart words added later become $1 onward.
  if (Path.find_first_of("\"'\\") == std::string::npos) return "\"" + EscapeSpecifiers(Path) + "\"";
  return "/bin/sh -c " + QuoteExecArgument("exec \"$0\" \"$@\"") + " " + QuoteExecArgument(Path);
}

std::string TimerText(const TTaskData& Data) {
  char Flags[16];
  // Always 0x and eight hex digits, which ReadTimer's base-16 parse reads back.
  std::snprintf(Flags, sizeof(Flags), "0x%08x", Data.Flags);
  std::string Text =
      "# A scheduled task of Tarnwell Dara Vudade; the X-Task keys keep its settings.\n"
      "[Unit]\n"
      "Description=" +
      EscapeSpecifiers(Data.Name) + "\nX-TaskName=" + QuoteValue(Data.Name) +
      "\nX-TaskApplication=" + QuoteValue(Data.Application) +
      "\nX-TaskParameters=" + QuoteValue(Data.Parameters) +
      "\nX-TaskWorkingDirectory=" + QuoteValue(Data.WorkingDirectory) +
      "\nX-TaskAccount=" + QuoteValue(Data.Account) + "\nX-TaskFlags=" + Flags + "\n";
  // Raw trigger bytes in hex bring back fields that OnCalendar= cannot hold.
  for (const auto& Trigger : Data.Triggers)
    Text += "X-TaskTrigger=" + HexOf(&Trigger, sizeof(Trigger)) + "\n";
  Text += "\n[Timer]\n";
  // A trigger can yield up to three expressions; the timer fires at the earliest match among all
  // of them.
  for (const auto& Trigger : Data.Triggers)
    for (const std::string& Spec : CalendarSpecs(Trigger)) Text += "OnCalendar=" + Spec + "\n";
  // AccuracySec=1s keeps systemd from delaying the start by up to its default accuracy of one
  // minute.
  Text += "AccuracySec=1s\n\n[Install]\nWantedBy=timers.target\n";
  return Text;
}

std::string ServiceText(const TTaskData& Data, const std::string& Folder) {
  std::string Text =
      "# A scheduled task of Tarnwell Dara Vudade, started by its timer.\n[Unit]\nDescription=" +
      EscapeSpecifiers(Data.Name) + "\n";
  // An interactive item starts after the graphical session and is stopped along with it.
  if (Data.Flags & TASK_FLAG_INTERACTIVE)
    Text += "After=graphical-session.target\nPartOf=graphical-session.target\n";
  Text += "\n[Service]\nType=simple\nExecStart=" + ExecCommand(Data.Application);
  // Each word is quoted separately, so blanks inside double quotes in the parameter text stay
  // within one argument.
  for (const std::string& Word : SplitParameters(Data.Parameters)) {
    Text += ' ';
    Text += QuoteExecArgument(Word);
  }
  Text += "\n";
  // A folder that is gone by the time of the run is no reason to skip it.
  if (!Data.WorkingDirectory.empty())
    Text += "WorkingDirectory=-" + EscapeSpecifiers(Data.WorkingDirectory) + "\n";
  // The run finds the program folder that was in use when the task was saved.
  if (const char* AppDir = std::getenv("TWDV_APP_DIR"); AppDir && *AppDir && !HasControlCharacters(AppDir)) {
    std::string Setting = "TWDV_APP_DIR=";
    // Backslash and quote are escaped for the quoted Environment= value before '%' is doubled.
    for (const char* C = AppDir; *C; ++C) {
      if (*C == '\\' || *C == '"') Setting += '\\';
      Setting += *C;
    }
    Text += "Environment=\"" + EscapeSpecifiers(Setting) + "\"\n";
  }
  // Only once-only items remove themselves. The '-' prefix lets rm fail without marking the run as
  // failed; the timer, the service and the enable link are all removed.
  if ((Data.Flags & TASK_FLAG_DELETE_WHEN_DONE) && OnlyOnceTriggers(Data)) {
    // The constructor ensures Folder ends in '/', so plain concatenation gives full paths.
    const std::string Unit = Folder + Data.StoredUnit;
    Text += "ExecStopPost=-rm -f " + QuoteExecArgument(Unit + TimerSuffix) + " " +
            QuoteExecArgument(Unit + ServiceSuffix) + " " +
            QuoteExecArgument(Folder + WantsFolder + Data.StoredUnit + TimerSuffix) + "\n";
  }
  return Text;
}

// Shares the task's TTaskData through shared_ptr, so it stays usable after the task is released;
// its changes stay in memory until the task's Save.
class TTrigger : public ITaskTrigger {
 public:
  TTrigger(std::shared_ptr<TTaskData> Owner, std::size_t Index) : Data(std::move(Owner)), Position(Index) {}
  int SetTrigger(const TASK_TRIGGER& Trigger) override {
    if (Position >= Data->Triggers.size()) return -ENOENT;
    // A trigger with a wrong size, or one that CalendarSpecs cannot express, is refused before it
    // replaces the stored one.
    if (Trigger.cbTriggerSize != sizeof(TASK_TRIGGER) || CalendarSpecs(Trigger).empty()) return -EINVAL;
    Data->Triggers[Position] = Trigger;
    return 0;
  }
  int GetTrigger(TASK_TRIGGER& Trigger) override {
    if (Position >= Data->Triggers.size()) return -ENOENT;
    Trigger = Data->Triggers[Position];
    return 0;
  }

 private:
  std::shared_ptr<TTaskData> Data;
  std::size_t Position;
};

// Setters only check the value and change memory; Save is what writes the units and reloads the
// manager.
class TTask : public ITask {
 public:
  TTask(TTaskData Initial, std::string Folder, ISystemctl* Runner)
      : Data(std::make_shared<TTaskData>(std::move(Initial))),
        UnitFolder(std::move(Folder)),
        Runner(Runner) {}

  int SetApplicationName(const std::string& Path) override { return SetText(Data->Application, Path); }
  int GetApplicationName(std::string& Path) override { return GetText(Data->Application, Path); }
  int SetParameters(const std::string& Parameters) override { return SetText(Data->Parameters, Parameters); }
  int GetParameters(std::string& Parameters) override { return GetText(Data->Parameters, Parameters); }
  int SetWorkingDirectory(const std::string& Folder) override {
    return SetText(Data->WorkingDirectory, Folder);
  }
  int GetWorkingDirectory(std::string& Folder) override { return GetText(Data->WorkingDirectory, Folder); }
  // The password argument is not used; only the account name is kept.
  int SetAccountInformation(const std::string& Account, const char*) override {
    return SetText(Data->Account, Account);
  }
  int GetAccountInformation(std::string& Account) override { return GetText(Data->Account, Account); }
  int SetFlags(std::uint32_t Flags) override {
    Data->Flags = Flags;
    return 0;
  }
  int GetFlags(std::uint32_t& Flags) override {
    Flags = Data->Flags;
    return 0;
  }
  int GetTriggerCount(std::uint16_t& Count) override {
    // CreateTrigger stops adding at 0xFFFF triggers, which keeps the count within 16 bits.
    Count = static_cast<std::uint16_t>(Data->Triggers.size());
    return 0;
  }
  int GetTrigger(std::uint16_t Index, std::shared_ptr<ITaskTrigger>& Trigger) override {
    if (Index >= Data->Triggers.size()) return -EINVAL;
    Trigger = std::make_shared<TTrigger>(Data, Index);
    return 0;
  }
  int CreateTrigger(std::uint16_t& Index, std::shared_ptr<ITaskTrigger>& Trigger) override {
    if (Data->Triggers.size() >= 0xFFFF) return -ENOSPC;
    // Apart from its size, the new trigger is all zero; begin year 0 fails CalendarSpecs, so Save
    // refuses the item until SetTrigger fills the trigger in.
    TASK_TRIGGER Empty{};
    Empty.cbTriggerSize = sizeof(TASK_TRIGGER);
    Data->Triggers.push_back(Empty);
    Index = static_cast<std::uint16_t>(Data->Triggers.size() - 1);
    Trigger = std::make_shared<TTrigger>(Data, Index);
    return 0;
  }
  int Save() override;

 private:
  // Values go into single lines of the unit files, so control characters are refused with -EINVAL.
  static int SetText(std::string& Field, const std::string& Value) {
    if (HasControlCharacters(Value)) return -EINVAL;
    Field = Value;
    return 0;
  }
  static int GetText(const std::string& Field, std::string& Value) {
    Value = Field;
    return 0;
  }

  std::shared_ptr<TTaskData> Data;
  std::string UnitFolder;
  ISystemctl* Runner;
};

// The stored work items: unit name (without suffix) and task name.
std::vector<std::pair<std::string, std::string>> StoredItems(const std::string& Folder) {
  std::vector<std::pair<std::string, std::string>> Items;
  DIR* Dir = ::opendir(Folder.c_str());
  if (!Dir) return Items;
  while (const dirent* Entry = ::readdir(Dir)) {
    const std::string File = Entry->d_name;
    if (!EndsWith(File, TimerSuffix)) continue;
    if (auto Data = ReadTimer(Folder + File))
      Items.emplace_back(File.substr(0, File.size() - std::strlen(TimerSuffix)), Data->Name);
  }
  ::closedir(Dir);
  std::sort(Items.begin(), Items.end());
  return Items;
}

std::optional<std::string> FindUnit(const std::string& Folder, const std::string& Name) {
  // Only the query loses ".job"; stored names are compared in lowercase as they are. Example:
  // "backup.JOB" finds the item "Backup".
  const std::string Wanted = LowerCase(PlainName(Name));
  for (const auto& [Unit, TaskName] : StoredItems(Folder))
    if (LowerCase(TaskName) == Wanted) return Unit;
  return std::nullopt;
}

// Each unlink is allowed to fail, for example when that file was never written.
void RemoveUnitFiles(const std::string& Folder, const std::string& Unit) {
  ::unlink((Folder + Unit + TimerSuffix).c_str());
  ::unlink((Folder + Unit + ServiceSuffix).c_str());
  ::unlink((Folder + WantsFolder + Unit + TimerSuffix).c_str());
}

int TTask::Save() {
  TTaskData& Item = *Data;
  // The application must be an absolute path.
  if (Item.Name.empty() || Item.Application.empty() || Item.Application[0] != '/') return -EINVAL;
  // systemd loads no timer without a time to start.
  if (Item.Triggers.empty()) return -EINVAL;
  // Each trigger must be expressible; one that is not would leave the timer without a schedule for
  // it.
  for (const auto& Trigger : Item.Triggers)
    if (CalendarSpecs(Trigger).empty()) return -EINVAL;
  if (!Item.WorkingDirectory.empty() && Item.WorkingDirectory[0] != '/') return -EINVAL;
  const bool New = Item.StoredUnit.empty();
  if (New) {
    // The check is repeated here because another item of the same name, ignoring case, may have
    // been saved since NewWorkItem.
    if (FindUnit(UnitFolder, Item.Name)) return -EEXIST;
    Item.StoredUnit = EscapeUnitName(Item.Name);
    // 255 bytes is the common limit on file name length, and ".service" is the longer of the two
    // suffixes.
    if (Item.StoredUnit.size() + std::strlen(ServiceSuffix) > 255) {
      Item.StoredUnit.clear();
      return -ENAMETOOLONG;
    }
  }
  const std::string& Unit = Item.StoredUnit;
  // errno is cleared first, so a failed ReplaceFile that sets no errno is reported as -EIO.
  errno = 0;
  if (!ReplaceFile(UnitFolder + Unit + ServiceSuffix, ServiceText(Item, UnitFolder)) ||
      !ReplaceFile(UnitFolder + Unit + TimerSuffix, TimerText(Item))) {
    // Only a new item has its files removed and its unit name cleared, so a retry starts fresh; an
    // existing item keeps whatever was written.
    const int Error = errno ? -errno : -EIO;
    if (New) {
      RemoveUnitFiles(UnitFolder, Unit);
      Item.StoredUnit.clear();
    }
    return Error;
  }
  // The reload must come first so the manager sees the new files. A disabled item is still saved,
  // but its timer is disabled and stopped.
  const bool Loaded = Runner->Run({"daemon-reload"}) == 0 &&
                      Runner->Run({(Item.Flags & TASK_FLAG_DISABLED) ? "disable" : "enable", "--now",
                                   Unit + TimerSuffix}) == 0;
  if (Loaded) return 0;
  // Nothing half-made stays behind a new item that the manager did not take.
  if (New) {
    RemoveUnitFiles(UnitFolder, Unit);
    Runner->Run({"daemon-reload"});
    Item.StoredUnit.clear();
  }
  return -EIO;
}

}  // namespace

// A leading '.' is escaped as well: ".a/b" becomes "\x2ea-b". Each byte of a UTF-8 character
// becomes its own \xNN.
std::string EscapeUnitName(const std::string& Text) {
  static const char Digits[] = "0123456789abcdef";
  std::string Name;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const auto C = static_cast<unsigned char>(Text[I]);
    if (C == '/') {
      Name += '-';
    } else if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == ':' ||
               C == '_' || (C == '.' && I > 0)) {
      Name += static_cast<char>(C);
    } else {
      Name += "\\x";
      Name += Digits[C >> 4];
      Name += Digits[C & 15];
    }
  }
  return Name;
}

// The reverse of EscapeUnitName: a \xNN sequence becomes its byte, and '-' becomes '/'.
std::string UnescapeUnitName(const std::string& Name) {
  std::string Text;
  for (std::size_t I = 0; I < Name.size(); ++I) {
    unsigned Value = 0;
    if (Name[I] == '\\' && I + 3 < Name.size() && Name[I + 1] == 'x' &&
        std::sscanf(Name.c_str() + I + 2, "%2x", &Value) == 1) {
      Text += static_cast<char>(Value);
      I += 3;
    } else {
      Text += Name[I] == '-' ? '/' : Name[I];
    }
  }
  return Text;
}

// Doubling '%' and '$' stops systemd's specifier and variable expansion: 50%$x becomes "50%%$$x".
std::string QuoteExecArgument(const std::string& Text) {
  std::string Quoted = "\"";
  for (char C : Text) {
    if (C == '\\' || C == '"') Quoted += '\\';
    if (C == '%' || C == '$') Quoted += C;
    Quoted += C;
  }
  return Quoted + "\"";
}

std::vector<std::string> CalendarSpecs(const TASK_TRIGGER& Trigger) {
  using namespace std::chrono;
  // End dates, durations, repetition within a day and random delays cannot be expressed, so the
  // trigger gives nothing.
  if (Trigger.wEndYear || Trigger.wEndMonth || Trigger.wEndDay || Trigger.MinutesDuration ||
      Trigger.MinutesInterval || Trigger.wRandomMinutesInterval)
    return {};
  if (Trigger.wStartHour > 23 || Trigger.wStartMinute > 59) return {};
  const int Year = Trigger.wBeginYear, Month = Trigger.wBeginMonth, Day = Trigger.wBeginDay;
  // ok() rejects dates that do not exist, such as 2023-02-29 or month 13.
  if (Year < 1970 || Year > 9000 || !year_month_day(year(Year), month(Month), day(Day)).ok()) return {};
  char Time[16];
  std::snprintf(Time, sizeof(Time), " %02d:%02d:00", Trigger.wStartHour, Trigger.wStartMinute);
  // All twelve months (1..12) and all 31 days (1..31).
  const std::vector<int> AllMonths = Bits(0xFFF, 12), AllDays = Bits(0x7FFFFFFF, 31);
  switch (Trigger.TriggerType) {
    case TASK_TIME_TRIGGER_ONCE: {
      char Text[64];
      // Example: begin 2024-05-01 at 09:30 gives "2024-05-01 09:30:00".
      std::snprintf(Text, sizeof(Text), "%04d-%02d-%02d%s", Year, Month, Day, Time);
      return {Text};
    }
    case TASK_TIME_TRIGGER_DAILY:
      if (Trigger.Type.Daily.DaysInterval != 1) return {};
      return RepeatingSpecs("", AllMonths, AllDays, Year, Month, Day, Time);
    case TASK_TIME_TRIGGER_WEEKLY: {
      static const char* const Names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
      if (Trigger.Type.Weekly.WeeksInterval != 1 || (Trigger.Type.Weekly.rgfDaysOfTheWeek & 0x7F) == 0)
        return {};
      std::string Weekdays;
      // Bit 0 is Sunday: a mask of 0x22 sets bits 1 and 5, giving "Mon,Fri".
      for (int D : Bits(Trigger.Type.Weekly.rgfDaysOfTheWeek & 0x7F, 7))
        Weekdays += (Weekdays.empty() ? "" : ",") + std::string(Names[D - 1]);
      return RepeatingSpecs(Weekdays, AllMonths, AllDays, Year, Month, Day, Time);
    }
    case TASK_TIME_TRIGGER_MONTHLYDATE: {
      // Bit 0 is day 1 and, for months, January; an empty day or month set gives nothing.
      const std::vector<int> Days = Bits(Trigger.Type.MonthlyDate.rgfDays & 0x7FFFFFFF, 31);
      const std::vector<int> Months = Bits(Trigger.Type.MonthlyDate.rgfMonths & 0xFFF, 12);
      if (Days.empty() || Months.empty()) return {};
      return RepeatingSpecs("", Months, Days, Year, Month, Day, Time);
    }
    default:
      return {};
  }
}

// Without a runner, the process-wide systemctl is used; the folder gets a trailing '/' so file
// names can be appended directly.
TSystemdTaskScheduler::TSystemdTaskScheduler(std::string Folder, ISystemctl* Runner)
    : UnitFolder(std::move(Folder)), Runner(Runner ? Runner : &Systemctl()) {
  if (UnitFolder.empty()) UnitFolder = UnitFolderOfUser();
  if (UnitFolder.back() != '/') UnitFolder += '/';
}

// Only the local computer, named by an empty string, is accepted.
int TSystemdTaskScheduler::SetTargetComputer(const std::string& Name) {
  return Name.empty() ? 0 : -EOPNOTSUPP;
}

int TSystemdTaskScheduler::Enum(std::vector<std::string>& Names) {
  Names.clear();
  // ".job" is added back to each stored task name; the order is that of the unit names.
  for (const auto& Item : StoredItems(UnitFolder)) Names.push_back(Item.second + ".job");
  return 0;
}

std::optional<std::string> TSystemdTaskScheduler::StoredUnit(const std::string& Name) const {
  return FindUnit(UnitFolder, Name);
}

int TSystemdTaskScheduler::Activate(const std::string& Name, std::shared_ptr<ITask>& Task) {
  const auto Unit = FindUnit(UnitFolder, Name);
  if (!Unit) return -ENOENT;
  auto Data = ReadTimer(UnitFolder + *Unit + TimerSuffix);
  if (!Data) return -ENOENT;
  // Setting the unit makes a later Save rewrite these same files rather than treat the item as
  // new.
  Data->StoredUnit = *Unit;
  Task = std::make_shared<TTask>(std::move(*Data), UnitFolder, Runner);
  return 0;
}

int TSystemdTaskScheduler::NewWorkItem(const std::string& Name, std::shared_ptr<ITask>& Task) {
  if (Name.empty() || HasControlCharacters(Name)) return -EINVAL;
  // Nothing is written here; a name clash is checked now and again at Save.
  if (FindUnit(UnitFolder, Name)) return -EEXIST;
  TTaskData Data;
  Data.Name = Name;
  Task = std::make_shared<TTask>(std::move(Data), UnitFolder, Runner);
  return 0;
}

int TSystemdTaskScheduler::Delete(const std::string& Name) {
  const auto Unit = FindUnit(UnitFolder, Name);
  if (!Unit) return -ENOENT;
  // The timer is stopped and disabled before its files go, and the result is ignored. Success is
  // judged only by whether the timer file is gone afterwards, which gives -EACCES when it remains.
  Runner->Run({"disable", "--now", *Unit + TimerSuffix});
  RemoveUnitFiles(UnitFolder, *Unit);
  Runner->Run({"daemon-reload"});
  return ::access((UnitFolder + *Unit + TimerSuffix).c_str(), F_OK) == 0 ? -EACCES : 0;
}

// Uses the default unit folder and the process-wide systemctl.
std::unique_ptr<ITaskScheduler> CreateTaskScheduler() {
  return std::make_unique<TSystemdTaskScheduler>();
}
