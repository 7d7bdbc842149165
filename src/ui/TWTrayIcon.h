#pragma once
// The tray icon behind a small interface: hint, balloon, menu, activation.
// Where the desktop has no tray the real icon stays off and says so through
// Available(), so that nothing hides a window into a tray nobody sees.

#include <QIcon>
#include <QString>
#include <functional>
#include <memory>

class QMenu;

class ITrayIcon {
 public:
  virtual ~ITrayIcon() = default;
  // Whether the desktop shows tray icons at all.
  virtual bool Available() const = 0;
  virtual void SetIcon(const QIcon& Icon) = 0;
  virtual void SetVisible(bool Visible) = 0;
  virtual bool Visible() const = 0;
  virtual void SetHint(const QString& Hint) = 0;
  virtual QString Hint() const = 0;
  virtual void SetMenu(QMenu* Menu) = 0;
  // An information balloon; nothing where the tray is off.
  virtual void ShowBalloon(const QString& Title, const QString& Text, int TimeoutMs) = 0;
  // Runs on a double-click (or the desktop's activation) of the icon.
  std::function<void()> OnActivate;
};

// The desktop's tray (QSystemTrayIcon).
std::unique_ptr<ITrayIcon> MakeSystemTrayIcon();
