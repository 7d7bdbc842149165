#pragma once
// Controls of the settings dialogs are created named, so that every one can
// be found by its name (findChild) as the window's tables list it.

#include <QString>
#include <QWidget>

template <class TControl, class... TArgs>
TControl* MakeNamed(QWidget* Parent, const char* Name, TArgs&&... Args) {
  auto* Control = new TControl(std::forward<TArgs>(Args)..., Parent);
  Control->setObjectName(QString::fromLatin1(Name));
  return Control;
}

// Caption of the settings dialogs' message boxes: the application title.
inline constexpr char SettingsMessageCaption[] = "Tarnwell Dara Vudade";
