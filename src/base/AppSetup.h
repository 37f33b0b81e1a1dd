#pragma once
// What every start of the program does before its windows exist: the
// application title and Qt's Russian dialog texts.

#include <QString>

class QApplication;

namespace app {

// "Калибровка ЗЛТ": the title of the main window and of every message box.
QString title();

// The program's version, as the build gives it ("0.1").
QString version();

// The user's settings store (QSettings): the window's position and the
// bench's instruments are kept under these names.
inline constexpr char SettingsOrganisation[] = "Morvane";
inline constexpr char SettingsApplication[] = "Zaltrin";

// Loads Qt's own Russian translations (the OK button reads "ОК") when the
// translation package provides them. Returns true when they were loaded.
bool installRussianTranslations(QApplication &application);

} // namespace app
