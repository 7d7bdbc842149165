#pragma once
// A small drop-down colour button: "Automatic" at the top of its drop-down, a
// grid of forty colours and "More Colors..." for the full colour dialog. The
// colour is a Windows colour value, 0x00BBGGRR; a selector that nothing has
// filled holds no colour at all.

#include <QColor>
#include <QToolButton>
#include <array>
#include <cstdint>
#include <optional>

class QFrame;

// 0x00BBGGRR to a colour and back.
QColor ColorFromWindows(std::uint32_t Value);
std::uint32_t WindowsFromColor(const QColor& Color);

class TWColorSelector : public QToolButton {
  Q_OBJECT

 public:
  // The grid, row by row, eight to a row.
  static const std::array<std::uint32_t, 40> Palette;

  // AutomaticColor is what "Automatic" selects.
  explicit TWColorSelector(std::uint32_t AutomaticColor, QWidget* Parent = nullptr);

  std::optional<std::uint32_t> SelectedColor() const { return Selected; }
  void SetSelectedColor(std::optional<std::uint32_t> Value);

  // The drop-down: "btnAutomatic", the grid buttons "btnColor0" to
  // "btnColor39" and "btnMoreColors".
  QFrame* DropDown() const { return Popup; }
  void ShowDropDown();

 signals:
  void ColorChanged();

 protected:
  void changeEvent(QEvent* Event) override;

 private:
  void Choose(std::optional<std::uint32_t> Value);
  void MoreColors();
  void UpdateFace();

  std::uint32_t Automatic;
  std::optional<std::uint32_t> Selected;
  QFrame* Popup;
};
