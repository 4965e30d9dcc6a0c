// Every ":/" path that the program's code names, and every url() of every
// style sheet, resolves in the bundle of the running program: a missing one
// would leave a window unstyled or a button without its picture, silently.
//
// The bundle is what the program registers once its windows exist: the
// application object makes its main window and every other window of the
// program is made once here.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <memory>
#include <vector>

#include "APPDownloadDialog.h"
#include "AnswerChoiceDialog.h"
#include "AnswerCompletionDialog.h"
#include "AnswerJudgmentDialog.h"
#include "AppDownloadQRDialog.h"
#include "AppTestEnv.h"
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
#include "QuestionTypeDialog.h"
#include "ReceiveFileProgressDialog.h"
#include "RequestMirrorDialog.h"
#include "SendFileProgressDialog.h"
#include "SettingDialog.h"
#include "ShowHostInfoDialog.h"
#include "UpdateMobileAppDialog.h"
#ifdef QJ_HAVE_MIRROR_WINDOW
#include "MirrorWidget.h"
#endif

namespace {

using apptest::App;

// Every window of the program that can be opened, made once.
void MakeEveryWindow()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    std::vector<std::unique_ptr<QWidget>> windows;
    windows.emplace_back(new InputIPDialog(App().StoredSettings()));
    windows.emplace_back(new InputNameDialog(App().StoredSettings()));
    windows.emplace_back(new PreViewDialog(App().StoredSettings()));
    windows.emplace_back(new SettingDialog(&App()));
    windows.emplace_back(new AnswerChoiceDialog);
    windows.emplace_back(new AnswerCompletionDialog);
    windows.emplace_back(new AnswerJudgmentDialog);
    windows.emplace_back(new APPDownloadDialog(ProgramSettings()));
    windows.emplace_back(new AppDownloadQRDialog(ProgramSettings()));
    windows.emplace_back(new UpdateMobileAppDialog(ProgramSettings()));
    windows.emplace_back(new CensusAnswerDialog(1, QStringLiteral("t"), {}));
    windows.emplace_back(new LoadingDialog);
    windows.emplace_back(new LockIpDialog);
    windows.emplace_back(new LoginDialog(ProgramSettings()));
    windows.emplace_back(new MessageBoxDialog);
    windows.emplace_back(new NoMemberDialog);
    windows.emplace_back(new QuestionTypeDialog);
    windows.emplace_back(new ReceiveFileProgressDialog);
    windows.emplace_back(new RequestMirrorDialog(QStringLiteral("n")));
    windows.emplace_back(new SendFileProgressDialog);
    windows.emplace_back(new ShowHostInfoDialog);
#ifdef QJ_HAVE_MIRROR_WINDOW
    windows.emplace_back(new MirrorWidget(1));
#endif
}

struct Reference {
    QString path;  // ":/..."
    QString where;  // file:line
};

// Names that are completed at run time (a folder followed by a computed
// name) are checked as folders; placeholders cannot be checked here.
// Comments that stand for a family of paths (":/image/...") are not paths.
bool Checkable(const QString& path)
{
    return !path.contains(QLatin1Char('%')) && !path.contains(QLatin1String("...")) && path.size() > 2;
}

bool Exists(const QString& path)
{
    const QFileInfo info(path);
    if (path.endsWith(QLatin1Char('/')))
        return info.isDir();
    if (info.exists())
        return true;
    // A picture named without its ending: the image reader tries the known ones.
    return QFileInfo(path).suffix().isEmpty() &&
           (QFile::exists(path + QLatin1String(".png")) || QFile::exists(path + QLatin1String(".jpg")));
}

// ":/..." texts in the program's sources (code, forms, style sheets).
std::vector<Reference> SourceReferences()
{
    static const QRegularExpression literal(QStringLiteral("(:/[A-Za-z0-9_./\\-]*)"));
    std::vector<Reference> found;
    const QDir root(QStringLiteral(QJ_SOURCE_DIR));
    // The program's own code. The account module carries a bundle of its own
    // and the whiteboard is a program of its own; their tests check theirs.
    for (const char* area : {"UI", "common"}) {
        QDirIterator files(root.filePath(QString::fromLatin1(area)), {"*.cpp", "*.h", "*.ui", "*.css", "*.qss"},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            int line = 0;
            QTextStream in(&file);
            while (!in.atEnd()) {
                const QString text = in.readLine();
                ++line;
                // Only where a resource path can stand: in quotes or in url(...).
                for (auto it = literal.globalMatch(text); it.hasNext();) {
                    const QRegularExpressionMatch m = it.next();
                    const int at = m.capturedStart(1);
                    const QChar before = at > 0 ? text.at(at - 1) : QChar();
                    if (before != QLatin1Char('"') && before != QLatin1Char('(') && before != QLatin1Char('>'))
                        continue;
                    const QString path = m.captured(1);
                    if (Checkable(path))
                        found.push_back({path, root.relativeFilePath(file.fileName()) + ":" + QString::number(line)});
                }
            }
        }
    }
    return found;
}

