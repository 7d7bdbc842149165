#pragma once
// Section [Interface] of config.ini: the seven map colours and the windows
// shown around a job. Colours are 0x00BBGGRR values (red in the lowest byte).

#include <cstdint>

#include "settings/TWunit_Options.h"

struct TMapColors {
  std::uint32_t FreeColor;
  std::uint32_t FileColor;
  std::uint32_t DirectoryColor;
  std::uint32_t FragmentedColor;
  std::uint32_t MovedColor;
  std::uint32_t LockedColor;
  std::uint32_t MftColor;
};

// The colour keys' defaults, and what the options dialog's "Default" restores.
inline constexpr TMapColors DefaultMapColors{
    0xFFFFFF,  // free space: white
    0x00A000,  // contiguous files: green 160
    0xFF6060,  // directories: red 96, green 96, blue 255
    0x0000FF,  // fragmented files: red
    0x00FF00,  // moved: green
    0x000000,  // locked: black
    0xFF0000,  // master file table: blue
};

class TOptionsInterface : public TINIOptions {
 public:
  using TINIOptions::TINIOptions;

  std::uint32_t GetcFreeSpace() const;
  void SetcFreeSpace(std::uint32_t Value);
  std::uint32_t GetcFiles() const;
  void SetcFiles(std::uint32_t Value);
  std::uint32_t GetcDirs() const;
  void SetcDirs(std::uint32_t Value);
  std::uint32_t GetcFragmented() const;
  void SetcFragmented(std::uint32_t Value);
  std::uint32_t GetcMoved() const;
  void SetcMoved(std::uint32_t Value);
  std::uint32_t GetcLocked() const;
  void SetcLocked(std::uint32_t Value);
  std::uint32_t GetcMFT() const;
  void SetcMFT(std::uint32_t Value);
  // All seven colour keys at once.
  TMapColors GetMapColors() const;

  // Open the "Analyze Results" window after an analysis (default true).
  bool GetShowAnalyzeResults() const;
  void SetShowAnalyzeResults(bool Value);
  // A tray balloon when a defragmentation or optimisation ends (default true).
  bool GetBalloonHint() const;
  void SetBalloonHint(bool Value);
  // Open the "Defragmentation Results" window after a job (default true).
  bool GetShowDefragResults() const;
  void SetShowDefragResults(bool Value);
  // Show the splash window at start (default true).
  bool GetSplashScreen() const;
  void SetSplashScreen(bool Value);

 private:
  std::uint32_t GetColor(const char* Key, std::uint32_t Default) const;
  void SetColor(const char* Key, std::uint32_t Value);
};
