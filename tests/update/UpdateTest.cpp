// The update check against an HTTP server of the test on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>

#include "testutil/TTempDir.h"
#include "update/TWunit_AutoUpdate.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Answers one request on a loopback port with a fixed status and body, after a delay.
class TLoopbackServer {
 public:
  // Binds to port 0 of the loopback address so the system picks a free port, which getsockname
  // then reports. The worker thread starts only after Port is known, and it serves a single
  // connection for the server's whole life.
  TLoopbackServer(int Status, std::string Body, std::chrono::milliseconds Delay = 0ms)
      : AnswerStatus(Status), AnswerBody(std::move(Body)), AnswerDelay(Delay) {
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Value-initialised, so sin_port is 0 and the bind asks for any free port.
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    // Any failing step throws, so a constructed server always has a bound, listening socket; the
    // backlog is 4.
    if (Listener < 0 || ::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 ||
        ::listen(Listener, 4) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
      throw std::runtime_error("no loopback socket");
    Port = ntohs(Address.sin_port);
    Worker = std::thread([this] { Serve(); });
  }
  // Setting Stopping first makes Serve leave its 50 ms poll loop or its 10 ms delay loop and skip
  // the answer. The listener is closed only after the join, because Serve polls it.
  ~TLoopbackServer() {
    Stopping = true;
    if (Worker.joinable()) Worker.join();
    ::close(Listener);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(Port); }
  // The request as received: head and body.
  std::string Request() {
    // Returns a copy taken under the lock; it is empty until Serve has stored the request.
    std::lock_guard<std::mutex> Guard(Lock);
    return Received;
  }
  // Atomic, so the test thread can read it while Serve runs; it becomes true once a connection is
  // accepted, whether or not a request follows.
  bool Connected() const { return Accepted; }
  // Waits until a whole request has arrived.
  bool WaitForRequest(std::chrono::milliseconds Limit) {
    std::unique_lock<std::mutex> Guard(Lock);
    // The predicate guards against spurious wakeups; the call returns false if Limit passes first.
    return Arrived.wait_for(Guard, Limit, [this] { return HaveRequest; });
  }

 private:
  void Serve() {
    int Client = -1;
    // Polls in 50 ms steps so Stopping is checked between them; only the first accepted client is
    // ever served.
    while (!Stopping && Client < 0) {
      pollfd Wait{Listener, POLLIN, 0};
      if (::poll(&Wait, 1, 50) > 0) Client = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // Stopped before anyone connected: no request is recorded, and WaitForRequest times out.
    if (Client < 0) return;
    Accepted = true;
    std::string Data;
    char Buffer[4096];
    // Reads until the head and a body of the declared length are in. Example: with the blank line
    // at index 120 and "Content-Length: 10", the loop ends once Data holds 134 bytes; without that
    // header the body is taken as empty.
    while (!Stopping) {
      const std::size_t Head = Data.find("\r\n\r\n");
      if (Head != std::string::npos) {
        const std::size_t At = Data.find("Content-Length: ");
        const std::size_t Length =
            At == std::string::npos ? 0 : std::strtoul(Data.c_str() + At + 16, nullptr, 10);
        if (Data.size() >= Head + 4 + Length) break;
      }
      pollfd Wait{Client, POLLIN, 0};
      if (::poll(&Wait, 1, 50) <= 0) continue;
      const ssize_t Got = ::read(Client, Buffer, sizeof(Buffer));
      // The peer closed or the read failed: whatever has arrived is recorded as the request.
      if (Got <= 0) break;
      Data.append(Buffer, static_cast<std::size_t>(Got));
    }
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Received = Data;
      HaveRequest = true;
    }
    // Notified after the lock is released, so the woken waiter can take it at once.
    Arrived.notify_all();
    // The delay counts from the moment the request was recorded. It is waited out in 10 ms steps
    // so that a stopping destructor is not held up.
    const auto AnswerAt = TClock::now() + AnswerDelay;
    while (!Stopping && TClock::now() < AnswerAt) std::this_thread::sleep_for(10ms);
    const std::string Answer = "HTTP/1.1 " + std::to_string(AnswerStatus) +
                               " Status\r\nContent-Length: " + std::to_string(AnswerBody.size()) +
                               "\r\nConnection: close\r\n\r\n" + AnswerBody;
    // A server being destroyed sends nothing; MSG_NOSIGNAL keeps a send to a closed peer from
    // raising SIGPIPE.
    if (!Stopping) {
      const ssize_t Sent = ::send(Client, Answer.data(), Answer.size(), MSG_NOSIGNAL);
      (void)Sent;
    }
    ::close(Client);
  }

  int AnswerStatus;
  std::string AnswerBody;
  std::chrono::milliseconds AnswerDelay;
  int Listener = -1;
  int Port = 0;
  // Set by the worker or the destructor and read across threads, hence atomic; HaveRequest and
  // Received are guarded by Lock instead.
  std::atomic<bool> Stopping{false}, Accepted{false};
  std::mutex Lock;
  std::condition_variable Arrived;
  bool HaveRequest = false;
  std::string Received;
  std::thread Worker;
};

// The main window's side: the messages in the order they came.
class TNotifyLog : public IUpdateNotify {
 public:
  void UpdateAvailable() override { Add("available"); }
  void UpdateFinished() override { Add("finished"); }
  // Returns the messages so far even when Limit passes without a "finished", so a timeout shows up
  // as a mismatch in the comparison rather than a hang.
  std::vector<std::string> WaitForFinish(std::chrono::milliseconds Limit) {
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait_for(Guard, Limit, [this] { return !Messages.empty() && Messages.back() == "finished"; });
    return Messages;
  }

 private:
  void Add(const char* Message) {
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Messages.push_back(Message);
    }
    // Notified outside the lock so the waiter in WaitForFinish does not wake only to block on it.
    Changed.notify_all();
  }
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Messages;
};

