// Which of Qt's translations the programs install for a system locale, and
// that with Debian's files installed Qt's own dialogs (the file chooser of
// "发送文件", the whiteboard's folder chooser, standard buttons) speak Chinese
// instead of English.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>

#include "QtDialogTranslations.h"

namespace {

QApplication* App()
{
    static int argc = 1;
    static char name[] = "qt_translations_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}
const auto* const kApp = App();

struct LocaleCase {
    const char* name;
    QLocale system;
    std::vector<const char*> loaded;  // in installing order
};

class LocaleTable : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleTable, TheProgramsLanguageWinsOverTheSystemsUnlessItIsAChineseOne)
{
    const LocaleCase& c = GetParam();
    std::vector<std::string> names;
    for (const QLocale& locale : QtDialogTranslations::LocalesToLoad(c.system, QtDialogTranslations::ProgramLanguage()))
        names.push_back(locale.name().toStdString());
    std::vector<std::string> expected(c.loaded.begin(), c.loaded.end());
    EXPECT_EQ(names, expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Systems, LocaleTable,
    ::testing::Values(LocaleCase{"C", QLocale::c(), {"zh_CN"}},
                      LocaleCase{"English", QLocale(QLocale::English, QLocale::UnitedStates), {"zh_CN"}},
                      LocaleCase{"Simplified", QLocale(QLocale::Chinese, QLocale::China), {"zh_CN"}},
                      // Asked last, so its own script wins; the program's language fills in.
                      LocaleCase{"Traditional", QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan),
                                 {"zh_CN", "zh_TW"}},
                      // A German desktop: Qt's texts still match the program's Chinese ones.
                      LocaleCase{"German", QLocale(QLocale::German, QLocale::Germany), {"de_DE", "zh_CN"}}),
    [](const ::testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

class InstalledTranslations : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (QTranslator* translator : kApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

// The package the install script brings (qttranslations5-l10n): present here,
// as on every machine the program is installed on by the project's script.
TEST_F(InstalledTranslations, DebiansFilesMakeTheFileChooserChinese)
{
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    const QStringList loaded =
        QtDialogTranslations::Install(App(), QLocale(QLocale::English, QLocale::UnitedStates),
                                      QtDialogTranslations::ProgramLanguage(), folder);
    ASSERT_EQ(loaded.size(), 1) << "qtbase_zh_CN.qm not found in " << folder.toStdString();
    EXPECT_TRUE(loaded[0].endsWith(QStringLiteral("qtbase_zh_CN.qm"))) << loaded[0].toStdString();

    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    // The file chooser as the program opens it: Qt's own widgets.
    QFileDialog chooser(nullptr, QString(), QDir::tempPath());
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.show();
    QStringList buttons;
    for (QPushButton* button : chooser.findChildren<QPushButton*>())
        if (button->isVisible())
            buttons << button->text();
    QStringList labels;
    for (QLabel* label : chooser.findChildren<QLabel*>())
        labels << label->text();
    chooser.hide();
    EXPECT_TRUE(buttons.contains(QStringLiteral("打开(&O)")) || buttons.contains(QStringLiteral("打开")))
        << buttons.join(" | ").toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("取消"))) << buttons.join(" | ").toStdString();
    EXPECT_FALSE(labels.contains(QStringLiteral("Look in:"))) << labels.join(" | ").toStdString();
}

TEST_F(InstalledTranslations, WithoutTheFilesNothingIsInstalledAndQtStaysEnglish)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    EXPECT_TRUE(QtDialogTranslations::Install(App(), QLocale(QLocale::German, QLocale::Germany),
                                              QtDialogTranslations::ProgramLanguage(), empty.path())
                    .isEmpty());
    EXPECT_TRUE(kApp->findChildren<QTranslator*>().isEmpty());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

}  // namespace
