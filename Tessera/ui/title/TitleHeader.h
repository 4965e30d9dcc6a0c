#pragma once

#include <QObjectList>
#include <QString>
#include <QWidget>

class QPushButton;
class QLabel;

// The title bar put above a frameless window's content: window icon, title,
// and minimise, maximise/restore and close buttons on a coloured strip. It
// also reads how the window describes its own title area through dynamic
// properties ("header_visible", "header_height", "header_color",
// "header_btns"), once, at construction. GUI thread only.
class TitleHeader : public QWidget {
    Q_OBJECT

public:
    TitleHeader(QWidget* window, bool maximizable, bool minimable);
    ~TitleHeader() override;

    // The window's "header_height" when it has one, else this bar's height now.
    int titleHeight() const;
    // The window's "header_btns" widgets, then this bar's own icon, title and buttons.
    QObjectList titleObjects() const { return titleObjects_; }
    QString color() const { return color_; }

signals:
    // The window was maximised, minimised or restored (windows with a maximise button).
    void windowStateChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyWindowProperties();
    void buildLayout(bool maximizable, bool minimable);
    void loadStyleSheet();
    void syncMaximizeButton();

    QWidget* window_;
    QObjectList titleObjects_;
    QString color_;
    QPushButton* iconButton_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QPushButton* minButton_ = nullptr;
    QPushButton* maxButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};
