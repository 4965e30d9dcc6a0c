// Every window of the program says in Chinese what it is: the window manager
// and the task bar show its title, which must never be a designer's
// placeholder ("Dialog", "Form", "MainWindow") or empty.
#include <QRegularExpression>

#include <functional>
#include <memory>

#include "APPDownloadDialog.h"
#include "AnswerChoiceDialog.h"
#include "AnswerCompletionDialog.h"
#include "AnswerJudgmentDialog.h"
#include "AppDownloadQRDialog.h"
#include "CensusAnswerDialog.h"
#include "FullScreenViewWidget.h"
#include "InputIPDialog.h"
#include "InputNameDialog.h"
#include "LoadingDialog.h"
#include "LockIpDialog.h"
#include "LoginDialog.h"
#include "MessageBoxDialog.h"
#include "NoMemberDialog.h"
#include "PreViewDialog.h"
#include "QJScreenShare.h"
#include "QuestionTypeDialog.h"
#include "ReceiveFileProgressDialog.h"
#include "RequestMirrorDialog.h"
#include "SelectWidget.h"
#include "Selector.h"
#include "SendFileProgressDialog.h"
#include "SettingDialog.h"
#include "ShowHostInfoDialog.h"
#include "UpdateMobileAppDialog.h"
// Last: it brings Xlib, whose macros would clash with the headers above.
#include "MainWindowTestEnv.h"

namespace {

using namespace mwtest;

// One window to check: label names the test instance, and make builds a fresh window that the test
// then owns and deletes.
struct TitleCase {
    // Becomes the instance name's suffix through the name generator below, so it must be unique in
    // the list and made only of letters, digits and underscores, as gtest requires of test names.
    const char* label;
    std::function<QWidget*()> make;
};

// Holds no state: each TitleCase in the list below runs as a separate test through GetParam().
class WindowTitleTest : public ::testing::TestWithParam<TitleCase> {};

// Passes only when the title holds at least one CJK ideograph and is none of the placeholders; an
// empty title fails the first check.
TEST_P(WindowTitleTest, IsChinese)
{
    // Each make passes no parent, so the unique_ptr is the only owner and deletes the window at
    // the end of the test, even after a failed EXPECT.
    std::unique_ptr<QWidget> window(GetParam().make());
    const QString title = window->windowTitle();
    // Matches U+4E00 to U+9FFF, the CJK Unified Ideographs block; one such character anywhere is
    // enough, so a title that mixes Chinese and Latin letters passes. The title is printed on
    // failure.
    EXPECT_TRUE(title.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]")))) << title.toStdString();
    // Exact, case-sensitive comparison: a title such as "Dialog 1" is not caught by this loop.
    for (const char* placeholder : {"Dialog", "Form", "MainWindow"})
        EXPECT_NE(title, QLatin1String(placeholder));
}

// The constructor arguments are the least each window needs to be built. The last lambda names
// each instance by its label, giving names such as Windows/WindowTitleTest.IsChinese/Settings.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowTitleTest,
    ::testing::Values(
        TitleCase{"MainWindow", [] { return new MainWindow; }},
        TitleCase{"FullScreenView", [] { return new FullScreenViewWidget; }},
        TitleCase{"Loading", [] { return new LoadingDialog; }},
        TitleCase{"LockNotice", [] { return new LockIpDialog; }},
        TitleCase{"NoMemberTip", [] { return new NoMemberDialog; }},
        TitleCase{"HostInfoTip", [] { return new ShowHostInfoDialog; }},
        TitleCase{"MessageBox", [] { return new MessageBoxDialog; }},
        TitleCase{"Census", [] { return new CensusAnswerDialog(1, QStringLiteral("Q"), {}); }},
        TitleCase{"QuestionType", [] { return new QuestionTypeDialog; }},
        TitleCase{"AnswerJudgment", [] { return new AnswerJudgmentDialog; }},
        TitleCase{"AnswerChoice", [] { return new AnswerChoiceDialog; }},
        TitleCase{"AnswerCompletion", [] { return new AnswerCompletionDialog; }},
        TitleCase{"AppDownload", [] { return new APPDownloadDialog(ProgramSettings()); }},
        TitleCase{"AppDownloadQR", [] { return new AppDownloadQRDialog(ProgramSettings()); }},
        TitleCase{"UpdateMobileApp", [] { return new UpdateMobileAppDialog(ProgramSettings()); }},
        TitleCase{"Login", [] { return new LoginDialog(ProgramSettings()); }},
        TitleCase{"Settings", [] { return new SettingDialog(&App()); }},
        TitleCase{"ReceiveFile", [] { return new ReceiveFileProgressDialog; }},
        TitleCase{"SendFile", [] { return new SendFileProgressDialog; }},
        TitleCase{"MirrorRequest", [] { return new RequestMirrorDialog(QStringLiteral("Bob")); }},
        TitleCase{"InputAddress", [] { return new InputIPDialog(App().StoredSettings()); }},
        TitleCase{"InputName", [] { return new InputNameDialog(App().StoredSettings()); }},
        TitleCase{"SourceChooser", [] { return new PreViewDialog(App().StoredSettings()); }},
        TitleCase{"AreaOverlay", [] { return new Selector; }},
        TitleCase{"AreaFrame", [] { return new SelectWidget; }}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.label); });

}  // namespace