class ResourceBundleTest : public ::testing::Test {
protected:
    void SetUp() override { MakeEveryWindow(); }
};

TEST_F(ResourceBundleTest, EveryPathTheSourcesNameIsInTheBundle)
{
    const std::vector<Reference> references = SourceReferences();
    ASSERT_GT(references.size(), 100u) << "the scan found too little to be looking at the sources";
    int checked = 0;
    for (const Reference& reference : references) {
        ++checked;
        EXPECT_TRUE(Exists(reference.path)) << reference.path.toStdString() << " named at " << reference.where.toStdString();
    }
    EXPECT_GT(checked, 0);
}

// The resource names of the program's own style sheets (under qss/ in its
// source folders; the account module's sheets are its own bundle's).
QSet<QString> ProgramSheetNames()
{
    QSet<QString> names;
    QDirIterator files(QStringLiteral(QJ_SOURCE_DIR "/UI"), {"*.css", "*.qss"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const int qss = path.lastIndexOf(QLatin1String("/qss/"));
        if (qss >= 0)
            names.insert(QStringLiteral(":") + path.mid(qss));
    }
    return names;
}

TEST_F(ResourceBundleTest, EveryUrlOfEveryStyleSheetInTheBundleResolves)
{
    static const QRegularExpression url(QStringLiteral("url\\(\\s*([^)\\s]+)\\s*\\)"));
    const QSet<QString> programSheets = ProgramSheetNames();
    ASSERT_FALSE(programSheets.isEmpty());
    int sheets = 0;
    QDirIterator files(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!programSheets.contains(path))
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        ++sheets;
        for (auto it = url.globalMatch(text); it.hasNext();) {
            QString target = it.next().captured(1);
            target.remove(QLatin1Char('"')).remove(QLatin1Char('\''));
            if (!target.startsWith(QLatin1String(":/")))
                target.prepend(QLatin1Char(':'));
            EXPECT_TRUE(QFile::exists(target)) << target.toStdString() << " in " << path.toStdString();
        }
    }
    // The main window, its pages, the dialogs, the chooser and the settings pages.
    EXPECT_GE(sheets, 25);
}

TEST_F(ResourceBundleTest, EveryWindowStyleSheetOfTheProgramIsThere)
{
    const char* sheets[] = {
        ":/qss/main-window.css", ":/qss/parts/home-widget.css", ":/qss/parts/view-widget.css",
        ":/qss/parts/view-mask-widget.css", ":/qss/parts/basic-setting-widget.css", ":/qss/parts/about-us-widget.css",
        ":/qss/dialog/inputipdialog.css", ":/qss/dialog/input-name-dialog.css", ":/qss/dialog/preview-dialog.css",
        ":/qss/dialog/answerchoicedialog.css", ":/qss/dialog/answercompletiondialog.css",
        ":/qss/dialog/answerjudgmentdialog.css", ":/qss/dialog/appdownloaddialog.css",
        ":/qss/dialog/appdownloadqrdialog.css", ":/qss/dialog/census-answer-dialog.css",
        ":/qss/dialog/loading-dialog.css", ":/qss/dialog/lock-ip-dialog.css", ":/qss/dialog/login-dialog.css",
        ":/qss/dialog/message-box-dialog.css", ":/qss/dialog/nomember.css", ":/qss/dialog/question-type-dialog.css",
        ":/qss/dialog/receive-file-progress-dialog.css", ":/qss/dialog/request-mirror-dialog.css",
        ":/qss/dialog/send-file-progress-dialog.css", ":/qss/dialog/setting-dialog.css",
        ":/qss/dialog/show-host-info-dialog.css"};
    for (const char* sheet : sheets)
        EXPECT_TRUE(QFile::exists(QString::fromLatin1(sheet))) << sheet;
}

TEST_F(ResourceBundleTest, PicturesAreDrawnForScaleOneAndAHalf)
{
    // Pictures of the main window and its pages are twice their layout size,
    // so a window at 1.5 shows them downscaled, never blown up.
    struct Picture {
        const char* path;
        QSize layoutSize;
    } pictures[] = {{":/image/main-title-widget/min.png", {24, 24}},
                    {":/image/main-title-widget/close.png", {24, 24}},
                    {":/image/main-title-widget/lock.png", {20, 20}},
                    {":/image/main-title-widget/avatar_mask.png", {45, 45}},
                    {":/image/homewideget/inbetweening.png", {400, 310}},
                    {":/image/homewideget/create_share.png", {220, 36}},
                    {":/image/view-widget/batch.png", {18, 18}},
                    {":/image/view-widget/none.png", {200, 200}},
                    {":/image/center-widget/split.png", {12, 60}},
                    {":/image/center-widget/fullscreen_glyph.png", {18, 14}},
                    {":/image/inputip/inputip.png", {260, 107}}};
    for (const Picture& picture : pictures) {
        const QImage image(QString::fromLatin1(picture.path));
        EXPECT_EQ(image.size(), picture.layoutSize * 2) << picture.path;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new apptest::AppEnvironment());
    return RUN_ALL_TESTS();
}
