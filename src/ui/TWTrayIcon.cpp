/*
 * Implements ITrayIcon over QSystemTrayIcon; visibility and balloons depend on the desktop having
 * a tray, and activation reaches the OnActivate hook.
 */
#include "ui/TWTrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace {

class TSystemTrayIcon : public ITrayIcon {
 public:
  TSystemTrayIcon() {
    QObject::connect(&Icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason Reason) {
      // A single click (Trigger) or a double-click runs OnActivate when it is set; other
      // activation reasons are ignored.
      if ((Reason == QSystemTrayIcon::DoubleClick || Reason == QSystemTrayIcon::Trigger) && OnActivate)
        OnActivate();
    });
  }
  bool Available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  void SetIcon(const QIcon& Picture) override { Icon.setIcon(Picture); }
  // Asking to show the icon where there is no tray hides it instead, so Visible stays false.
  void SetVisible(bool Visible) override { Icon.setVisible(Visible && Available()); }
  bool Visible() const override { return Icon.isVisible() && Available(); }
  void SetHint(const QString& Hint) override { Icon.setToolTip(Hint); }
  QString Hint() const override { return Icon.toolTip(); }
  void SetMenu(QMenu* Menu) override { Icon.setContextMenu(Menu); }
  void ShowBalloon(const QString& Title, const QString& Text, int TimeoutMs) override {
    if (Visible()) Icon.showMessage(Title, Text, QSystemTrayIcon::Information, TimeoutMs);
  }

 private:
  QSystemTrayIcon Icon;
};

}  // namespace

std::unique_ptr<ITrayIcon> MakeSystemTrayIcon() {
  return std::make_unique<TSystemTrayIcon>();
}
