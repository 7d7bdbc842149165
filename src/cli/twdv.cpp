// twdv: analyse, defragment and optimise NTFS and FAT volumes from the command line.

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/TCliDemo.h"
#include "cli/TCliJob.h"
#include "cli/TCliSchedule.h"
#include "engine/TWunit_Volume.h"
#include "frontend/TEngineSession.h"
#include "platform/drives/TDriveRouter.h"
#include "platform/drives/TDriveTable.h"
#include "system/TWunit_Drives.h"

namespace {

// Set when the command line asks for JSON: errors then come as a JSON object too.
bool JsonErrors = false;

// Reports an error and gives its exit code: "twdv: MESSAGE" on standard error,
// and with --json an object with the message and the code on standard output.
int Fail(int Code, const std::string& Message) {
  // The message always goes to standard error, and with --json it also goes to standard output, so
  // scripts reading either stream see it.
  std::fprintf(stderr, "twdv: %s\n", Message.c_str());
  if (JsonErrors) {
    // dump(2) pretty-prints with two-space indents, the same as every other JSON this program
    // prints.
    const nlohmann::json J = {{"error", Message}, {"exitCode", Code}};
    std::printf("%s\n", J.dump(2).c_str());
  }
  return Code;
}

// Loads the drive table of the program folder, reporting the lines it passed over.
void LoadDriveTable(TDriveTable& Table) {
  Table.Load(TDriveTable::DefaultFileName());
  // Lines the table could not use are reported but do not stop the command.
  for (const std::string& Problem : Table.Problems()) std::fprintf(stderr, "twdv: %s\n", Problem.c_str());
}

// "D", "d:" or "D:\" name a letter; anything else is a path.
bool ParseLetter(const std::string& Text, char& Letter) {
  // Same rules as the schedule command's letter parser, but a false result here means the text is
  // treated as a path rather than rejected.
  if (Text.empty() || Text.size() > 3 || !std::isalpha(static_cast<unsigned char>(Text[0]))) return false;
  if (Text.size() >= 2 && Text[1] != ':') return false;
  if (Text.size() == 3 && Text[2] != '\\' && Text[2] != '/') return false;
  Letter = static_cast<char>(std::toupper(static_cast<unsigned char>(Text[0])));
  return true;
}

// The letter of TARGET in Table; a path is mapped to a free letter for this run.
// Name is how messages call the target: "drive D:" or the path as given.
int ResolveTarget(const std::string& Target, TDriveTable& Table, char& Letter, std::string& Name) {
  if (ParseLetter(Target, Letter)) {
    Name = std::string("drive ") + Letter + ":";
    // An unmapped letter is an error, not a temporary mapping; only paths get a temporary letter.
    if (Table.Target(Letter).empty())
      return Fail(ExitNoDrive, Name + " is not in " + TDriveTable::DefaultFileName());
    return ExitDone;
  }
  Name = Target;
  // A path is first compared against every mapped target after resolving symlinks and relative
  // parts, so an image already in the table reuses its letter.
  for (const auto& [Mapped, Path] : Table.Targets()) {
    // realpath is called again on each pass; if the path does not exist it returns null, no entry
    // matches, and MapTemporary decides what to do.
    char* Real = ::realpath(Target.c_str(), nullptr);
    const bool Same = Real && Path == Real;
    std::free(Real);
    if (Same) {
      Letter = Mapped;
      return ExitDone;
    }
  }
  try {
    // A letter mapped by MapTemporary lasts only for this run, since the table is not saved here.
    Letter = Table.MapTemporary(Target);
  } catch (const EDriveTableError& Error) {
    return Fail(ExitNoDrive, Error.what());
  }
  return ExitDone;
}

// Whether the map can be written to Path, asked before any cluster moves: the
// file is opened for writing without truncating it, and removed again when
// this made it.
std::string MapPngProblem(const std::string& Path) {
  struct stat Info {};
  // Remembered so that a file this check creates is removed again afterwards, while an existing
  // file is left alone.
  const bool Existed = ::stat(Path.c_str(), &Info) == 0;
  if (Existed && S_ISDIR(Info.st_mode)) return Path + " is a folder";
  // Append mode opens for writing without truncating, so the test does not wipe an existing map.
  std::FILE* File = std::fopen(Path.c_str(), "ab");
  // The reason from the failed fopen, such as a missing folder or no permission, becomes the
  // message.
  if (!File) return std::strerror(errno);
  std::fclose(File);
  if (!Existed) std::remove(Path.c_str());
  // An empty string means the map can be written.
  return "";
}

// The drive's file system as FileSystemText names it (the FAT type from the cluster count).
std::string DriveFileSystem(TDriveRouter& Router, char Letter, const std::string& Name) {
  std::uint32_t SectorsPerCluster = 0, BytesPerSector = 0, Free = 0, Total = 0;
  // Only FAT needs the cluster count, to tell FAT12, FAT16 and FAT32 apart; for other file systems
  // Total stays 0.
  if (Name == "FAT")
    Router.GetDiskFreeSpace(std::string(1, Letter) + ":\\", SectorsPerCluster, BytesPerSector, Free, Total);
  return FileSystemText(Name, Total);
}

int CommandDrives(bool Json) {
  TDriveTable Table;
  LoadDriveTable(Table);
  // The second argument is true here and for info; CommandJob passes true only for an analysis.
  TDriveRouter Router(Table, true);
  // ReadDriveInfo reaches drives through TWDrives::System, so the router is installed for the loop
  // and removed afterwards.
  TWDrives::System = &Router;
  nlohmann::json List = nlohmann::json::array();
  for (const auto& [Letter, Target] : Table.Targets()) {
    TDriveInfo Info;
    TWDrives::ReadDriveInfo(static_cast<char16_t>(Letter), Info);
    if (Json) {
      // In JSON the sizes stay numbers in bytes, while the text line uses SizeText.
      List.push_back({{"letter", std::string(1, Letter)},
                      {"label", Info.VolumeName},
                      {"fileSystem", DriveFileSystem(Router, Letter, Info.FileSystem)},
                      {"capacity", Info.TotalBytes},
                      {"used", Info.UsedBytes},
                      {"free", Info.FreeBytes},
                      {"target", Target}});
    } else {
      std::printf("%c:  %-12s %-9s %12s  used %12s (%d%%)  free %12s (%d%%)  %s\n", Letter,
                  Info.VolumeName.empty() ? "-" : Info.VolumeName.c_str(),
                  DriveFileSystem(Router, Letter, Info.FileSystem).c_str(), SizeText(Info.TotalBytes).c_str(),
                  SizeText(Info.UsedBytes).c_str(), Info.UsedPercent, SizeText(Info.FreeBytes).c_str(),
                  Info.FreePercent, Target.c_str());
    }
  }
  TWDrives::System = nullptr;
  if (Json) {
    std::printf("%s\n", List.dump(2).c_str());
  } else if (Table.Targets().empty()) {
    std::printf("No drives. Add one with: twdv drive add LETTER PATH\n");
  }
  return ExitDone;
}

int CommandDriveAdd(const std::string& LetterText, const std::string& Path) {
  char Letter = 0;
  if (!ParseLetter(LetterText, Letter)) return Fail(ExitUsage, "not a drive letter: " + LetterText);
  TDriveTable Table;
  LoadDriveTable(Table);
  try {
    // Add or Save may throw; nothing is printed as done unless both succeed.
    Table.Add(Letter, Path);
    Table.Save(TDriveTable::DefaultFileName());
  } catch (const EDriveTableError& Error) {
    return Fail(ExitError, Error.what());
  }
  // Prints the target as the table now holds it, which may differ from the Path that was typed.
  std::printf("%c: = %s\n", Letter, Table.Target(Letter).c_str());
  return ExitDone;
}

int CommandDriveRemove(const std::string& LetterText) {
  char Letter = 0;
  if (!ParseLetter(LetterText, Letter)) return Fail(ExitUsage, "not a drive letter: " + LetterText);
  TDriveTable Table;
  LoadDriveTable(Table);
  try {
    Table.Remove(Letter);
    Table.Save(TDriveTable::DefaultFileName());
  } catch (const EDriveTableError& Error) {
    return Fail(ExitError, Error.what());
  }
  return ExitDone;
}

int CommandJob(const std::string& Target, TCliJobOptions Options, bool Json) {
  TDriveTable Table;
  LoadDriveTable(Table);
  char Letter = 0;
  // ResolveTarget already reported any failure, so its code is returned as is.
  if (int Code = ResolveTarget(Target, Table, Letter, Options.TargetName); Code != ExitDone) return Code;
  if (!Options.MapPng.empty()) {
    // Checked before the router opens the volume, so a map path that cannot be written stops the
    // job before any cluster moves.
    if (std::string Problem = MapPngProblem(Options.MapPng); !Problem.empty())
      return Fail(ExitUsage, "cannot write the map to " + Options.MapPng + ": " + Problem);
  }
  // Only an analysis gets the flag that info and drives always pass.
  TDriveRouter Router(Table, Options.Kind == TCliJobKind::Analyze);
  // For fault tests and measurements: the back ends commit once this many
  // bytes of moved data are pending (0: after every move) instead of their own limit.
  if (const char* Bytes = std::getenv("TWDV_COMMIT_BYTES"); Bytes && *Bytes) {
    TCommitLimits Limits;
    // Negative values clamp to 0, and text that atoll cannot read also gives 0. Example: "1048576"
    // commits in batches of 1 MiB; "0" or "-5" gives 0 with Batch off, which commits after every
    // move.
    Limits.MaxPendingBytes = std::max<std::int64_t>(0, std::atoll(Bytes));
    Limits.Batch = Limits.MaxPendingBytes > 0;
    Router.SetCommitLimits(Limits);
  }
  InstallStopHandler();
  // The stop handler is installed just before the job, so a SIGINT during parsing or target
  // resolution ends the program as usual.
  const TCliJobResult Result = RunCliJob(Router, Letter, Options);
  // Nothing was read (no drive, or a refusal before the analysis): no summary.
  if (Result.ExitCode != ExitDone && Result.TotalClusters == 0) return Fail(Result.ExitCode, Result.Error);
  // An error beside a readable result goes to standard error, so JSON on standard output stays a
  // single object.
  if (!Result.Error.empty()) std::fprintf(stderr, "twdv: %s\n", Result.Error.c_str());
  std::fputs((Json ? ResultJson(Result) : ResultSummary(Result)).c_str(), stdout);
  return Result.ExitCode;
}

int CommandInfo(const std::string& Target, bool Json) {
  TDriveTable Table;
  LoadDriveTable(Table);
  char Letter = 0;
  std::string Name;
  if (int Code = ResolveTarget(Target, Table, Letter, Name); Code != ExitDone) return Code;
  TDriveRouter Router(Table, true);
  // Checked before TVolume opens, so the message can give the router's reason instead of a bare
  // failure to open.
  if (std::string Reason = Router.NoMediaReason(Letter); !Reason.empty())
    return Fail(ExitNoDrive, Name + " is not available (" + Reason + ")");
  TVolume Volume(&Router);
  if (!Volume.Open(static_cast<char16_t>(Letter))) return Fail(ExitNoDrive, "unable to open " + Name);
  const std::string Label = Volume.VolumeLabel.empty() ? "No Label" : Volume.VolumeLabel;
  // Each row as the drive information window shows it, and as a JSON value:
  // numbers stay numbers there, sizes in bytes.
  struct TRow {
    std::string Name, Text;
    nlohmann::json Value;
  };
  std::vector<TRow> Rows;
  auto Number = [&](const char* Row, std::int64_t Value, bool Grouped = false) {
    // Grouped rows use IntegerText for the text column, while the JSON value keeps the plain
    // number.
    Rows.push_back({Row, Grouped ? IntegerText(Value) : std::to_string(Value), Value});
  };
  auto Size = [&](const char* Row, std::int64_t Bytes) { Rows.push_back({Row, SizeText(Bytes), Bytes}); };
  const std::string FileSystem = FileSystemText(Volume.FileSystemName, Volume.TotalClusters);
  Rows.push_back({"Volume Label", Label, Label});
  Rows.push_back({"File System", FileSystem, FileSystem});
  Number("Device Number", Volume.DeviceNumber);
  Number("Partition Number", Volume.PartitionNumber);
  if (!Volume.NotNtfs) {
    char Serial[16];
    // Only the low 32 bits are shown, split into two hexadecimal halves: 0x1234ABCD gives "1234 -
    // ABCD".
    const auto Low = static_cast<std::uint32_t>(Volume.SerialNumber);
    std::snprintf(Serial, sizeof(Serial), "%04X - %04X", Low >> 16, Low & 0xFFFF);
    Rows.push_back({"Serial Number", Serial, Serial});
  }
  // A row with no name prints as a blank separator line in text and is skipped in JSON.
  Rows.push_back({});
  Number("Number of Cylinders", Volume.Cylinders, true);
  Number("Tracks per Cylinder", Volume.TracksPerCylinder);
  Number("Sector per Track", Volume.SectorsPerTrack);
  Number("Bytes per Sector", Volume.BytesPerSector);
  Number("Bytes per Cluster", Volume.BytesPerCluster);
  Number("Total Clusters", Volume.TotalClusters, true);
  Number("Free Clusters", Volume.FreeClusters, true);
  Rows.push_back({});
  Size("Total Space", Volume.TotalBytes);
  // Used space is derived as total minus free.
  Size("Used Space", Volume.TotalBytes - Volume.FreeBytes);
  Size("Free Space", Volume.FreeBytes);
  if (!Volume.NotNtfs) Size("MFT Reserved Area", Volume.MftReservedBytes);
  if (Json) {
    nlohmann::json J;
    J["drive"] = std::string(1, Letter);
    J["title"] = Label + " (" + std::string(1, Letter) + ":\\)";
    for (const auto& Row : Rows)
      if (!Row.Name.empty()) J[Row.Name] = Row.Value;
    std::printf("%s\n", J.dump(2).c_str());
  } else {
    std::printf("%s (%c:\\)\n\n", Label.c_str(), Letter);
    for (const auto& Row : Rows) std::printf("%-22s %s\n", Row.Name.c_str(), Row.Text.c_str());
  }
  return ExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App App{
      "twdv: analyse, defragment and optimise NTFS and FAT volumes (image files or unmounted partitions)"};
  // Exactly one subcommand is required; a bare "twdv" is a parse error.
  App.require_subcommand(1);
  App.set_version_flag("--version", std::string("twdv ") + TWDV_VERSION, "Print the version and exit");
  App.footer(
      "Exit codes: 0 done, 1 error, 2 usage, 3 drive not available, 4 stopped, 5 volume held by another "
      "job,\n"
      "6 volume in use elsewhere, 7 volume needs repair (nothing moved), 8 target read-only (nothing "
      "moved).\n"
      "Run 'twdv help COMMAND' for the arguments of a command.");
  // These variables are shared by every subcommand that binds them, which is safe because only one
  // subcommand is parsed per run.
  bool Json = false, Fast = false, Quiet = false;
  std::string Target, MapPng, LetterText, Path, DemoDir;
  std::vector<std::string> HelpTopic;
  const char* const LetterHelp = "Drive letter A to Z (D, d: or D:\\)";
  const char* const TargetHelp =
      "Drive letter of drives.ini (D or D:) or path of an image file or unmounted device";

  auto* Help = App.add_subcommand("help", "Show the help of twdv or of one of its commands");
  Help->add_option("COMMAND", HelpTopic, "Command (and sub-command) to explain, such as: drive add");

  auto* Drives = App.add_subcommand("drives", "List the drives of drives.ini");
  Drives->add_flag("--json", Json, "Print JSON");

  auto* Drive = App.add_subcommand("drive", "Edit the drive table");
  Drive->require_subcommand(1);
  auto* DriveAdd = Drive->add_subcommand("add", "Map LETTER to an image file or unmounted device");
  DriveAdd->add_option("LETTER", LetterText, LetterHelp)->required();
  DriveAdd->add_option("PATH", Path, "Image file or unmounted block device")->required();
  DriveAdd->add_flag("--json", Json, "Errors as JSON");
  auto* DriveRemove = Drive->add_subcommand("remove", "Remove the mapping of LETTER");
  DriveRemove->add_option("LETTER", LetterText, LetterHelp)->required();
  DriveRemove->add_flag("--json", Json, "Errors as JSON");

  struct TJobCommand {
    const char* Name;
    const char* Help;
    TCliJobKind Normal, FastKind;
    CLI::App* Command = nullptr;
  };
  TJobCommand Jobs[] = {
      {"analyze", "Count files, folders and fragmented files and draw the map", TCliJobKind::Analyze,
       TCliJobKind::Analyze},
      {"defrag", "Make fragmented files contiguous", TCliJobKind::Defrag, TCliJobKind::FastDefrag},
      {"optimize", "Defragment and pack files towards the start of the volume", TCliJobKind::Optimize,
       TCliJobKind::FastOptimize},
  };
  for (auto& Job : Jobs) {
    Job.Command = App.add_subcommand(Job.Name, Job.Help);
    Job.Command->add_option("TARGET", Target, TargetHelp)->required();
    // Analyze has the same kind for both modes, so it gets no --fast flag.
    if (Job.Normal != Job.FastKind)
      Job.Command->add_flag(
          "--fast", Fast,
          "Fast mode: the size limit becomes 64 MiB; like the setting, it applies only while "
          "excluded.txt has entries, and only on NTFS, where the job knows file sizes");
    Job.Command->add_flag("--json", Json, "Print the result (or the error) as JSON on standard output");
    Job.Command->add_option("--map-png", MapPng, "Write the map at the end of the job to this PNG file");
    Job.Command->add_flag("--quiet", Quiet, "No progress line and no map");
  }

  auto* Info = App.add_subcommand("info", "Show what is read about a drive");
  Info->add_option("TARGET", Target, TargetHelp)->required();
  Info->add_flag("--json", Json, "Print JSON");

  auto* Demo =
      App.add_subcommand("demo", "Make fragmented NTFS and FAT32 demo images and map them to drives");
  Demo->add_option("--dir", DemoDir, "Folder for the images (default: demo/ in the program folder)");

  TCliSchedule Schedule(App);

  // Errors of the command line itself come as JSON too when it asks for JSON.
  for (int K = 1; K < argc; ++K) JsonErrors = JsonErrors || std::string(argv[K]) == "--json";
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    // --help and --version arrive as ParseErrors with exit code 0; those, and all errors without
    // --json, are printed by CLI11, and any non-zero code is mapped to ExitUsage.
    if (Error.get_exit_code() == 0 || !JsonErrors) {
      const int Code = App.exit(Error);
      return Code == 0 ? ExitDone : ExitUsage;
    }
    return Fail(ExitUsage, Error.what());
  }

