// Main of the desktop-program suites: offscreen unless told otherwise, a fixed
// font and 96 dpi, so that layouts and pixels do not depend on the machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication::setAttribute(Qt::AA_Use96Dpi);
  QApplication App(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 9));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
