/*
 * Reports mains power from sysfs power-supply entries and keeps the computer awake through a
 * logind inhibitor. libsystemd is loaded at run time, so without it only the inhibitor is lost.
 * SetThreadExecutionState maps continuous requests to taking or closing a single inhibitor
 * descriptor, which TLinuxPower holds under its mutex until it is released or the object is
 * destroyed. Power and SetPower hand out a process-wide IPower that a replacement can override.
 */
#include "platform/linux/TWPower.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace {

// Trailing carriage returns, blanks and tabs are trimmed so that "1 \r" compares equal to "1"; a
// missing or empty file gives "".
std::string ReadLine(const std::string& FileName) {
  std::ifstream In(FileName);
  std::string Line;
  if (!In || !std::getline(In, Line)) return {};
  while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ' || Line.back() == '\t')) Line.pop_back();
  return Line;
}

// --- the system bus through libsystemd, bound at run time ---

struct sd_bus;
struct sd_bus_message;
// Declared here because no sd-bus header is included; the layout is passed to the library, so the
// fields must stay in this order.
struct sd_bus_error {
  const char* name;
  const char* message;
  int _need_free;
};

// Holds the dlopen'ed library and six sd-bus functions for the whole process; Ready is true only
// when the library loaded and every symbol resolved.
class TSdBus {
 public:
  static TSdBus& Get() {
    static TSdBus Bus;
    return Bus;
  }
  bool Ready() const { return OpenSystem && CallMethod && MessageRead && MessageUnref && ErrorFree && Unref; }

  // Asks logind for a sleep and idle inhibitor; the descriptor that holds it, or -1.
  int Inhibit() {
    if (!Ready()) return -1;
    sd_bus* Bus = nullptr;
    if (OpenSystem(&Bus) < 0 || !Bus) return -1;
    sd_bus_error Error{nullptr, nullptr, 0};
    sd_bus_message* Reply = nullptr;
    int Fd = -1;
    if (CallMethod(Bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                   "Inhibit", &Error, &Reply, "ssss", "sleep:idle", "TwDaraVudade", "Defragmenting a drive",
                   "block") >= 0) {
      int Held = -1;
      // The reply owns its descriptor: keep a copy of our own.
      if (MessageRead(Reply, "h", &Held) >= 0 && Held >= 0) Fd = ::fcntl(Held, F_DUPFD_CLOEXEC, 3);
    }
    // The reply, error and bus are freed on every path, leaving only the duplicate descriptor.
    if (Reply) MessageUnref(Reply);
    ErrorFree(&Error);
    Unref(Bus);
    return Fd;
  }

 private:
  TSdBus() {
    // RTLD_LOCAL keeps the library's symbols out of the global namespace.
    Library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!Library) return;
    OpenSystem = reinterpret_cast<decltype(OpenSystem)>(::dlsym(Library, "sd_bus_open_system"));
    CallMethod = reinterpret_cast<decltype(CallMethod)>(::dlsym(Library, "sd_bus_call_method"));
    MessageRead = reinterpret_cast<decltype(MessageRead)>(::dlsym(Library, "sd_bus_message_read"));
    MessageUnref = reinterpret_cast<decltype(MessageUnref)>(::dlsym(Library, "sd_bus_message_unref"));
    ErrorFree = reinterpret_cast<decltype(ErrorFree)>(::dlsym(Library, "sd_bus_error_free"));
    Unref = reinterpret_cast<decltype(Unref)>(::dlsym(Library, "sd_bus_flush_close_unref"));
  }
  void* Library = nullptr;
  int (*OpenSystem)(sd_bus**) = nullptr;
  int (*CallMethod)(sd_bus*, const char*, const char*, const char*, const char*, sd_bus_error*,
                    sd_bus_message**, const char*, ...) = nullptr;
  int (*MessageRead)(sd_bus_message*, const char*, ...) = nullptr;
  sd_bus_message* (*MessageUnref)(sd_bus_message*) = nullptr;
  void (*ErrorFree)(sd_bus_error*) = nullptr;
  sd_bus* (*Unref)(sd_bus*) = nullptr;
};

std::atomic<IPower*> Replaced{nullptr};

}  // namespace