  try {
    if (*Help) {
      const CLI::App* Topic = &App;
      std::string Prefix;
      // Walks down one subcommand per word. Example: "help drive add" sets Prefix to "twdv" and
      // Topic to drive, then Prefix to "twdv drive" and Topic to add, and the help shows "twdv
      // drive add".
      for (const auto& Word : HelpTopic) {
        try {
          Prefix += Topic == &App ? "twdv" : " " + Topic->get_name();
          Topic = Topic->get_subcommand(Word);
        } catch (const CLI::OptionNotFound&) {
          return Fail(ExitUsage, "no such command: " + Word);
        }
      }
      std::fputs(Topic->help(Prefix).c_str(), stdout);
      return ExitDone;
    }
    // At most one of these tests holds, so the order only matters for the fallthrough to the job
    // commands.
    if (*Drives) return CommandDrives(Json);
    if (*DriveAdd) return CommandDriveAdd(LetterText, Path);
    if (*DriveRemove) return CommandDriveRemove(LetterText);
    if (*Info) return CommandInfo(Target, Json);
    if (*Demo) return CommandDemo(DemoDir);
    if (Schedule.Chosen()) return Schedule.Run();
    for (const auto& Job : Jobs) {
      if (*Job.Command) {
        TCliJobOptions Options;
        // Fast is ignored for analyze, since both of its kinds are Analyze.
        Options.Kind = Fast ? Job.FastKind : Job.Normal;
        Options.Quiet = Quiet;
        Options.Json = Json;
        Options.MapPng = MapPng;
        return CommandJob(Target, Options, Json);
      }
    }
  } catch (const std::exception& Error) {
    // Any exception thrown while a command runs becomes ExitError with its message, in JSON too
    // when asked for.
    return Fail(ExitError, Error.what());
  }
  // Reached only if no subcommand matched, which require_subcommand(1) should already have
  // stopped.
  return ExitUsage;
}
