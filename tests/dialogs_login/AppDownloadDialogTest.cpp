// The phone-app download window: which QR picture each pop-up shows, how the
// pop-ups follow their buttons and stay on the screen, and the update
// prompt's setting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "APPDownloadDialog.h"
#include "AppDownloadQRDialog.h"
#include "BridgeFixture.h"
#include "UpdateMobileAppDialog.h"

namespace {

class AppDownloadDialogTest : public logintest::BridgeFixture {
protected:
    static QString LabelStyle(AppDownloadQRDialog* popup)
    {
        return popup->findChild<QLabel*>(QStringLiteral("label_qrCode"))->styleSheet();
    }
    // What a phone's camera reads off the pop-up's code (zbarimg on its picture).
    static std::string Decoded(AppDownloadQRDialog* popup)
    {
        const QPixmap* picture = popup->findChild<QLabel*>(QStringLiteral("label_qrCode"))->pixmap();
        if (!picture || picture->isNull())
            return "(no picture)";
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("code.png"));
        if (!picture->save(file))
            return "(not saved)";
        QProcess zbar;
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), file});
        if (!zbar.waitForFinished(30000))
            return "(zbarimg did not finish)";
        return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed().toStdString();
    }
};

TEST_F(AppDownloadDialogTest, AndroidPictureComesFromTheDataStoreElseFromTheSettingsElseTheDownloadPage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fetched = folder.filePath(QStringLiteral("app-qr-1.png"));
    const QString kept = folder.filePath(QStringLiteral("app-qr-0.png"));
    for (const QString& path : {fetched, kept}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("png");
    }
    const QString page = QStringLiteral("https://www.qjscreenshare.example/download");
    {
        SCOPED_TRACE("nothing known: a code of the download page, not an empty frame");
        APPDownloadDialog dialog{ProgramSettings(Store())};
        EXPECT_TRUE(dialog.AndroidPopup()->ImagePath().isEmpty());
        EXPECT_EQ(dialog.AndroidPopup()->CodeText(), page);
        EXPECT_EQ(Decoded(dialog.AndroidPopup()), page.toStdString());
        EXPECT_EQ(Decoded(dialog.IosPopup()), page.toStdString());
    }
    {
        SCOPED_TRACE("fetched this run");
        SetNote("QJScreen.app.qrcode", bg::Value(fetched.toStdString()));
        APPDownloadDialog dialog{ProgramSettings(Store())};
        EXPECT_EQ(dialog.AndroidPopup()->ImagePath(), fetched);
        EXPECT_EQ(LabelStyle(dialog.AndroidPopup()), QStringLiteral("QLabel{border-image: url(\"%1\");}").arg(fetched));
        EXPECT_EQ(Text("app_qrcode"), fetched.toStdString());
        EXPECT_EQ(dialog.IosPopup()->CodeText(), page);
    }
    {
        SCOPED_TRACE("kept from an earlier run");
        SetNote("QJScreen.app.qrcode", bg::Value(""));
        Store()->SetText("app_qrcode", kept.toStdString());
        APPDownloadDialog dialog{ProgramSettings(Store())};
        EXPECT_EQ(dialog.AndroidPopup()->ImagePath(), kept);
        EXPECT_EQ(Text("app_qrcode"), kept.toStdString());
        // The store's code never depends on either key.
        EXPECT_EQ(dialog.IosPopup()->CodeText(), page);
    }
    {
        SCOPED_TRACE("the kept picture is gone (a cleaned temporary folder)");
        ASSERT_TRUE(QFile::remove(kept));
        APPDownloadDialog dialog{ProgramSettings(Store())};
        EXPECT_TRUE(dialog.AndroidPopup()->ImagePath().isEmpty());
        EXPECT_EQ(Decoded(dialog.AndroidPopup()), page.toStdString());
    }
    {
        SCOPED_TRACE("a page of the school's own");
        Store()->SetText("app.download.url", "http://10.0.0.5/app");
        APPDownloadDialog dialog{ProgramSettings(Store())};
        EXPECT_EQ(Decoded(dialog.IosPopup()), "http://10.0.0.5/app");
    }
}

