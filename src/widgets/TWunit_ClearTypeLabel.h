#pragma once
// The plain label of the windows, asking once, before its first paint, for
// text smoothed to the screen's sub-pixels.

#include <QLabel>

class TWClearTypeLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TWClearTypeLabel(QWidget* Parent = nullptr);
  explicit TWClearTypeLabel(const QString& Text, QWidget* Parent = nullptr);

  bool FontPrepared = false;

 protected:
  void paintEvent(QPaintEvent* Event) override;
};
