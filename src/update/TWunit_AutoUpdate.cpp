#include "update/TWunit_AutoUpdate.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "settings/TWunit_Options.h"
#include "system/TWunit_Version.h"

#ifndef TWDV_UPDATE_HOST
// Empty unless the build defines it, and an empty host makes Execute send nothing.
#define TWDV_UPDATE_HOST ""
#endif

namespace {

// A reply larger than this is no "newversion": stop reading.
constexpr std::size_t MaxReply = 4096;

struct TEasyDeleter {
  void operator()(CURL* Handle) const { curl_easy_cleanup(Handle); }
};
struct TMultiDeleter {
  void operator()(CURLM* Handle) const { curl_multi_cleanup(Handle); }
};
using TEasy = std::unique_ptr<CURL, TEasyDeleter>;
using TMulti = std::unique_ptr<CURLM, TMultiDeleter>;

std::size_t CollectBody(char* Data, std::size_t Size, std::size_t Count, void* Target) {
  auto& Body = *static_cast<std::string*>(Target);
  const std::size_t Bytes = Size * Count;
  // Execute's info loop then finds no CURLE_OK message, so an oversized reply is stored as empty.
  if (Body.size() + Bytes > MaxReply) return 0;  // ends the transfer with an error
  Body.append(Data, Bytes);
  return Bytes;
}

std::string Trimmed(const std::string& Text) {
  const auto Blank = [](char C) { return C == ' ' || C == '\t'; };
  const auto First = std::find_if_not(Text.begin(), Text.end(), Blank);
  // base() of the reverse iterator points just past the last non-blank character. For "  a b \t",
  // First is at 'a' and Last is just past 'b'. All-blank text puts First at the end and Last at
  // the start, which gives the empty string.
  const auto Last = std::find_if_not(Text.rbegin(), Text.rend(), Blank).base();
  return First < Last ? std::string(First, Last) : std::string();
}

}  // namespace

std::string UpdateHost() {
  TINIOptions Options;
  return Options.IniFile().ReadString("General", "UpdateHost", TWDV_UPDATE_HOST);
}

THTTPUpdate::THTTPUpdate(IUpdateNotify& Notify, std::string Host)
    : NotifyWindow(Notify),
      SiteHost(std::move(Host)),
      AbortAt(std::chrono::steady_clock::now() + AbortInterval) {
  // The library's global set-up is not safe on several threads at once: do it here, once.
  static const CURLcode Ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)Ready;
  // Assigned in the body, after every member is initialized, because Execute reads SiteHost,
  // AbortAt and Terminated at once.
  Worker = std::thread([this] { Execute(); });
}

THTTPUpdate::~THTTPUpdate() {
  // Terminate comes before the join, so a poll under way is woken and the thread ends without
  // waiting for its timeout.
  Terminate();
  if (Worker.joinable()) Worker.join();
}

void THTTPUpdate::Terminate() {
  // Set before Lock is taken. If Request is not yet published, the loop's Terminated check stops
  // the worker before the first perform.
  Terminated = true;
  std::lock_guard<std::mutex> Guard(Lock);
  if (Request) curl_multi_wakeup(static_cast<CURLM*>(Request));
}

std::string THTTPUpdate::Reply() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return ReplyText;
}

void THTTPUpdate::Execute() {
  const std::string Host = Trimmed(SiteHost);
  // With no host or an early stop nothing is fetched: Reply() stays empty, so only UpdateFinished
  // is called.
  if (!Terminated && !Host.empty()) {
    std::string Body;
    TEasy Easy(curl_easy_init());
    TMulti Multi(curl_multi_init());
    if (Easy && Multi) {
      const std::string Data = "using=" + FileVersionText();
      const std::string Address = "http://" + Host + "/version/";
      curl_easy_setopt(Easy.get(), CURLOPT_URL, Address.c_str());
      // Restricts the transfer to plain http.
      curl_easy_setopt(Easy.get(), CURLOPT_PROTOCOLS_STR, "http");
      // COPYPOSTFIELDS keeps its own copy, so Data may go out of scope; it also makes the request
      // a POST.
      curl_easy_setopt(Easy.get(), CURLOPT_COPYPOSTFIELDS, Data.c_str());
      // Keeps curl from using signals, since it runs off the main thread.
      curl_easy_setopt(Easy.get(), CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(Easy.get(), CURLOPT_WRITEFUNCTION, CollectBody);
      curl_easy_setopt(Easy.get(), CURLOPT_WRITEDATA, &Body);
      curl_multi_add_handle(Multi.get(), Easy.get());
      {
        std::lock_guard<std::mutex> Guard(Lock);
        // Published under Lock so that Terminate can wake this poll.
        Request = Multi.get();
      }
      int Running = 1;
      while (!Terminated && Running) {
        if (curl_multi_perform(Multi.get(), &Running) != CURLM_OK) break;
        if (!Running) break;
        // Left is AbortAt minus now: with 1200 ms left the loop polls 1000 ms, then 200 ms, then
        // stops.
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(AbortAt - std::chrono::steady_clock::now());
        if (Left.count() <= 0) break;  // the abort timer's tick
        // The poll waits at most 1000 ms, and Terminate's wakeup ends it early.
        curl_multi_poll(Multi.get(), nullptr, 0, static_cast<int>(std::min<long long>(Left.count(), 1000)),
                        nullptr);
      }
      // The request's end: a reply only for a finished request with status 200.
      bool Succeeded = false;
      int Queued = 0;
      while (CURLMsg* Message = curl_multi_info_read(Multi.get(), &Queued)) {
        // Skips failed transfers, including the write error from an oversized reply.
        if (Message->msg != CURLMSG_DONE || Message->data.result != CURLE_OK) continue;
        long Status = 0;
        curl_easy_getinfo(Message->easy_handle, CURLINFO_RESPONSE_CODE, &Status);
        Succeeded = Status == 200;
      }
      {
        std::lock_guard<std::mutex> Guard(Lock);
        // Cleared under Lock before the handles are freed, so Terminate never wakes a multi handle
        // that has been cleaned up.
        Request = nullptr;
        // After a stop, ReplyText stays empty.
        if (!Terminated) ReplyText = Succeeded ? Body : std::string();
      }
      curl_multi_remove_handle(Multi.get(), Easy.get());
    }
  }
  // UpdateAvailable runs with Lock released, so a Terminate called from its handler does not
  // block.
  if (!Terminated && Reply() == "newversion") NotifyWindow.UpdateAvailable();
  NotifyWindow.UpdateFinished();
}
