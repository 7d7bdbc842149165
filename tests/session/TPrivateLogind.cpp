/*
 * Starts a private dbus-daemon on a socket in its own temporary folder, then starts
 * python3-dbusmock's logind template, which takes that bus as its system bus. Next it opens an
 * sd-bus client on the bus and waits until org.freedesktop.login1 has an owner. Any failure on the
 * way leaves a reason in Why, which tests read through Failure() to skip. AddSession, Calls and
 * Inhibit all use that one connection: the first two go through the mock's control interface, and
 * Inhibit goes through the logind manager interface. The destructor closes the connection first,
 * then ends the mock, then the daemon.
 */
#include "session/TPrivateLogind.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace {

// Spawns a program with the Extra entries placed in front of a copy of the inherited environment,
// and with stdout and stderr going to /dev/null. posix_spawn does not search PATH, so Arguments[0]
// must be a full path. The char pointers point into Arguments and Environment, which outlive the
// spawn call. Returns the child's pid, or -1 when the spawn fails.
pid_t Start(const std::vector<std::string>& Arguments, const std::vector<std::string>& Extra) {
  std::vector<std::string> Environment = Extra;
  for (char** Entry = environ; *Entry; ++Entry) Environment.push_back(*Entry);
  std::vector<char*> Argv, Envp;
  for (const auto& A : Arguments) Argv.push_back(const_cast<char*>(A.c_str()));
  for (const auto& E : Environment) Envp.push_back(const_cast<char*>(E.c_str()));
  Argv.push_back(nullptr);
  Envp.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t Child = -1;
  const int Result = posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  return Result == 0 ? Child : -1;
}

// Non-positive pids are ignored. SIGTERM is followed by waitpid, so the child is also reaped.
void Stop(pid_t Child) {
  if (Child <= 0) return;
  ::kill(Child, SIGTERM);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
}

}  // namespace

TPrivateLogind::TPrivateLogind() {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
    Why = "dbus-daemon is not installed";
    return;
  }
  // The shell's exit status tells whether the Python module can be imported.
  if (::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") != 0) {
    Why = "python3-dbusmock is not installed";
    return;
  }
  const std::string Socket = Dir.File("bus");
  BusAddress = "unix:path=" + Socket;
  // --nofork keeps the daemon in the spawned process itself, so Stop ends the right pid.
  Daemon =
      Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + BusAddress}, {});
  using namespace std::chrono_literals;
  // Waits up to 100 × 50 ms, about 5 s, for the socket to appear before the mock tries to connect.
  for (int Try = 0; Try < 100 && ::access(Socket.c_str(), F_OK) != 0; ++Try)
    std::this_thread::sleep_for(50ms);
  // The mock's "system bus" is the private one.
  Mock = Start({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
               {"DBUS_SYSTEM_BUS_ADDRESS=" + BusAddress});
  // The chain stops at the first failure. set_bus_client makes the connection register on the bus
  // like any other client.
  if (Daemon < 0 || Mock < 0 || sd_bus_new(&Bus) < 0 || sd_bus_set_address(Bus, BusAddress.c_str()) < 0 ||
      sd_bus_set_bus_client(Bus, 1) < 0 || sd_bus_start(Bus) < 0) {
    Why = "the private bus did not start";
    return;
  }
  // Polls up to 200 × 50 ms, about 10 s, for the mock to claim its name. Has stays 0 when a call
  // fails. A success returns with Why still empty.
  for (int Try = 0; Try < 200; ++Try) {
    sd_bus_error Error = SD_BUS_ERROR_NULL;
    sd_bus_message* Reply = nullptr;
    int Has = 0;
    if (sd_bus_call_method(Bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &Error, &Reply, "s", "org.freedesktop.login1") >= 0)
      sd_bus_message_read(Reply, "b", &Has);
    sd_bus_message_unref(Reply);
    sd_bus_error_free(&Error);
    if (Has) return;
    std::this_thread::sleep_for(50ms);
  }
  Why = "the mock logind did not come up";
}

// The client connection is flushed and closed before the processes it talks to are ended.
TPrivateLogind::~TPrivateLogind() {
  if (Bus) sd_bus_flush_close_unref(Bus);
  Stop(Mock);
  Stop(Daemon);
}

// Asks the mock to add a session with the given id on seat0, for uid 1000 and user "someone", with
// true as the last argument. Returns the object path from the reply, or an empty string when the
// call or the read fails.
std::string TPrivateLogind::AddSession(const std::string& Id) {
  sd_bus_error Error = SD_BUS_ERROR_NULL;
  sd_bus_message* Reply = nullptr;
  std::string Path;
  if (sd_bus_call_method(Bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.DBus.Mock", "AddSession", &Error, &Reply, "ssusb", Id.c_str(),
                         "seat0", 1000u, "someone", 1) >= 0) {
    const char* Text = nullptr;
    if (sd_bus_message_read(Reply, "s", &Text) >= 0 && Text) Path = Text;
  }
  sd_bus_message_unref(Reply);
  sd_bus_error_free(&Error);
  return Path;
}

// GetCalls replies with an array of (timestamp, method, arguments) records. Only each method name
// is kept, and the arguments are skipped. Any failure before the array gives an empty list.
std::vector<std::string> TPrivateLogind::Calls(const std::string& Path) {
  std::vector<std::string> Methods;
  sd_bus_error Error = SD_BUS_ERROR_NULL;
  sd_bus_message* Reply = nullptr;
  if (sd_bus_call_method(Bus, "org.freedesktop.login1", Path.c_str(), "org.freedesktop.DBus.Mock", "GetCalls",
                         &Error, &Reply, "") >= 0 &&
      sd_bus_message_enter_container(Reply, 'a', "(tsav)") >= 0) {
    while (sd_bus_message_enter_container(Reply, 'r', "tsav") > 0) {
      std::uint64_t When = 0;
      const char* Method = nullptr;
      sd_bus_message_read(Reply, "ts", &When, &Method);
      Methods.push_back(Method ? Method : "");
      sd_bus_message_skip(Reply, "av");
      sd_bus_message_exit_container(Reply);
    }
  }
  sd_bus_message_unref(Reply);
  sd_bus_error_free(&Error);
  return Methods;
}

int TPrivateLogind::Inhibit(const std::string& What, const std::string& Mode) {
  sd_bus_error Error = SD_BUS_ERROR_NULL;
  sd_bus_message* Reply = nullptr;
  int Fd = -1;
  if (sd_bus_call_method(Bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "Inhibit", &Error, &Reply, "ssss", What.c_str(),
                         "test", "a test holds it", Mode.c_str()) >= 0) {
    int Held = -1;
    // The descriptor read from the reply belongs to the message, so it is duplicated before the
    // reply is released. F_DUPFD_CLOEXEC picks the lowest free number from 3 up.
    if (sd_bus_message_read(Reply, "h", &Held) >= 0 && Held >= 0) Fd = ::fcntl(Held, F_DUPFD_CLOEXEC, 3);
  }
  sd_bus_message_unref(Reply);
  sd_bus_error_free(&Error);
  return Fd;
}
