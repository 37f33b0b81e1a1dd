/*
 * Supplies the program's title and version and installs Qt's Russian translations into the
 * application.
 */
#include "base/AppSetup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace app {

QString title()
{
    return QStringLiteral("Калибровка ЗЛТ");
}

QString version()
{
    return QStringLiteral(ZLT_VERSION);
}

bool installRussianTranslations(QApplication &application)
{
    // The application parents the translator, so it lives as long as the application. When loading
    // fails it is deleted here.
    auto *translator = new QTranslator(&application);
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_ru"), dir)) {
        delete translator;
        return false;
    }
    application.installTranslator(translator);
    return true;
}

} // namespace app
