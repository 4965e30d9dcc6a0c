/*
 * Chooses which of Qt's qtbase translations to install, then installs them. LocalesToLoad orders
 * the system's locale and the programs' Simplified Chinese so that the one installed last, which
 * is asked first, is the programs' language, unless the system speaks a variant of it. Install
 * loads one translator per locale and keeps those that load.
 */
#include "QtDialogTranslations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QTranslator>

namespace QtDialogTranslations {

QLocale ProgramLanguage() { return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China); }

QList<QLocale> LocalesToLoad(const QLocale& system, const QLocale& program) {
    QList<QLocale> locales;
    // English is what Qt's texts are written in: it needs no file.
    const bool systemNeedsFile = system.language() != QLocale::English && system.language() != QLocale::C;
    const bool systemSpeaksProgramLanguage = system.language() == program.language();
    // With system de_DE and program zh_CN, German is installed first and Chinese last, so Chinese
    // wins and German covers what it lacks. A zh_TW system instead comes after zh_CN.
    if (systemNeedsFile && !systemSpeaksProgramLanguage)
        locales << system;
    if (program.language() != QLocale::English)
        locales << program;
    if (systemNeedsFile && systemSpeaksProgramLanguage && system != program)
        locales << system;
    return locales;
}

QStringList Install(QCoreApplication* app, const QLocale& system, const QLocale& program, const QString& folder) {
    QStringList loaded;
    if (!app)
        return loaded;
    for (const QLocale& locale : LocalesToLoad(system, program)) {
        auto* translator = new QTranslator(app);
        // Tries the locale's full name first, then its language alone
        // ("qtbase_zh_CN", "qtbase_zh"; "qtbase_de_AT", "qtbase_de").
        if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            // A translator that found no file is dropped rather than installed.
            delete translator;
            continue;
        }
        loaded << translator->filePath();
        app->installTranslator(translator);
    }
    if (loaded.isEmpty())
        qInfo() << "Qt's own texts stay English: no translation of qtbase in" << folder;
    return loaded;
}

QStringList Install(QCoreApplication* app) {
    return Install(app, QLocale::system(), ProgramLanguage(), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

}  // namespace QtDialogTranslations