// Returns 1 when any adapter is online, 0 when an adapter is offline or a battery is discharging,
// 255 when neither is known, and -1 when Root cannot be opened; e.g. an offline USB adapter next
// to an online mains adapter gives 1.
int ReadMainsState(const std::string& Root) {
  DIR* Dir = ::opendir(Root.c_str());
  if (!Dir) return -1;
  bool AdapterOnline = false, AdapterOffline = false, Discharging = false;
  while (const dirent* Item = ::readdir(Dir)) {
    const std::string Name = Item->d_name;
    if (Name == "." || Name == "..") continue;
    const std::string Folder = Root + "/" + Name + "/";
    const std::string Type = ReadLine(Folder + "type");
    if (Type == "Mains" || Type == "USB") {
      const std::string Online = ReadLine(Folder + "online");
      if (Online == "1")
        AdapterOnline = true;
      else if (Online == "0")
        AdapterOffline = true;
    } else if (Type == "Battery") {
      if (ReadLine(Folder + "status") == "Discharging") Discharging = true;
    }
  }
  ::closedir(Dir);
  if (AdapterOnline) return 1;
  if (AdapterOffline || Discharging) return 0;
  return 255;
}

TLinuxPower::TLinuxPower(std::string Root) : SupplyRoot(std::move(Root)) {
  // An empty root is taken from TWDV_POWER_SUPPLY_ROOT when that is set, else the standard sysfs
  // folder.
  if (SupplyRoot.empty()) {
    const char* Given = std::getenv("TWDV_POWER_SUPPLY_ROOT");
    SupplyRoot = Given && *Given ? Given : "/sys/class/power_supply";
  }
}

TLinuxPower::~TLinuxPower() {
  if (InhibitFd >= 0) ::close(InhibitFd);
}

bool TLinuxPower::GetSystemPowerStatus(SYSTEM_POWER_STATUS& Out) {
  const int Mains = ReadMainsState(SupplyRoot);
  if (Mains < 0) return false;
  Out = SYSTEM_POWER_STATUS{};
  Out.ACLineStatus = static_cast<std::uint8_t>(Mains);
  Out.BatteryFlag = 128;  // no battery information
  // Percentage and times carry their unknown values, 255 and 0xFFFFFFFF.
  Out.BatteryLifePercent = 255;
  Out.BatteryLifeTime = Out.BatteryFullLifeTime = 0xFFFFFFFFu;
  return true;
}

std::uint32_t TLinuxPower::SetThreadExecutionState(std::uint32_t Flags) {
  std::lock_guard<std::mutex> Guard(Lock);
  // Before any continuous request, ES_CONTINUOUS stands for the state with nothing held.
  const std::uint32_t Previous = State ? State : ES_CONTINUOUS;
  // Only a continuous request for the system or the display keeps the computer awake, e.g.
  // ES_CONTINUOUS | ES_SYSTEM_REQUIRED; ES_CONTINUOUS alone falls to the release branch below.
  const bool KeepAwake = (Flags & ES_CONTINUOUS) && (Flags & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED));
  if (KeepAwake) {
    // An inhibitor already held is reused, so repeated requests keep one descriptor.
    if (InhibitFd < 0) InhibitFd = TSdBus::Get().Inhibit();
    // Returning 0 signals failure and leaves State unchanged.
    if (InhibitFd < 0) return 0;  // no logind: nothing keeps the computer awake
    State = Flags;
    return Previous;
  }
  if (Flags & ES_CONTINUOUS) {
    // Closing the descriptor ends logind's block on sleep and idle.
    if (InhibitFd >= 0) ::close(InhibitFd);
    InhibitFd = -1;
    State = ES_CONTINUOUS;
    return Previous;
  }
  // A one-off requirement (no ES_CONTINUOUS) only resets idle timers: nothing to hold.
  return Previous;
}

bool TLinuxPower::Inhibiting() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return InhibitFd >= 0;
}

// SetPower(nullptr) restores the built-in object; a replacement is not owned.
IPower& Power() {
  static TLinuxPower System;
  IPower* Other = Replaced.load();
  return Other ? *Other : System;
}

void SetPower(IPower* Replacement) {
  Replaced.store(Replacement);
}
