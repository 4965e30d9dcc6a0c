#pragma once

#include <memory>

#include "SingleApplication.h"

class CtrlForm;

// The whiteboard's application: one board per user; later starts only knock.
class BoardApp : public SingleApplication {
    Q_OBJECT
public:
    BoardApp(int& argc, char** argv);
    ~BoardApp() override;

    CtrlForm* toolBar() const { return m_toolBar.get(); }

private slots:
    void Initialize();
    // A later start knocked ("show"): the session page's whiteboard button
    // was pressed again, so the board comes back if Escape hid it.
    void OnMessage(quint32 instanceId, QByteArray message);

private:
    // Tells the session page the bar is on the screen.
    void SayShown();

    // The bar, and through it the board.
    std::unique_ptr<CtrlForm> m_toolBar;
};
