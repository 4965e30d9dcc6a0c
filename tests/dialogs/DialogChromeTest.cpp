// Every chrome-carrying dialog hands itself to the window-chrome module once,
// after its header properties are in place; the host-information tip never
// does. A stand-in module loaded through the real bridge records what it saw.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QPushButton>
#include <QTemporaryDir>

#include "CensusAnswerDialog.h"
#include "DialogTestApp.h"
#include "LoadingDialog.h"
#include "LockIpDialog.h"
#include "MessageBoxDialog.h"
#include "NoMemberDialog.h"
#include "QssManager.h"
#include "ShowHostInfoDialog.h"
#include "corelink.h"

using dialogtest::App;

namespace {

class DialogChromeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        g_dpiScale = 1.0;
        ASSERT_TRUE(config_.isValid());
        setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
        static char name[] = "dialogs_test";
        char* argv[] = {name, nullptr};
        ASSERT_TRUE(bg::InitBridge(1, argv));
        bg::SetModuleFolder(QJ_DIALOGS_MODULE_DIR);
        ASSERT_EQ(bg::LoadModules("QjDialogsChromeProbe.dll"), 1);
    }
    void TearDown() override
    {
        bg::UninitBridge();
        bg::SetModuleFolder("");
    }

    QTemporaryDir config_;
};

void ExpectHandedOverWithHeader(QWidget& window, int headerHeight, QObject* button)
{
    EXPECT_EQ(window.property("probe_calls").toInt(), 1);
    EXPECT_EQ(window.property("probe_header_height"), QVariant(headerHeight));
    EXPECT_EQ(window.property("probe_header_visible"), QVariant(false));
    const QVariantList buttons = window.property("probe_header_btns").toList();
    if (button) {
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0].value<QObject*>(), button);
    } else {
        EXPECT_TRUE(buttons.isEmpty());
    }
}

TEST_F(DialogChromeTest, HeaderIsInPlaceWhenTheModuleGetsTheWindow)
{
    MessageBoxDialog box;
    ExpectHandedOverWithHeader(box, 36, box.findChild<QPushButton*>(QStringLiteral("pushButton_message_box_close")));

    LoadingDialog loading;
    ExpectHandedOverWithHeader(loading, 180, nullptr);

    LockIpDialog lock;
    ExpectHandedOverWithHeader(lock, 85, nullptr);

    NoMemberDialog noMember;
    ExpectHandedOverWithHeader(noMember, 0, nullptr);

    CensusAnswerDialog census(1, QStringLiteral("Q"), {{"a", 1, false}});
    ExpectHandedOverWithHeader(census, 36,
                               census.findChild<QPushButton*>(QStringLiteral("pushButton_census_answer_close")));

    // The address tip has no chrome.
    ShowHostInfoDialog hostInfo;
    EXPECT_FALSE(hostInfo.property("probe_calls").isValid());
}

}  // namespace
