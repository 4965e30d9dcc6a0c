// The phone-app download window: which QR picture each pop-up shows, how the
// pop-ups follow their buttons and stay on the screen, and the update
// prompt's setting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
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

const char kIosPicture[] = ":/image/appdownload/appdownload_ios_qrcode.png";

class AppDownloadDialogTest : public logintest::BridgeFixture {
protected:
    static QString LabelStyle(AppDownloadQRDialog* popup)
    {
        return popup->findChild<QLabel*>(QStringLiteral("label_qrCode"))->styleSheet();
    }
};

TEST_F(AppDownloadDialogTest, AndroidPictureComesFromTheDataStoreElseFromTheSettings)
{
    {
        SCOPED_TRACE("nothing known");
        APPDownloadDialog dialog{ProgramSettings(Store())};
        EXPECT_TRUE(dialog.AndroidPopup()->ImagePath().isEmpty());
        EXPECT_TRUE(LabelStyle(dialog.AndroidPopup()).isEmpty());
    }
    {
        SCOPED_TRACE("fetched this run");
        SetNote("QJScreen.app.qrcode", bg::Value("/var/tmp/app-qr-1.png"));
        APPDownloadDialog dialog{ProgramSettings(Store())};
        EXPECT_EQ(dialog.AndroidPopup()->ImagePath(), QStringLiteral("/var/tmp/app-qr-1.png"));
        EXPECT_EQ(LabelStyle(dialog.AndroidPopup()), QStringLiteral("QLabel{border-image: url(\"/var/tmp/app-qr-1.png\");}"));
        EXPECT_EQ(Text("app_qrcode"), "/var/tmp/app-qr-1.png");
        EXPECT_EQ(dialog.IosPopup()->ImagePath(), QString::fromLatin1(kIosPicture));
    }
    {
        SCOPED_TRACE("kept from an earlier run");
        SetNote("QJScreen.app.qrcode", bg::Value(""));
        Store()->SetText("app_qrcode", "/var/tmp/app-qr-0.png");
        APPDownloadDialog dialog{ProgramSettings(Store())};
        EXPECT_EQ(dialog.AndroidPopup()->ImagePath(), QStringLiteral("/var/tmp/app-qr-0.png"));
        EXPECT_EQ(Text("app_qrcode"), "/var/tmp/app-qr-0.png");
        // The store picture never depends on either key.
        EXPECT_EQ(dialog.IosPopup()->ImagePath(), QString::fromLatin1(kIosPicture));
        EXPECT_TRUE(LabelStyle(dialog.IosPopup()).contains(QString::fromLatin1(kIosPicture)));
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
