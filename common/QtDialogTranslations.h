// Qt's own windows and texts (the file chooser, the standard buttons, the
// input boxes) come in English unless Qt's translations are installed into
// the application. Both programs write their texts in Simplified Chinese, so
// Qt's part must follow, or a Chinese program shows "Look in" and "Cancel".
// The translations are Debian's (qttranslations5-l10n); without that package
// nothing is loaded and Qt's texts stay English.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace QtDialogTranslations {

// The language the programs' own texts are written in.
QLocale ProgramLanguage();

// The locales whose Qt translations are loaded, in the order they are
// installed: the last one installed is asked first. The system's locale
// gives way to the programs' language, so Qt's texts match the programs'
// texts; on a Chinese system its own variant (traditional script, say) wins.
QList<QLocale> LocalesToLoad(const QLocale& system, const QLocale& program);

// Installs the translations of qtbase for those locales from folder into
// app (each translator a child of app). Returns the files loaded, for the
// log and for tests; empty when the folder holds none of them.
QStringList Install(QCoreApplication* app, const QLocale& system, const QLocale& program, const QString& folder);

// The call at start-up: the system's locale, the programs' language and
// Qt's own translations folder.
QStringList Install(QCoreApplication* app);

}  // namespace QtDialogTranslations
