#include "BoardDialogs.h"

#include <QDebug>
#include <QGuiApplication>
#include <QWidget>

#include "BoardHotKeys.h"
#include "OverlayWindow.h"
#include "Widgettest.h"
#include "WhiteboardIniFile.h"
#include "shadowframeWidget.h"

namespace {

const char* const kKeyNames[] = {"zoom", "timer", "screen"};

}  // namespace

BoardDialogs::BoardDialogs(QWidget* board, BoardHotKeys* hotKeys)
    : QObject(board), m_board(board), m_hotKeys(hotKeys) {}

void BoardDialogs::toggleTimer() {
    qDebug() << "接收到定时器信号";
    if (m_timer) {
        closeTimer();
        return;
    }
    m_timer = new Widgettest(m_board);
    m_timer->show();
    connect(m_timer, SIGNAL(sg_timerexit()), this, SLOT(closeTimer()));
}

void BoardDialogs::closeTimer() {
    delete m_timer;
    m_timer = nullptr;
    qDebug() << "delete timewidget";
}

void BoardDialogs::openSettings() {
    if (m_settingsWindow)
        return;
    m_settingsWindow = new shadowframeWidget(m_board);
    connect(m_settingsWindow, &shadowframeWidget::sg_zoomkeytext, this,
            [this](const QString& text) { changeKey(QStringLiteral("zoom"), text); });
    connect(m_settingsWindow, &shadowframeWidget::sg_timerkeytext, this,
            [this](const QString& text) { changeKey(QStringLiteral("timer"), text); });
    connect(m_settingsWindow, &shadowframeWidget::sg_screenkeytext, this,
            [this](const QString& text) { changeKey(QStringLiteral("screen"), text); });
    connect(m_settingsWindow, &shadowframeWidget::sg_dirchanged, this,
            [](const QString& dir) { WhiteboardIniFile::Write(QStringLiteral("cutdirectory"), dir); });
    m_settingsWindow->setzoomkeytext(WhiteboardIniFile::Read(QStringLiteral("zoom")));
    m_settingsWindow->settimerkeytext(WhiteboardIniFile::Read(QStringLiteral("timer")));
    m_settingsWindow->setscreenkeytext(WhiteboardIniFile::Read(QStringLiteral("screen")));
    m_settingsWindow->setdirtext(WhiteboardIniFile::Read(QStringLiteral("cutdirectory")));
    m_settingsWindow->setformattext(QStringLiteral(" ") + WhiteboardIniFile::Read(QStringLiteral("picformat")));
    // A key another program held when the board started (or since) does
    // nothing: the window must not show it as if it worked.
    for (const char* name : kKeyNames)
        m_settingsWindow->markKeyTaken(QLatin1String(name), m_hotKeys->heldElsewhere(QLatin1String(name)));
    OverlayWindow::Centre(m_settingsWindow, QGuiApplication::screenAt(m_board->geometry().center()));
    m_settingsWindow->show();
    connect(m_settingsWindow, SIGNAL(sg_shortexit()), this, SLOT(settingsClosed()));
}

void BoardDialogs::settingsClosed() {
    // Deferred: the window asks for its end from inside its own handler.
    if (m_settingsWindow)
        m_settingsWindow->deleteLater();
    m_settingsWindow = nullptr;
}

void BoardDialogs::changeKey(const QString& name, const QString& text) {
    const BoardHotKeys::Change change = m_hotKeys->change(name, text);
    if (!m_settingsWindow)
        return;
    // The window shows the key that holds now, and says when another program
    // keeps the one chosen from working.
    if (!change.applied)
        m_settingsWindow->keepKey(name, change.kept, change.taken);
    m_settingsWindow->markKeyTaken(name, m_hotKeys->heldElsewhere(name));
}
