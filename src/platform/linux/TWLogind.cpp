/*
 * Carries out log-off, power-off and reboot requests through logind's D-Bus API using sd-bus.
 * ExitWindowsEx opens a fresh bus connection for each call and, unless forced, first checks for
 * shutdown block inhibitors. It then calls Terminate on the session object, or PowerOff or Reboot
 * on the manager. Session and SetSession hand out a process-wide ISession that a replacement
 * pointer can override.
 */
#include "platform/linux/TWLogind.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr const char* Service = "org.freedesktop.login1";
constexpr const char* ManagerPath = "/org/freedesktop/login1";
constexpr const char* ManagerInterface = "org.freedesktop.login1.Manager";

struct TBusDeleter {
  // flush_close_unref sends pending messages before it closes and frees the connection.
  void operator()(sd_bus* Bus) const { sd_bus_flush_close_unref(Bus); }
};
struct TMessageDeleter {
  void operator()(sd_bus_message* Message) const { sd_bus_message_unref(Message); }
};
using TBus = std::unique_ptr<sd_bus, TBusDeleter>;
using TMessage = std::unique_ptr<sd_bus_message, TMessageDeleter>;

// Owns an sd_bus_error so that whatever a failed call stored in it is freed at scope exit; copying
// is deleted because two copies would free it twice.
class TBusError {
 public:
  TBusError() = default;
  ~TBusError() { sd_bus_error_free(&Error); }
  TBusError(const TBusError&) = delete;
  TBusError& operator=(const TBusError&) = delete;
  sd_bus_error* Get() { return &Error; }

 private:
  sd_bus_error Error = SD_BUS_ERROR_NULL;
};

// An empty address means the system bus; otherwise a client connection to the given address. Any
// failing step returns null, and Owned frees the partly set-up bus.
TBus OpenBus(const std::string& Address) {
  sd_bus* Bus = nullptr;
  if (Address.empty()) {
    if (sd_bus_open_system(&Bus) < 0) return nullptr;
    return TBus(Bus);
  }
  if (sd_bus_new(&Bus) < 0) return nullptr;
  TBus Owned(Bus);
  if (sd_bus_set_address(Bus, Address.c_str()) < 0 || sd_bus_set_bus_client(Bus, 1) < 0 ||
      sd_bus_start(Bus) < 0)
    return nullptr;
  return Owned;
}

// Whether a program holds a block inhibitor on shutdown.
bool ShutdownBlocked(sd_bus* Bus) {
  TBusError Error;
  sd_bus_message* Raw = nullptr;
  if (sd_bus_call_method(Bus, Service, ManagerPath, ManagerInterface, "ListInhibitors", Error.Get(), &Raw,
                         "") < 0)
    return false;
  TMessage Reply(Raw);
  // The reply is an array of (what, who, why, mode, uid, pid); a failed call or an unexpected
  // reply counts as not blocked.
  if (sd_bus_message_enter_container(Reply.get(), 'a', "(ssssuu)") < 0) return false;
  const char *What = nullptr, *Who = nullptr, *Why = nullptr, *Mode = nullptr;
  std::uint32_t Uid = 0, Pid = 0;
  while (sd_bus_message_read(Reply.get(), "(ssssuu)", &What, &Who, &Why, &Mode, &Uid, &Pid) > 0) {
    if (std::strcmp(Mode, "block") != 0) continue;
    // What is a colon-separated list.
    const std::string Kinds = std::string(":") + What + ":";
    if (Kinds.find(":shutdown:") != std::string::npos) return true;
  }
  return false;
}

// The object path of this process's session; empty when logind names none.
std::string OwnSession(sd_bus* Bus) {
  TBusError Error;
  sd_bus_message* Raw = nullptr;
  const char* Id = std::getenv("XDG_SESSION_ID");
  // Looks the session up by XDG_SESSION_ID when it is set, and by this process's id otherwise.
  const int Result = Id && *Id
                         ? sd_bus_call_method(Bus, Service, ManagerPath, ManagerInterface, "GetSession",
                                              Error.Get(), &Raw, "s", Id)
                         : sd_bus_call_method(Bus, Service, ManagerPath, ManagerInterface, "GetSessionByPID",
                                              Error.Get(), &Raw, "u", static_cast<std::uint32_t>(::getpid()));
  if (Result < 0) return {};
  TMessage Reply(Raw);
  const char* Path = nullptr;
  if (sd_bus_message_read(Reply.get(), "o", &Path) < 0 || !Path) return {};
  // Path points into Reply, so it is copied into the returned string before Reply is released.
  return Path;
}

// Null means Session returns the built-in logind session.
std::atomic<ISession*> Replaced{nullptr};

}  // namespace

TLogindSession::TLogindSession(std::string BusAddress) : Address(std::move(BusAddress)) {}

bool TLogindSession::ExitWindowsEx(std::uint32_t Flags, std::uint32_t) {
  const TBus Bus = OpenBus(Address);
  if (!Bus) return false;
  const bool Force = (Flags & EWX_FORCE) != 0;
  // EWX_FORCEIFHUNG is stripped as well, so it neither makes the call forced nor changes the
  // action.
  const std::uint32_t Action = Flags & ~(EWX_FORCE | EWX_FORCEIFHUNG);
  if (!Force && ShutdownBlocked(Bus.get())) return false;
  TBusError Error;
  if (Action == EWX_LOGOFF) {
    const std::string Session = OwnSession(Bus.get());
    return !Session.empty() &&
           sd_bus_call_method(Bus.get(), Service, Session.c_str(), "org.freedesktop.login1.Session",
                              "Terminate", Error.Get(), nullptr, "") >= 0;
  }
  // EWX_POWEROFF and EWX_SHUTDOWN both power off; any other action returns false without calling
  // logind.
  const char* Method = Action == EWX_POWEROFF || Action == EWX_SHUTDOWN ? "PowerOff"
                       : Action == EWX_REBOOT                           ? "Reboot"
                                                                        : nullptr;
  if (!Method) return false;
  // Not interactive: nobody is asked for a password on the way.
  return sd_bus_call_method(Bus.get(), Service, ManagerPath, ManagerInterface, Method, Error.Get(), nullptr,
                            "b", 0) >= 0;
}

// The pointer is read on every call, so SetSession takes effect at once, and SetSession(nullptr)
// restores the built-in session; a replacement is not owned and must outlive its use.
ISession& Session() {
  static TLogindSession System;
  ISession* Other = Replaced.load();
  return Other ? *Other : System;
}

void SetSession(ISession* Replacement) {
  Replaced.store(Replacement);
}
