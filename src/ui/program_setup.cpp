/*
 * Runs the start-up work both programs share: it works out a screen class from a screen's width
 * and logical resolution and stores it, then loads Qt's Chinese translations into the running
 * application. SetUpProgram runs the two steps in that order, and neither step's failure stops it.
 */
#include "ui/program_setup.h"

#include "common/screen_class.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>

namespace zelmar {

int DetectScreenClass(const QScreen* screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no given screen and no primary screen, class 1 is used.
    if (!screen)
        return 1;
    return ScreenClass(screen->geometry().width(), qRound(screen->logicalDotsPerInchX()));
}

bool InstallQtChineseTranslations()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    // The translator lives as long as the application: it is the application's child.
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // A translator that failed to load is freed at once rather than left as the application's
        // child.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

void SetUpProgram()
{
    SetCurrentScreenClass(DetectScreenClass());
    // The result is ignored, so missing translations leave Qt's own texts untranslated.
    InstallQtChineseTranslations();
}

} // namespace zelmar
