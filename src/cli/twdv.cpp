// twdv: analyse, defragment and optimise NTFS and FAT volumes from the command line.

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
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

// "D", "d:" or "D:\" name a letter; anything else is a path.
bool ParseLetter(const std::string& Text, char& Letter) {
  if (Text.empty() || Text.size() > 3 || !std::isalpha(static_cast<unsigned char>(Text[0]))) return false;
  if (Text.size() >= 2 && Text[1] != ':') return false;
  if (Text.size() == 3 && Text[2] != '\\' && Text[2] != '/') return false;
  Letter = static_cast<char>(std::toupper(static_cast<unsigned char>(Text[0])));
  return true;
}

// The letter of TARGET in Table; a path is mapped to a free letter for this run.
int ResolveTarget(const std::string& Target, TDriveTable& Table, char& Letter) {
  if (ParseLetter(Target, Letter)) {
    if (Table.Target(Letter).empty()) {
      std::fprintf(stderr, "twdv: drive %c: is not in %s\n", Letter, TDriveTable::DefaultFileName().c_str());
      return ExitNoDrive;
    }
    return ExitDone;
  }
  for (const auto& [Mapped, Path] : Table.Targets()) {
    char* Real = ::realpath(Target.c_str(), nullptr);
    const bool Same = Real && Path == Real;
    std::free(Real);
    if (Same) {
      Letter = Mapped;
      return ExitDone;
    }
  }
  try {
    Letter = Table.MapTemporary(Target);
  } catch (const EDriveTableError& Error) {
    std::fprintf(stderr, "twdv: %s\n", Error.what());
    return ExitNoDrive;
  }
  return ExitDone;
}

