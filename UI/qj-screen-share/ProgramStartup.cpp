#include "ProgramStartup.h"

#include <QLocale>
#include <QProcess>
#include <QString>

#include <cstdlib>
#include <memory>

#include "DescriptorLimit.h"
#include "OpenSslExit.h"
#include "QJScreenShare.h"
#include "QjVersion.h"
#include "QtDialogTranslations.h"
#include "SpaceKeyFilter.h"
#include "TerminationSignalWatcher.h"
#include "corelink.h"

namespace {

const char kVersion[] = QJ_VERSION;
const char kProgramName[] = "QJScreenShare";
const char kBuildDate[] = QJ_RELEASE_DATE;
const char kWebsite[] = "https://www.qjscreenshare.example";
// The account service's API root; the account module reads it as "host".
const char kAccountServiceUrl[] = "https://account.qjscreenshare.example/goapi";

}  // namespace

void ProgramStartup::ApplyIdentity() {
    if (!CD || !CD->appInfo)
        return;
    bg::AppInfo* app = CD->appInfo;
    app->SetVersion(kVersion);
    app->SetName(kProgramName);
    app->SetBuildDate(kBuildDate);
    app->SetWebsite(kWebsite);
    app->SetConfig("host", bg::Value(kAccountServiceUrl), 0);
    app->SetConfig("channel_id", bg::Value(0), 0);
    app->SetConfig("product_type", bg::Value(17000), 0);
    app->SetConfig("release", bg::Value(true), 0);
    app->SetConfig("theme_color", bg::Value("#22B591"), 0);
    app->SetConfig("user_version_check", bg::Value(true), 0);
}

int ProgramStartup::Run(int argc, char** argv, const Hooks& hooks) {
    // Before anything may use OpenSSL.
    OpenSslExit::LeaveCleanUpOut();
    // A hosted classroom holds a socket per viewer besides recordings and libraries: the
    // common soft limit of 1024 would be the share's limit.
    DescriptorLimit::RaiseSoftToHard();
    // There is no socket library to start on this platform.
    bg::InitBridge(argc, argv);
    std::atexit(bg::UninitBridge);
    ApplyIdentity();
    QLocale::setDefault(QLocale::c());

    // Not the name it was started by: /usr/bin/qjscreenshare and the program itself (as a
    // restart starts it) must be one program to the single-instance check, and to the
    // desktop, which matches the window to its menu entry by this name.
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));
    int qtArgc = argc;
    auto app = std::make_unique<QJScreenShare>(qtArgc, argv);
    const QString programPath = QCoreApplication::applicationFilePath();

    if (app->IsLaterInstance()) {
        app->NotifyPrimary("show", 100);
        app.reset();
        return 0;
    }

    QtDialogTranslations::Install(app.get());
    auto* spaceFilter = new SpaceKeyFilter(app.get());
    app->installEventFilter(spaceFilter);
    app->setStyleSheet("QPushButton{outline: none;}");
    auto* terminationWatcher = new TerminationSignalWatcher(app.get());
    QJScreenShare* program = app.get();
    QObject::connect(terminationWatcher, &TerminationSignalWatcher::terminationRequested, program,
                     [program](int) { program->Quit(0); });
    if (hooks.beforeLoop)
        hooks.beforeLoop(*app);

    const int code = app->exec();
    app.reset();
    // The settings go to disk before a new copy could read them.
    if (CD && CD->settings)
        CD->settings->Save();

    if (code == kRestartCode) {
        QProcess::startDetached(programPath, QStringList());
        return 0;
    }
    return code;
}
