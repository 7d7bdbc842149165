/*
 * Test fixture for scheduler tests. It points XDG_CONFIG_HOME at a temporary folder, so timers
 * land under its systemd/user folder, and it installs a recorder in place of systemctl, so calls
 * are logged but never run. SetUp saves both environment variables it changes; TearDown uninstalls
 * the recorder and restores them, unsetting any that was unset before.
 */
#pragma once
// A task store in a temporary folder whose `systemctl --user` calls are recorded, never run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ISystemctl.h"
#include "testutil/TTempDir.h"

class TRecordingSystemctl : public ISystemctl {
 public:
  // Logs the full argument list and empties any requested output. It returns 1 when the first
  // argument is listed in FailOn, otherwise 0.
  int Run(const std::vector<std::string>& Arguments, std::string* Output) override {
    Calls.push_back(Arguments);
    if (Output) Output->clear();
    for (const std::string& Failing : FailOn)
      if (!Arguments.empty() && Arguments[0] == Failing) return 1;
    return 0;
  }
  std::vector<std::vector<std::string>> Calls;
  std::vector<std::string> FailOn;  // first arguments that fail
};

class TScheduleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SaveVariable("XDG_CONFIG_HOME", OldConfig);
    SaveVariable("TWDV_APP_DIR", OldAppDir);
    ::setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    ::unsetenv("TWDV_APP_DIR");
    SetSystemctl(&Runner);
  }
  void TearDown() override {
    SetSystemctl(nullptr);
    RestoreVariable("XDG_CONFIG_HOME", OldConfig);
    RestoreVariable("TWDV_APP_DIR", OldAppDir);
  }
  // This is the folder where timers land once SetUp has set XDG_CONFIG_HOME.
  std::string UnitFolder() const { return Dir.File("config") + "/systemd/user/"; }

  TTempDir Dir;
  TRecordingSystemctl Runner;

 private:
  struct TSaved {
    bool Set = false;
    std::string Value;
  };
  // Set tells an unset variable apart from an empty one, so the restore can unset it again.
  static void SaveVariable(const char* Name, TSaved& Saved) {
    const char* Value = std::getenv(Name);
    Saved.Set = Value != nullptr;
    Saved.Value = Value ? Value : "";
  }
  static void RestoreVariable(const char* Name, const TSaved& Saved) {
    if (Saved.Set)
      ::setenv(Name, Saved.Value.c_str(), 1);
    else
      ::unsetenv(Name);
  }
  TSaved OldConfig, OldAppDir;
};