TEST_F(AppDownloadDialogTest, AndroidButtonTogglesItsPopupAndCloseAccepts)
{
    APPDownloadDialog dialog{ProgramSettings(Store())};
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* android = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_qrcode"));
    AppDownloadQRDialog* popup = dialog.AndroidPopup();
    ASSERT_TRUE(android && popup);
    EXPECT_EQ(popup->parent(), android);

    const bool before = popup->isHidden();
    android->click();
    EXPECT_NE(popup->isHidden(), before);
    android->click();
    EXPECT_EQ(popup->isHidden(), before);

    // The whole window drags except over its three buttons.
    ExpectHandedOver(dialog, 272,
                     {dialog.findChild<QPushButton*>(QStringLiteral("pushButton_download_app_close")), android,
                      dialog.findChild<QPushButton*>(QStringLiteral("pushButton_ios_qrcode"))});
    EXPECT_EQ(HandOvers(*popup), 0);

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.findChild<QPushButton*>(QStringLiteral("pushButton_download_app_close"))->click();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(AppDownloadDialogTest, PopupFollowsThePointerOverItsButton)
{
    APPDownloadDialog dialog{ProgramSettings(Store())};
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* ios = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_ios_qrcode"));
    AppDownloadQRDialog* popup = dialog.IosPopup();
    ASSERT_TRUE(ios && popup);

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(ios, &enter);
    EXPECT_TRUE(popup->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 3000));
    // Centred under the button's lower edge.
    const QPoint anchor = ios->mapToGlobal(QPoint(ios->width() / 2, ios->height()));
    EXPECT_EQ(popup->pos().y(), anchor.y());
    EXPECT_NEAR(popup->pos().x() + popup->width() / 2, anchor.x(), 1);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(ios, &leave);
    EXPECT_TRUE(popup->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isHidden(); }, 3000));

    // The pop-up goes away with its button.
    QPointer<AppDownloadQRDialog> watch(popup);
    delete ios;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    EXPECT_TRUE(dialog.IosPopup() == nullptr);
}

TEST_F(AppDownloadDialogTest, PopupStaysOnTheScreen)
{
    QWidget anchor;
    anchor.resize(40, 20);
    anchor.move(300, 300);
    anchor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&anchor));
    AppDownloadQRDialog popup(ProgramSettings(Store()), &anchor);
    popup.SetAnchor(&anchor);
    popup.setFixedSize(100, 100);
    const QRect screen = anchor.screen()->geometry();

    struct Case {
        QPoint point;
        QPoint expected;
    };
    const Case cases[] = {
        {QPoint(screen.right() - 5, 400), QPoint(screen.x() + screen.width() - 100, 400)},
        {QPoint(screen.x() + 10, 400), QPoint(screen.x(), 400)},
        {QPoint(600, screen.y() + screen.height() - 30), QPoint(550, screen.y() + screen.height() - 100)},
        {QPoint(600, 400), QPoint(550, 400)},
    };
    for (const Case& c : cases) {
        popup.MoveTo(c.point);
        EXPECT_EQ(popup.pos(), c.expected) << c.point.x() << "," << c.point.y();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup.isVisible(); }, 3000));
}

TEST_F(AppDownloadDialogTest, UpdatePromptStoresTheInverseOfItsBox)
{
    UpdateMobileAppDialog dialog{ProgramSettings(Store())};
    auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("checkBox_updateapp"));
    ASSERT_NE(box, nullptr);
    box->setChecked(true);
    EXPECT_EQ(Text("tip.updateapp"), "0");
    box->setChecked(false);
    EXPECT_EQ(Text("tip.updateapp"), "1");
}

}  // namespace
