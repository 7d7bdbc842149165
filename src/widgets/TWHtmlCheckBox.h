#pragma once
// A check box whose caption may carry bold markup (<B>...</B>), rendered as
// rich text.

#include <QCheckBox>
#include <QTextDocument>

class TWHtmlCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit TWHtmlCheckBox(const QString& Html, QWidget* Parent = nullptr);
  // The caption with its markup; text() holds it without.
  const QString& Html() const { return Markup; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* Event) override;
  bool hitButton(const QPoint& Pos) const override;
  void changeEvent(QEvent* Event) override;

 private:
  void Relayout() const;
  QString Markup;
  mutable QTextDocument Document;
};
