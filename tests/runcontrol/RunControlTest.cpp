/*
 * Tests the engine's run control: the TWBattery helpers, the per-file ContinuePass check, the
 * TPassScope held for a pass and priority changes. It also runs the Linux power and privilege back
 * ends against built folders, logind and thread capabilities. The RunControl fixture installs
 * scripted IPower and IPrivileges objects, so each test sets the mains state, read failures and
 * privilege refusals, then counts what the engine asked for. Both objects and the shared
 * PowerStatus record are reset on set-up and tear-down, so no test sees another test's cached
 * status.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/TWunit_RunControl.h"
#include "platform/IPower.h"
#include "platform/IPrivileges.h"
#include "platform/linux/TWPower.h"
#include "settings/TWunit_OptionsAdvanced.h"
#include "system/tw_hrd_batt.h"
#include "testutil/TEngineFixture.h"

namespace {

using namespace std::chrono;

// Scripted power source. Each status read is counted in Reads and then either fails, leaving the
// caller's record untouched, or copies Mains into ACLineStatus. Each keep-awake request is
// appended to States and answered with ES_CONTINUOUS, a nonzero result.
class TFakePower : public IPower {
 public:
  bool GetSystemPowerStatus(SYSTEM_POWER_STATUS& Out) override {
    ++Reads;
    if (Fails) return false;
    Out.ACLineStatus = Mains;
    return true;
  }
  std::uint32_t SetThreadExecutionState(std::uint32_t Flags) override {
    States.push_back(Flags);
    return ES_CONTINUOUS;
  }
  std::uint8_t Mains = 1;
  bool Fails = false;
  std::atomic<int> Reads{0};
  std::vector<std::uint32_t> States;
};

// Scripted backup privilege. AdjustBackupPrivilege logs each request and reports the state before
// the call through WasEnabled. It refuses an enable when Permitted is false and leaves Enabled as
// it was, and it always allows a disable.
class TFakePrivileges : public IPrivileges {
 public:
  bool HasBackupPrivilege() override { return Permitted; }
  bool AdjustBackupPrivilege(bool Enable, bool* WasEnabled) override {
    Calls.push_back(Enable ? "enable" : "disable");
    if (WasEnabled) *WasEnabled = Enabled;
    if (Enable && !Permitted) return false;
    Enabled = Enable;
    return true;
  }
  bool Permitted = true;
  bool Enabled = false;
  std::vector<std::string> Calls;
};

// One power-supply folder: entry name -> (file -> contents).
using TSupplies = std::map<std::string, std::map<std::string, std::string>>;

// Builds a power-supply tree with one subfolder per entry and one file per name, holding the given
// text. Files it names are overwritten and other files stay, so a second call can change a single
// file of a supply.
void WriteSupplies(const std::filesystem::path& Root, const TSupplies& Supplies) {
  std::filesystem::create_directories(Root);
  for (const auto& [Name, Files] : Supplies) {
    std::filesystem::create_directories(Root / Name);
    for (const auto& [File, Text] : Files) {
      std::FILE* Out = std::fopen((Root / Name / File).c_str(), "w");
      std::fputs(Text.c_str(), Out);
      std::fclose(Out);
    }
  }
}

// Counts the entries in /proc/self/fd. The iterator's own descriptor is counted on every call, so
// only the difference between two calls means anything.
int OpenDescriptors() {
  int Count = 0;
  for (auto It = std::filesystem::directory_iterator("/proc/self/fd");
       It != std::filesystem::directory_iterator(); ++It)
    ++Count;
  return Count;
}

}  // namespace

class RunControl : public TEngineFixture {
 protected:
  // Installs both scripted objects before test code reads power or privileges, and clears the
  // cached status so the first read starts from the all-zero record.
  void SetUp() override {
    TEngineFixture::SetUp();
    SetPower(&FakePower);
    SetPrivileges(&FakePrivileges);
    PowerStatus = {};
  }
  void TearDown() override {
    // Uninstalls the scripted objects first, so the engine holds no pointer to members that are
    // about to be destroyed.
    SetPower(nullptr);
    SetPrivileges(nullptr);
    PowerStatus = {};
    TEngineFixture::TearDown();
  }
  // Replaces config.ini with a single [Advanced] section holding one key, with CRLF line ends, so
  // any earlier setting is gone.
  void WriteSetting(const char* Key, const char* Value) {
    AppDir.Write("config.ini", std::string("[Advanced]\r\n") + Key + "=" + Value + "\r\n");
  }
  TFakePower FakePower;
  TFakePrivileges FakePrivileges;
};

// --- the battery utility ---

TEST_F(RunControl, MainsStates) {
  struct TCase {
    std::uint8_t Mains;
    TWACLineStatus State;
    bool OnBattery;
  };
  // Only 0 counts as on battery. 2 is a backup source that does not count as battery, and values
  // outside 0 to 2, such as 255 or 7, map to aclUnknown.
  for (auto [Mains, State, OnBattery] : std::vector<TCase>{{0, aclOffline, true},
                                                           {1, aclOnline, false},
                                                           {2, aclBackup, false},
                                                           {255, aclUnknown, false},
                                                           {7, aclUnknown, false}}) {
    FakePower.Mains = Mains;
    EXPECT_EQ(TWBattery::MainsState(), State) << int(Mains);
    EXPECT_EQ(TWBattery::OnBattery(), OnBattery) << int(Mains);
  }
}

TEST_F(RunControl, UnreadableStatusKeepsTheLastOne) {
  // Before any successful read the record is all zero, which reads as offline.
  FakePower.Fails = true;
  EXPECT_FALSE(TWBattery::RefreshPowerStatus());
  EXPECT_TRUE(TWBattery::OnBattery());
  FakePower.Fails = false;
  FakePower.Mains = 1;
  EXPECT_TRUE(TWBattery::RefreshPowerStatus());
  // The failing read after a good one keeps the cached record at online, even though Mains is now
  // 0.
  FakePower.Fails = true;
  FakePower.Mains = 0;
  EXPECT_EQ(TWBattery::MainsState(), aclOnline);
  // PowerStatus is the shared cached record, and it still holds 1 from the last successful read.
  EXPECT_EQ(PowerStatus.ACLineStatus, 1);
}

// Runs TLinuxPower over a built folder for each case. An online USB supply counts as mains online,
// and a lone discharging battery means offline. With no supplies, a full battery only, or a mains
// supply without an online file, the state is 255, yet the read still succeeds.
TEST(PowerSupplyFolder, GivesTheMainsState) {
  struct TCase {
    const char* Name;
    TSupplies Supplies;
    int Mains;
  };
  const std::map<std::string, std::string> Discharging{{"type", "Battery\n"}, {"status", "Discharging\n"}};
  const std::vector<TCase> Cases = {
      {"MainsOnline", {{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}}, {"BAT0", Discharging}}, 1},
      {"MainsOffline", {{"AC", {{"type", "Mains\n"}, {"online", "0\n"}}}, {"BAT0", Discharging}}, 0},
      {"UsbAdapterOnline",
       {{"AC", {{"type", "Mains\n"}, {"online", "0\n"}}},
        {"ucsi-source-psy-1", {{"type", "USB\n"}, {"online", "1\n"}}}},
       1},
      {"NoSupplies", {}, 255},
      {"BatteryOnlyDischarging", {{"BAT0", Discharging}}, 0},
      {"BatteryOnlyFull", {{"BAT0", {{"type", "Battery\n"}, {"status", "Full\n"}}}}, 255},
      {"MainsWithoutOnlineFlag", {{"AC", {{"type", "Mains\n"}}}}, 255},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTempDir Dir;
    WriteSupplies(Dir.Path() / "power_supply", Case.Supplies);
    TLinuxPower Linux((Dir.Path() / "power_supply").string());
    SYSTEM_POWER_STATUS Status;
    // Preset to 99, so a case can only pass if the read really writes a value.
    Status.ACLineStatus = 99;
    ASSERT_TRUE(Linux.GetSystemPowerStatus(Status));
    EXPECT_EQ(Status.ACLineStatus, Case.Mains);
  }
  TTempDir Dir;
  TLinuxPower Missing((Dir.Path() / "absent").string());
  SYSTEM_POWER_STATUS Status;
  Status.ACLineStatus = 42;
  // A missing folder fails the read and leaves the record as it was.
  EXPECT_FALSE(Missing.GetSystemPowerStatus(Status));
  EXPECT_EQ(Status.ACLineStatus, 42);
}

TEST_F(RunControl, BatteryReadThroughThePowerSupplyFolder) {
  WriteSupplies(AppDir.Path() / "ps", {{"AC", {{"type", "Mains\n"}, {"online", "0\n"}}}});
  TLinuxPower Linux((AppDir.Path() / "ps").string());
  SetPower(&Linux);
  EXPECT_TRUE(TWBattery::OnBattery());
  // Only the online file is rewritten, so type still says Mains from the first write. Each
  // OnBattery call reads the folder again.
  WriteSupplies(AppDir.Path() / "ps", {{"AC", {{"online", "1\n"}}}});
  EXPECT_FALSE(TWBattery::OnBattery());
}

// --- pause, stop and battery before each file ---

TEST_F(RunControl, BatteryRule) {
  struct TCase {
    const char* Name;
    bool Switch;
    std::uint8_t Mains;
    bool GoesOn;
    int Reads;
  };
  // Switch is the StopBattery setting. A pass ends only when the mains state is 0 and the switch
  // is on, and then BatteryAbort is set. With the switch on the status is read exactly once per
  // call; with it off, never.
  for (const auto& Case : std::vector<TCase>{{"OnBatteryEndsThePass", true, 0, false, 1},
                                             {"MainsGoesOn", true, 1, true, 1},
                                             {"UnknownGoesOn", true, 255, true, 1},
                                             {"BackupGoesOn", true, 2, true, 1},
                                             {"SwitchOffNeverReads", false, 0, true, 0}}) {
    SCOPED_TRACE(Case.Name);
    FakePower.Reads = 0;
    FakePower.Mains = Case.Mains;
    Analyzer->BatteryAbort = false;
    EXPECT_EQ(ContinuePass(Analyzer, Case.Switch), Case.GoesOn);
    EXPECT_EQ(Analyzer->BatteryAbort, !Case.GoesOn);
    EXPECT_EQ(FakePower.Reads, Case.Reads);
  }
  // A stop comes first: the status is not read.
  FakePower.Reads = 0;
  // StopFlag stays set for the rest of this test. It is checked before the battery, so a stop does
  // not set BatteryAbort.
  Analyzer->StopFlag = true;
  Analyzer->BatteryAbort = false;
  EXPECT_FALSE(ContinuePass(Analyzer, true));
  EXPECT_FALSE(Analyzer->BatteryAbort);
  EXPECT_EQ(FakePower.Reads, 0);
}

TEST_F(RunControl, BatterySwitchIsReadOncePerPass) {
  WriteSetting("StopBattery", "1");
  FakePower.Mains = 0;
  // TPassScope reads StopBattery when it is built, so the setting written next only reaches the
  // following pass.
  TPassScope Pass(Analyzer);
  WriteSetting("StopBattery", "0");  // no effect on the running pass
  EXPECT_TRUE(Pass.BatterySwitch());
  // Mains is 0 and the captured switch is on, so the next file is refused and the abort is
  // flagged.
  EXPECT_FALSE(Pass.ContinueWithNextFile());
  EXPECT_TRUE(Analyzer->BatteryAbort);

  TPassScope Next(Analyzer);
  EXPECT_FALSE(Next.BatterySwitch());
}

TEST_F(RunControl, PauseWaitsUntilContinuedOrStopped) {
  // Continued after a while: the pass goes on, having slept in whole steps.
  Analyzer->Paused = true;
  // Clears Paused after 300 ms. ContinuePass sleeps in steps of PauseStepMs, so the wait lasts at
  // least one step.
  std::thread Continue([&] {
    std::this_thread::sleep_for(milliseconds(300));
    Analyzer->Paused = false;
  });
  auto Start = steady_clock::now();
  EXPECT_TRUE(ContinuePass(Analyzer, false));
  EXPECT_GE(steady_clock::now() - Start, milliseconds(PauseStepMs));
  Continue.join();

  // Stopped while paused (the Stop command clears Paused too): wakes within a step and ends.
  Analyzer->Paused = true;
  std::thread Stop([&] {
    std::this_thread::sleep_for(milliseconds(300));
    Analyzer->StopFlag = true;
    Analyzer->Paused = false;
  });
  Start = steady_clock::now();
  EXPECT_FALSE(ContinuePass(Analyzer, true));
  // The bound is the 300 ms delay plus one pause step plus slack. A stop is not reported as a
  // battery abort.
  EXPECT_LT(steady_clock::now() - Start, milliseconds(PauseStepMs + 900));
  EXPECT_FALSE(Analyzer->BatteryAbort);
  Stop.join();
}

// --- what a pass sets and undoes ---

TEST_F(RunControl, PassUndoesWhatItSetOnEveryPath) {
  struct TCase {
    const char* Name;
    bool WasEnabled;
    bool Permitted;
    bool Throws;
    std::vector<std::string> PrivilegeCalls;
  };
  // In the normal and error paths the privilege is disabled again on exit. A privilege that was
  // already enabled is not disabled, and a refused enable is not followed by a disable.
  for (const auto& Case : std::vector<TCase>{
           {"Normal", false, true, false, {"enable", "disable"}},
           {"ErrorInsideThePass", false, true, true, {"enable", "disable"}},
           {"AlreadyEnabledStaysEnabled", true, true, false, {"enable"}},
           {"RefusedIsIgnored", false, false, true, {"enable"}},
       }) {
    SCOPED_TRACE(Case.Name);
    FakePower.States.clear();
    FakePrivileges.Calls.clear();
    FakePrivileges.Enabled = Case.WasEnabled;
    FakePrivileges.Permitted = Case.Permitted;
    try {
      // Building the scope asks for system and display to stay awake and tries to enable the
      // backup privilege.
      TPassScope Pass(Analyzer);
      EXPECT_EQ(FakePower.States,
                (std::vector<std::uint32_t>{ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED}));
      EXPECT_EQ(FakePrivileges.Enabled, Case.Permitted || Case.WasEnabled);
      // Thrown inside the scope, so the undo runs during stack unwinding.
      if (Case.Throws) throw std::runtime_error("inside the pass");
    } catch (const std::runtime_error&) {
    }
    // However the scope was left, exactly one more request has been made, with ES_CONTINUOUS
    // alone.
    EXPECT_EQ(FakePower.States,
              (std::vector<std::uint32_t>{ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED,
                                          ES_CONTINUOUS}));
    EXPECT_EQ(FakePrivileges.Calls, Case.PrivilegeCalls);
    EXPECT_EQ(FakePrivileges.Enabled, Case.WasEnabled);
  }
}

// Without logind nothing is held; with it, the inhibitor is held until released.
// Either way nothing is left open.
TEST(LinuxPower, KeepAwakeHoldsNothingAfterRelease) {
  // Counted before the object exists, so any inhibitor descriptor it opens must be closed by the
  // end of the block.
  const int Before = OpenDescriptors();
  {
    TLinuxPower Linux;
    const std::uint32_t Result =
        Linux.SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    // A nonzero result means an inhibitor is held; without logind the call returns 0 and nothing
    // is held. The second request, with only the system flag, keeps the same correspondence.
    EXPECT_EQ(Result != 0, Linux.Inhibiting());
    EXPECT_EQ(Linux.SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0, Linux.Inhibiting());
    // ES_CONTINUOUS alone releases any inhibitor.
    Linux.SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_FALSE(Linux.Inhibiting());
  }
  EXPECT_EQ(OpenDescriptors(), Before);
}

// The stand-in of the backup privilege is a capability of the calling thread.
TEST(LinuxPrivileges, AdjustsTheCallingThreadOnly) {
  if (!Privileges().HasBackupPrivilege()) GTEST_SKIP() << "no backup privilege here";
  auto Effective = [] {
    // A version 3 header with pid 0 queries the calling thread. CAP_DAC_READ_SEARCH is below 32,
    // so its bit lies in Data[0].
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3]{};
    ::syscall(SYS_capget, &Header, Data);
    return (Data[0].effective >> CAP_DAC_READ_SEARCH) & 1;
  };
  const auto Main = Effective();
  // The changes are made on a separate thread. The check after join shows that the main thread's
  // effective set was not touched.
  std::thread([&] {
    bool Was = false;
    if (!Privileges().AdjustBackupPrivilege(true, &Was)) GTEST_SKIP() << "capability not permitted";
    EXPECT_EQ(Effective(), 1u);
    EXPECT_TRUE(Privileges().AdjustBackupPrivilege(false, &Was));
    // WasEnabled reports the state before each call: true after the first enable, then false after
    // the disable.
    EXPECT_TRUE(Was);
    EXPECT_EQ(Effective(), 0u);
    EXPECT_TRUE(Privileges().AdjustBackupPrivilege(true, &Was));
    EXPECT_FALSE(Was);
    EXPECT_EQ(Effective(), 1u);
  }).join();
  EXPECT_EQ(Effective(), Main);
}

// --- priorities ---

TEST_F(RunControl, PriorityLevelsSetTheWorkerAndTheProcessClass) {
  // errno is cleared because -1 is a valid nice value from getpriority.
  errno = 0;
  const int MainNice = ::getpriority(PRIO_PROCESS, 0);
  // Without a job only WorkerPriority changes.
  SetEnginePriority(Analyzer, 0);
  EXPECT_EQ(WorkerPriority, -1);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), MainNice);

  // Handshake with the worker: the main thread raises Ask to n, and the worker stores its own nice
  // value in Nice and sets Seen to n. On Linux nice values are per thread, so
  // getpriority(PRIO_PROCESS, 0) in the worker reads the worker's value.
  std::atomic<int> Ask{0}, Seen{0};
  std::atomic<int> Nice{100};
  ASSERT_EQ(StartThread([&](TAnalyzer* Engine) {
              for (int Asked = 1; Asked <= 3; ++Asked) {
                while (Ask < Asked) SleepMs(1);
                errno = 0;
                Nice = ::getpriority(PRIO_PROCESS, 0);
                Seen = Asked;
              }
              EndJobEarly(Engine);
              return 0;
            }),
            0);
  struct TCase {
    int Level;
    int Worker;
    int ClassNice;
    int WorkerNice;
  };
  int Asked = 0;
  // Level 2 gives worker priority 2, process nice -10 and worker nice -20. Level 0 gives -1, 5 and
  // 10, and level 1 gives 0 for all three.
  for (auto [Level, Worker, ClassNice, WorkerNice] :
       std::vector<TCase>{{2, 2, -10, -20}, {0, -1, 5, 10}, {1, 0, 0, 0}}) {
    SCOPED_TRACE(Level);
    SetEnginePriority(Analyzer, Level);
    EXPECT_EQ(WorkerPriority, Worker);
    if (::geteuid() != 0) continue;  // raising a priority needs root
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), ClassNice);
    Ask = ++Asked;
    while (Seen < Asked) SleepMs(1);
    EXPECT_EQ(Nice, WorkerNice);
  }
  // Releases any rounds still waiting, which is all three when the non-root path skipped the
  // handshake. The worker can then end the job, and WaitIdle returns.
  Ask = 3;
  EXPECT_TRUE(WaitIdle());
  ::setpriority(PRIO_PROCESS, 0, MainNice);
}
