#pragma once
// A label that acts as a link: underlined, a hand cursor, a click signal.

#include <QLabel>

class TWClickLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TWClickLabel(const QString& Caption, QWidget* Parent = nullptr);

 signals:
  void Click();

 protected:
  void mouseReleaseEvent(QMouseEvent* Event) override;
};
