#include "BoardApp.h"

#include <QMetaObject>
#include <QTimer>

#include "AppStyle.h"
#include "CtrlForm.h"
#include "GraphicsView.h"
#include "LaunchMarker.h"

BoardApp::BoardApp(int& argc, char** argv) : SingleApplication(argc, argv, true, 7, 1000) {
    connect(this, &SingleApplication::receivedMessage, this, &BoardApp::OnMessage);
    QMetaObject::invokeMethod(this, "Initialize", Qt::QueuedConnection);
}

BoardApp::~BoardApp() = default;

void BoardApp::Initialize() {
    if (m_toolBar || isSecondary())
        return;
    m_toolBar = std::make_unique<CtrlForm>(nullptr);
    // Styled before choose mode lifts the bar out of the board, so it leaves
    // the board at its final size and place (top right).
    loadAppStyleSheet();
    m_toolBar->clickChooseButton();
    m_toolBar->showBoardFullScreen();
    SayShown();
}

void BoardApp::SayShown() {
    // Once the loop has sent the windows' mapping on its way.
    QTimer::singleShot(0, this, [] { markBoardShown(); });
}

void BoardApp::OnMessage(quint32, QByteArray message) {
    if (!m_toolBar || message != "show")
        return;
    if (m_toolBar->isPutAway()) {
        m_toolBar->bringBack();
    } else {
        qj::GraphicsView* view = m_toolBar->view();
        if (view->isVisible()) {
            view->raise();
            view->raiseToolsAbove();
        } else {
            view->restoreBoard();
        }
    }
    SayShown();
}
