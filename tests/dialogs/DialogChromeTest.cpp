// Every chrome-carrying dialog hands itself to the window-chrome module once,
// after its header properties are in place; the host-information tip never
// does. A stand-in module loaded through the real bridge records what it saw.
#include <gtest/gtest.h>

#include <QPushButton>

#include "CensusAnswerDialog.h"
#include "BridgeModuleTest.h"
#include "LoadingDialog.h"
#include "LockIpDialog.h"
#include "MessageBoxDialog.h"
#include "NoMemberDialog.h"
#include "ShowHostInfoDialog.h"

namespace {

class DialogChromeTest : public dialogtest::BridgeModuleTest {};

QList<QObject*> Buttons(QObject* button)
{
    return button ? QList<QObject*>{button} : QList<QObject*>{};
}

TEST_F(DialogChromeTest, HeaderIsInPlaceWhenTheModuleGetsTheWindow)
{
    MessageBoxDialog box;
    ExpectHandedOver(box, 36, Buttons(box.findChild<QPushButton*>(QStringLiteral("pushButton_message_box_close"))));

    // The whole window drags, but for the buttons a failed start shows.
    LoadingDialog loading;
    ExpectHandedOver(loading, 180,
                     {loading.findChild<QPushButton*>(QStringLiteral("pushButton_loading_retry")),
                      loading.findChild<QPushButton*>(QStringLiteral("pushButton_loading_cancel"))});

    LockIpDialog lock;
    ExpectHandedOver(lock, 85, {});

    NoMemberDialog noMember;
    ExpectHandedOver(noMember, 0, {});

    CensusAnswerDialog census(1, QStringLiteral("Q"), {{"a", 1, false}});
    ExpectHandedOver(census, 36,
                     Buttons(census.findChild<QPushButton*>(QStringLiteral("pushButton_census_answer_close"))));

    // The address tip has no chrome.
    ShowHostInfoDialog hostInfo;
    EXPECT_EQ(HandOvers(hostInfo), 0);
}

}  // namespace