int CommandDrives(bool Json) {
  const auto Router = OpenDriveTable(true);
  const TDriveTable& Table = Router->Table();
  TWDrives::System = Router.get();
  nlohmann::json List = nlohmann::json::array();
  for (const auto& [Letter, Target] : Table.Targets()) {
    TDriveInfo Info;
    TWDrives::ReadDriveInfo(static_cast<char16_t>(Letter), Info);
    if (Json) {
      List.push_back({{"letter", std::string(1, Letter)},
                      {"label", Info.VolumeName},
                      {"fileSystem", Info.FileSystem},
                      {"capacity", Info.TotalBytes},
                      {"used", Info.UsedBytes},
                      {"free", Info.FreeBytes},
                      {"target", Target}});
    } else {
      std::printf("%c:  %-12s %-9s %12s  used %12s (%d%%)  free %12s (%d%%)  %s\n", Letter,
                  Info.VolumeName.empty() ? "-" : Info.VolumeName.c_str(), Info.FileSystem.c_str(),
                  SizeText(Info.TotalBytes).c_str(), SizeText(Info.UsedBytes).c_str(), Info.UsedPercent,
                  SizeText(Info.FreeBytes).c_str(), Info.FreePercent, Target.c_str());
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
  if (!ParseLetter(LetterText, Letter)) {
    std::fprintf(stderr, "twdv: not a drive letter: %s\n", LetterText.c_str());
    return ExitUsage;
  }
  TDriveTable Table;
  Table.Load(TDriveTable::DefaultFileName());
  try {
    Table.Add(Letter, Path);
    Table.Save(TDriveTable::DefaultFileName());
  } catch (const EDriveTableError& Error) {
    std::fprintf(stderr, "twdv: %s\n", Error.what());
    return ExitError;
  }
  std::printf("%c: = %s\n", Letter, Table.Target(Letter).c_str());
  return ExitDone;
}

int CommandDriveRemove(const std::string& LetterText) {
  char Letter = 0;
  if (!ParseLetter(LetterText, Letter)) {
    std::fprintf(stderr, "twdv: not a drive letter: %s\n", LetterText.c_str());
    return ExitUsage;
  }
  TDriveTable Table;
  Table.Load(TDriveTable::DefaultFileName());
  try {
    Table.Remove(Letter);
    Table.Save(TDriveTable::DefaultFileName());
  } catch (const EDriveTableError& Error) {
    std::fprintf(stderr, "twdv: %s\n", Error.what());
    return ExitError;
  }
  return ExitDone;
}

int CommandJob(const std::string& Target, TCliJobOptions Options, bool Json) {
  TDriveTable Table;
  Table.Load(TDriveTable::DefaultFileName());
  char Letter = 0;
  if (int Code = ResolveTarget(Target, Table, Letter); Code != ExitDone) return Code;
  TDriveRouter Router(Table, Options.Kind == TCliJobKind::Analyze);
  InstallStopHandler();
  const TCliJobResult Result = RunCliJob(Router, Letter, Options);
  if (!Result.Error.empty()) std::fprintf(stderr, "twdv: %s\n", Result.Error.c_str());
  // Nothing was read (no drive, or a refusal before the analysis): no summary.
  if (Result.ExitCode != ExitDone && Result.TotalClusters == 0) return Result.ExitCode;
  std::fputs((Json ? ResultJson(Result) : ResultSummary(Result)).c_str(), stdout);
  return Result.ExitCode;
}

int CommandInfo(const std::string& Target, bool Json) {
  TDriveTable Table;
  Table.Load(TDriveTable::DefaultFileName());
  char Letter = 0;
  if (int Code = ResolveTarget(Target, Table, Letter); Code != ExitDone) return Code;
  TDriveRouter Router(Table, true);
  if (std::string Reason = Router.NoMediaReason(Letter); !Reason.empty()) {
    std::fprintf(stderr, "twdv: drive %c: is not available (%s)\n", Letter, Reason.c_str());
    return ExitNoDrive;
  }
  TVolume Volume(&Router);
  if (!Volume.Open(static_cast<char16_t>(Letter))) {
    std::fprintf(stderr, "twdv: unable to open drive %c:\n", Letter);
    return ExitNoDrive;
  }
  const std::string Label = Volume.VolumeLabel.empty() ? "No Label" : Volume.VolumeLabel;
  std::vector<std::pair<std::string, std::string>> Rows;
  Rows.emplace_back("Volume Label", Label);
  Rows.emplace_back("File System", Volume.FileSystemName);
  Rows.emplace_back("Device Number", std::to_string(Volume.DeviceNumber));
  Rows.emplace_back("Partition Number", std::to_string(Volume.PartitionNumber));
  if (!Volume.NotNtfs) {
    char Serial[16];
    const auto Low = static_cast<std::uint32_t>(Volume.SerialNumber);
    std::snprintf(Serial, sizeof(Serial), "%04X - %04X", Low >> 16, Low & 0xFFFF);
    Rows.emplace_back("Serial Number", Serial);
  }
  Rows.emplace_back("", "");
  Rows.emplace_back("Number of Cylinders", IntegerText(Volume.Cylinders));
  Rows.emplace_back("Tracks per Cylinder", std::to_string(Volume.TracksPerCylinder));
  Rows.emplace_back("Sector per Track", std::to_string(Volume.SectorsPerTrack));
  Rows.emplace_back("Bytes per Sector", std::to_string(Volume.BytesPerSector));
  Rows.emplace_back("Bytes per Cluster", std::to_string(Volume.BytesPerCluster));
  Rows.emplace_back("Total Clusters", IntegerText(Volume.TotalClusters));
  Rows.emplace_back("Free Clusters", IntegerText(Volume.FreeClusters));
  Rows.emplace_back("", "");
  Rows.emplace_back("Total Space", SizeText(Volume.TotalBytes));
  Rows.emplace_back("Used Space", SizeText(Volume.TotalBytes - Volume.FreeBytes));
  Rows.emplace_back("Free Space", SizeText(Volume.FreeBytes));
  if (!Volume.NotNtfs) Rows.emplace_back("MFT Reserved Area", SizeText(Volume.MftReservedBytes));
  if (Json) {
    nlohmann::json J;
    J["drive"] = std::string(1, Letter);
    J["title"] = Label + " (" + std::string(1, Letter) + ":\\)";
    for (const auto& [Name, Value] : Rows)
      if (!Name.empty()) J[Name] = Value;
    std::printf("%s\n", J.dump(2).c_str());
  } else {
    std::printf("%s (%c:\\)\n\n", Label.c_str(), Letter);
    for (const auto& [Name, Value] : Rows) std::printf("%-22s %s\n", Name.c_str(), Value.c_str());
  }
  return ExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App App{
      "twdv: analyse, defragment and optimise NTFS and FAT volumes (image files or unmounted partitions)"};
  App.require_subcommand(1);
  bool Json = false, Fast = false, Quiet = false;
  std::string Target, MapPng, LetterText, Path, DemoDir;

  auto* Drives = App.add_subcommand("drives", "List the drives of drives.ini");
  Drives->add_flag("--json", Json, "Print JSON");

  auto* Drive = App.add_subcommand("drive", "Edit the drive table");
  Drive->require_subcommand(1);
  auto* DriveAdd = Drive->add_subcommand("add", "Map LETTER to an image file or unmounted device");
  DriveAdd->add_option("LETTER", LetterText)->required();
  DriveAdd->add_option("PATH", Path)->required();
  auto* DriveRemove = Drive->add_subcommand("remove", "Remove the mapping of LETTER");
  DriveRemove->add_option("LETTER", LetterText)->required();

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
    Job.Command->add_option("TARGET", Target, "Drive letter (D or D:) or path of an image or device")
        ->required();
    if (Job.Normal != Job.FastKind) Job.Command->add_flag("--fast", Fast, "Fast mode: skip files over 64 MB");
    Job.Command->add_flag("--json", Json, "Print the result as JSON");
    Job.Command->add_option("--map-png", MapPng, "Write the final map to this PNG file");
    Job.Command->add_flag("--quiet", Quiet, "No progress line and no map");
  }

  auto* Info = App.add_subcommand("info", "Show what is read about a drive");
  Info->add_option("TARGET", Target, "Drive letter or path")->required();
  Info->add_flag("--json", Json, "Print JSON");

  auto* Demo =
      App.add_subcommand("demo", "Make fragmented NTFS and FAT32 demo images and map them to drives");
  Demo->add_option("--dir", DemoDir, "Folder for the images (default: demo/ in the program folder)");

  TCliSchedule Schedule(App);

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    const int Code = App.exit(Error);
    return Code == 0 ? ExitDone : ExitUsage;
  }

  try {
    if (*Drives) return CommandDrives(Json);
    if (*DriveAdd) return CommandDriveAdd(LetterText, Path);
    if (*DriveRemove) return CommandDriveRemove(LetterText);
    if (*Info) return CommandInfo(Target, Json);
    if (*Demo) return CommandDemo(DemoDir);
    if (Schedule.Chosen()) return Schedule.Run();
    for (const auto& Job : Jobs) {
      if (*Job.Command) {
        TCliJobOptions Options;
        Options.Kind = Fast ? Job.FastKind : Job.Normal;
        Options.Quiet = Quiet;
        Options.MapPng = MapPng;
        return CommandJob(Target, Options, Json);
      }
    }
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "twdv: %s\n", Error.what());
    return ExitError;
  }
  return ExitUsage;
}
