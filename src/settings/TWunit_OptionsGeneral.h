#pragma once
// Section [General] of config.ini.

#include "settings/TWunit_Options.h"

class TOptionsGeneral : public TINIOptions {
 public:
  using TINIOptions::TINIOptions;

  // Check for a newer version at start (default true).
  bool GetAutoUpdate() const;
  void SetAutoUpdate(bool Value);
  // The "Defrag with" entry of the My Computer menu (default false).
  bool GetMyComputer() const;
  void SetMyComputer(bool Value);
  // Run the program when the session starts (default false).
  bool GetStartup() const;
  void SetStartup(bool Value);
  // Show the tray icon (default true).
  bool GetTrayIcon() const;
  void SetTrayIcon(bool Value);
};
