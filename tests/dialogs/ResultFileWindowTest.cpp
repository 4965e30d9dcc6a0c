// "查看结果" shows the result in a window of the program's own: the file's text as it
// is (markup stays text), its path, and a way to the folder; a file that cannot be read
// says so instead of showing nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "DesktopResultFileViewer.h"
#include "DialogTestApp.h"

namespace {

QDialog* ResultWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("resultFileWindow") && widget->isVisible())
            return qobject_cast<QDialog*>(widget);
    return nullptr;
}

TEST(ResultFileWindowTest, ShowsTheFileAsTextWithItsPathAndClosesForGood)
{
    dialogtest::App();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("<b>第一题<i>.txt"));
    const QByteArray text("问题：<b>1+1=?</b>\n张三\tA\n李四\t未作答\n");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    DesktopResultFileViewer::Create()->Open(path);
    QDialog* window = ResultWindow();
    ASSERT_NE(window, nullptr) << "no window";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->findChild<QPlainTextEdit*>(QStringLiteral("plainTextEdit_result"))->toPlainText(),
              QString::fromUtf8(text));
    auto* where = window->findChild<QLabel*>(QStringLiteral("label_result_path"));
    EXPECT_EQ(where->text(), path);
    EXPECT_EQ(where->textFormat(), Qt::PlainText);
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("<b>第一题<i>.txt")));
    EXPECT_NE(window->findChild<QPushButton*>(QStringLiteral("pushButton_result_folder")), nullptr);

    QPointer<QDialog> watch(window);
    window->findChild<QPushButton*>(QStringLiteral("pushButton_result_close"))->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return watch.isNull();
        },
        5000))
        << "the closed window stays";
}

TEST(ResultFileWindowTest, AFileThatCannotBeReadSaysSo)
{
    dialogtest::App();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    DesktopResultFileViewer::Create()->Open(folder.filePath(QStringLiteral("gone.txt")));
    QDialog* window = ResultWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->findChild<QPlainTextEdit*>(QStringLiteral("plainTextEdit_result"))
                    ->toPlainText()
                    .startsWith(QStringLiteral("无法读取结果文件")));
    window->close();
}

}  // namespace
