#pragma once

#include <QObject>
#include <QPointer>

class BoardHotKeys;
class QWidget;
class Widgettest;
class shadowframeWidget;

// The board's own windows: the timer and the settings window. Each opens
// once at a time; the settings window's changes go to the hot keys and the
// INI file at once.
class BoardDialogs : public QObject {
    Q_OBJECT
public:
    // The windows float over board, which owns them.
    BoardDialogs(QWidget* board, BoardHotKeys* hotKeys);

    Widgettest* timer() const { return m_timer; }
    shadowframeWidget* settingsWindow() const { return m_settingsWindow; }

public slots:
    // Opens the timer, or closes it when it is open.
    void toggleTimer();
    // Opens the settings window centred on the board's screen; raises
    // nothing and opens nothing new while it is open.
    void openSettings();

private slots:
    void closeTimer();
    void settingsClosed();
    void changeKey(const QString& name, const QString& text);

private:
    QWidget* m_board;
    BoardHotKeys* m_hotKeys;
    Widgettest* m_timer = nullptr;
    shadowframeWidget* m_settingsWindow = nullptr;
};