// The expected log when no update is offered: the end message alone.
const std::vector<std::string> OnlyFinished = {"finished"};

// A proxy of the machine must not see the test's requests.
class TNoProxy : public ::testing::Environment {
 public:
  void SetUp() override {
    // Clears the proxy variables in both spellings and sets no_proxy to "*", so every host,
    // loopback included, is reached directly.
    for (const char* Name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(Name);
    ::setenv("no_proxy", "*", 1);
  }
};
// Registered during static initialisation; gtest takes ownership of the environment, and the
// variable exists only to make the call happen.
const auto* const NoProxy = ::testing::AddGlobalTestEnvironment(new TNoProxy);

TEST(UpdateTest, AnswersOfTheSite) {
  struct TCase {
    int Status;
    const char* Body;
    std::vector<std::string> Messages;
  };
  // Only the exact body "newversion" with status 200 offers an update; a trailing newline, other
  // letter case, a leading space, an empty body or a non-200 status must not.
  const std::vector<TCase> Cases = {
      {200, "newversion", {"available", "finished"}},
      {200, "newversion\n", OnlyFinished},
      {200, "NewVersion", OnlyFinished},
      {200, " newversion", OnlyFinished},
      {200, "", OnlyFinished},
      {404, "newversion", OnlyFinished},
      {500, "newversion", OnlyFinished},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Status) + " [" + C.Body + "]");
    TLoopbackServer Server(C.Status, C.Body);
    TNotifyLog Log;
    // The host is given with surrounding spaces, which the test expects to be ignored. Checker is
    // declared after Server, so it is destroyed first in each pass.
    THTTPUpdate Checker(Log, "  " + Server.Host() + " ");
    EXPECT_EQ(Log.WaitForFinish(10s), C.Messages);
    const std::string Request = Server.Request();
    // rfind from position 0 can only match at the start, so this checks that the request line
    // opens the request.
    EXPECT_EQ(Request.rfind("POST /version/ HTTP/1.1\r\n", 0), 0u) << Request;
    EXPECT_NE(Request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_EQ(Request.substr(Request.find("\r\n\r\n") + 4), "using=1.16");
    // The reply is kept only for status 200; for error statuses it stays empty.
    EXPECT_EQ(Checker.Reply(), C.Status == 200 ? C.Body : "");
  }
}

TEST(UpdateTest, SlowAnswerIsNoAnswer) {
  // The answer comes 6 s late, later than the checker is expected to wait.
  TLoopbackServer Server(200, "newversion", 6s);
  TNotifyLog Log;
  const auto Start = TClock::now();
  THTTPUpdate Checker(Log, Server.Host());
  EXPECT_EQ(Log.WaitForFinish(20s), OnlyFinished);
  // Abandoned at the abort interval, before the answer came.
  EXPECT_LT(TClock::now() - Start, 6s);
  // 100 ms of slack below the abort interval allows for timer granularity.
  EXPECT_GE(TClock::now() - Start, THTTPUpdate::AbortInterval - 100ms);
  EXPECT_EQ(Checker.Reply(), "");
}

TEST(UpdateTest, StopDuringTheRequestEndsAtOnce) {
  TLoopbackServer Server(200, "newversion", 4s);
  TNotifyLog Log;
  THTTPUpdate Checker(Log, Server.Host());
  // Makes sure the request is in flight, so Terminate interrupts a pending request rather than a
  // connect.
  ASSERT_TRUE(Server.WaitForRequest(10s));
  const auto Stop = TClock::now();
  Checker.Terminate();
  EXPECT_EQ(Log.WaitForFinish(10s), OnlyFinished);
  // Without waiting for the abort interval, let alone the answer.
  EXPECT_LT(TClock::now() - Stop, 2s);
}

TEST(UpdateTest, NoHostNoRequest) {
  TLoopbackServer Server(200, "newversion");
  TNotifyLog Log;
  {
    // A host of only spaces counts as none: the checker finishes without connecting.
    THTTPUpdate Checker(Log, "   ");
    EXPECT_EQ(Log.WaitForFinish(10s), OnlyFinished);
  }
  // Gives the server's accept loop, which polls every 50 ms, time to register a late connection
  // before Connected is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(Server.Connected());
}

TEST(UpdateTest, RefusedConnectionIsSilent) {
  int Port = 0;
  {
    TLoopbackServer Closed(200, "newversion");
    // The server is destroyed at the end of this block, so its port has no listener when the
    // checker connects.
    Port = std::stoi(Closed.Host().substr(Closed.Host().rfind(':') + 1));
  }
  TNotifyLog Log;
  THTTPUpdate Checker(Log, "127.0.0.1:" + std::to_string(Port));
  EXPECT_EQ(Log.WaitForFinish(10s), OnlyFinished);
}

TEST(UpdateTest, HostComesFromTheSettings) {
  TTempDir Dir;
  const char* Old = std::getenv("TWDV_APP_DIR");
  // Copied before setenv, because setenv may invalidate the pointer that getenv returned.
  const std::string Saved = Old ? Old : "";
  ::setenv("TWDV_APP_DIR", Dir.Path().c_str(), 1);
  // UpdateHost is expected to read the UpdateHost key of the General section of config.ini in the
  // folder named by TWDV_APP_DIR.
  Dir.Write("config.ini", "[General]\nUpdateHost=updates.example:8080\n");
  EXPECT_EQ(UpdateHost(), "updates.example:8080");
  // Restores the variable as it was, or removes it, so later tests see the original environment.
  if (Old)
    ::setenv("TWDV_APP_DIR", Saved.c_str(), 1);
  else
    ::unsetenv("TWDV_APP_DIR");
}

}  // namespace
