#include <QApplication>

#include <cstdlib>

#include "BoardApp.h"
#include "QtDialogTranslations.h"
#include "corelink.h"

int main(int argc, char** argv) {
    bg::InitBridge(argc, argv);
    std::atexit(bg::UninitBridge);
    if (CD && CD->appInfo) {
        CD->appInfo->SetVersion("1.0.3");
        CD->appInfo->SetBuildDate("2022.06.21");
    }
    Q_INIT_RESOURCE(whiteboard);

    BoardApp app(argc, argv);
    if (app.isSecondary()) {
        app.sendMessage(QByteArrayLiteral("show"), 100);
        return 0;
    }
    QtDialogTranslations::Install(&app);
    QApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
