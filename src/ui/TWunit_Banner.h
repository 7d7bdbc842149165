#pragma once
// The frame that the small windows share: white, a banner picture across the
// top with a 32 x 32 icon at its left, a white caption line and a blue title
// line, then the window's own content, a separating line and "OK" at the
// bottom right. "OK" accepts; Escape rejects.

#include <QDialog>
#include <QString>
#include <cstdint>

class QLabel;
class QPushButton;
class QVBoxLayout;
class TWClearTypeLabel;

// Object names of the banner's icon, caption line and title line.
struct TBannerNames {
  const char* Icon;
  const char* Caption;
  const char* Title;
};

// The blue of the banner's title line, 0xCC6600 as a Windows colour value.
inline constexpr std::uint32_t BannerBlue = 0xCC6600;

class TWBannerDialog : public QDialog {
  Q_OBJECT

 protected:
  // Icon: one of the program's pictures, e.g. "results.png".
  TWBannerDialog(const QString& WindowCaption, QSize ClientSize, const TBannerNames& Names,
                 const QString& Icon, const QString& Caption, const QString& Title, QWidget* Parent);

  QLabel* imgTop;
  QLabel* BannerIcon;
  TWClearTypeLabel* CaptionLine;
  TWClearTypeLabel* TitleLine;
  // The window's own content goes here, between the banner and the line.
  QVBoxLayout* Body;
  QPushButton* btnOK;
};

// A caption and its value side by side: "Total Fragmented:" 1234.
void AddValueLine(QVBoxLayout* Body, QWidget* Owner, const char* Name, const QString& Caption,
                  const char* ValueName, const QString& Value);

// The drive, files and directories lines of the results windows.
void AddDriveCounts(QVBoxLayout* Body, QWidget* Owner, const QString& Drive, std::int32_t Files,
                    std::int32_t Directories);

// Makes Window's background white.
void SetWhiteBackground(QWidget* Window);
