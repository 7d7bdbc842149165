/*
 * Starts programs with posix_spawnp, passing the argument list unchanged together with the current
 * environment. RunProgram sends the child's standard output either into a close-on-exec pipe that
 * it drains into a string or to /dev/null, then waits for the exit status. StartProgram gives the
 * child /dev/null as input and leaves the wait to a detached thread. TPipe and TSpawnActions
 * release their handles when they leave scope, so each early return frees them.
 */
#include "platform/linux/TWSpawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace {

class TPipe {
 public:
  TPipe() {
    // O_CLOEXEC keeps the raw pipe ends out of the child; the dup2 action still gives it a usable
    // copy on standard output.
    if (::pipe2(Ends, O_CLOEXEC) != 0) Ends[0] = Ends[1] = -1;
  }
  ~TPipe() {
    CloseRead();
    CloseWrite();
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  bool Valid() const { return Ends[0] >= 0; }
  int Read() const { return Ends[0]; }
  int Write() const { return Ends[1]; }
  void CloseRead() { Close(Ends[0]); }
  void CloseWrite() { Close(Ends[1]); }

 private:
  static void Close(int& Fd) {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
  int Ends[2];
};

class TSpawnActions {
 public:
  TSpawnActions() { Ready = ::posix_spawn_file_actions_init(&Actions) == 0; }
  ~TSpawnActions() {
    if (Ready) ::posix_spawn_file_actions_destroy(&Actions);
  }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return Ready ? &Actions : nullptr; }

 private:
  posix_spawn_file_actions_t Actions;
  bool Ready = false;
};

pid_t Spawn(const std::vector<std::string>& Arguments, posix_spawn_file_actions_t* Actions) {
  if (Arguments.empty()) return -1;
  std::vector<char*> Argv;
  // posix_spawnp wants non-const pointers; the strings live in Arguments for the whole call, and
  // Argv[0] is also the name looked up in PATH.
  for (const std::string& Argument : Arguments) Argv.push_back(const_cast<char*>(Argument.c_str()));
  Argv.push_back(nullptr);
  pid_t Child = -1;
  if (::posix_spawnp(&Child, Argv[0], Actions, nullptr, Argv.data(), environ) != 0) return -1;
  return Child;
}

int WaitFor(pid_t Child) {
  int Status = 0;
  // A wait broken by a signal is retried; any other error gives -1.
  while (::waitpid(Child, &Status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

}  // namespace

int RunProgram(const std::vector<std::string>& Arguments, std::string* Output) {
  TPipe Pipe;
  TSpawnActions Actions;
  if (!Pipe.Valid() || !Actions.Get()) return -1;
  if (Output) {
    ::posix_spawn_file_actions_adddup2(Actions.Get(), Pipe.Write(), STDOUT_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(Actions.Get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  const pid_t Child = Spawn(Arguments, Actions.Get());
  // The parent's write end must be closed before reading, or read would never see end of file
  // after the child exits.
  Pipe.CloseWrite();
  if (Child < 0) return -1;
  if (Output) {
    Output->clear();
    char Buffer[4096];
    for (;;) {
      const ssize_t Got = ::read(Pipe.Read(), Buffer, sizeof(Buffer));
      if (Got > 0) {
        Output->append(Buffer, static_cast<std::size_t>(Got));
      } else if (Got == 0 || errno != EINTR) {
        break;
      }
    }
  }
  return WaitFor(Child);
}

bool StartProgram(const std::vector<std::string>& Arguments) {
  TSpawnActions Actions;
  if (!Actions.Get()) return false;
  ::posix_spawn_file_actions_addopen(Actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const pid_t Child = Spawn(Arguments, Actions.Get());
  if (Child < 0) return false;
  // The detached thread reaps the child so it leaves no zombie, while the caller returns at once.
  std::thread([Child] { WaitFor(Child); }).detach();
  return true;
}
