// The menu entry and the polkit action that start the program as root: both
// valid for their checkers, and naming the same installed program.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <cstdlib>
#include <string>

namespace {

QString ReadText(const QString& Path) {
  QFile File(Path);
  return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
}

TEST(DesktopEntry, StartsTheInstalledProgramThroughPkexec) {
  const QString Data = QStringLiteral(TWDV_BINARY_DIR) + QStringLiteral("/data/");
  const QString Entry = ReadText(Data + "TwDaraVudade.desktop");
  const QString Policy = ReadText(Data + "org.tarnwell.daravudade.policy");
  if (Entry.isEmpty()) GTEST_SKIP() << "the desktop program is not configured";
  ASSERT_FALSE(Policy.isEmpty());
  const auto Exec = QRegularExpression(QStringLiteral("^Exec=pkexec (/\\S+/TwDaraVudade)$"),
                                       QRegularExpression::MultilineOption)
                        .match(Entry);
  ASSERT_TRUE(Exec.hasMatch()) << Entry.toStdString();
  // The action allows exactly that program, with the display handed over.
  EXPECT_TRUE(Policy.contains("<annotate key=\"org.freedesktop.policykit.exec.path\">" + Exec.captured(1) +
                              "</annotate>"));
  EXPECT_TRUE(Policy.contains("<annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>"));
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
    const std::string Check = "desktop-file-validate '" + (Data + "TwDaraVudade.desktop").toStdString() + "'";
    EXPECT_EQ(std::system(Check.c_str()), 0);
  }
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    const std::string Check =
        "xmllint --noout '" + (Data + "org.tarnwell.daravudade.policy").toStdString() + "'";
    EXPECT_EQ(std::system(Check.c_str()), 0);
  }
}

}  // namespace
