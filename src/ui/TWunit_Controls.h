#pragma once
// Small helpers of every window: controls created with their object name, so
// that tests find them by name, and Windows colour values as Qt colours.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdint>

class TMapImage;

// A new control of class T owned by Parent, named Name.
template <class T>
T* Make(QWidget* Parent, const char* Name) {
  auto* Control = new T(Parent);
  Control->setObjectName(QString::fromLatin1(Name));
  return Control;
}

// The same, with its caption or text.
template <class T>
T* Make(QWidget* Parent, const char* Name, const QString& Text) {
  T* Control = Make<T>(Parent, Name);
  Control->setText(Text);
  return Control;
}

// A Windows colour value (0x00BBGGRR: red in the lowest byte) as a Qt colour.
inline QColor WinColor(std::uint32_t Value) {
  return QColor(Value & 0xFF, (Value >> 8) & 0xFF, (Value >> 16) & 0xFF);
}

// Makes Control's font bold.
void SetBold(QWidget* Control);

// Sets Control's text colour.
void SetTextColor(QWidget* Control, const QColor& Color);

// One of the program's pictures (src/ui/resources/Name), e.g. "banner.png".
QPixmap Picture(const QString& Name);

// The drive map raster as a picture, pixel for pixel.
QImage MapPicture(const TMapImage& Map);
