#pragma once

// The whiteboard's settings window: three hot keys, the screenshot folder and
// the screenshot format. It keeps no settings of its own: the owner fills it
// through the set...text methods and receives every change at once.

#include <QPoint>
#include <QString>
#include <QWidget>

class KeyLineEdit;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

class shadowframeWidget : public QWidget {
    Q_OBJECT
public:
    explicit shadowframeWidget(QWidget* parent = nullptr);
    ~shadowframeWidget() override;

    void setzoomkeytext(const QString& text);
    void settimerkeytext(const QString& text);
    void setscreenkeytext(const QString& text);
    void setdirtext(const QString& text);
    // A text that is none of the items changes nothing.
    void setformattext(const QString& text);

    // The owner could not use the key the window sent for key ("zoom",
    // "timer" or "screen"): the edit shows text, the key that still holds,
    // and with taken the window says that the key belongs to another program.
    void keepKey(const QString& key, const QString& text, bool taken);
    // Whether the key of key ("zoom", "timer" or "screen") is held by another
    // program, so that it does nothing now: the window says so as long as it is.
    void markKeyTaken(const QString& key, bool taken);

    // The folder shown, whole (the edit shows it elided when it is long).
    QString folder() const { return m_folder; }

    // The first regular file directly inside dir, empty when there is none.
    static QString FirstFileIn(const QString& dir);

signals:
    void sg_zoomkeytext(QString str);
    void sg_timerkeytext(QString str);
    void sg_screenkeytext(QString str);
    void sg_shortexit();
    void sg_dirchanged(QString str);

public slots:
    void on_Btn_close_clicked();
    void sl_zoomeditfinished();
    void sl_timereditfinished();
    void sl_screeneditfinished();
    void sl_error(QString errorstring);
    void sl_timeout();
    void on_toolButton_change_clicked();
    void on_toolButton_open_clicked();
    void formatchanged(QString str);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void BuildForm();
    KeyLineEdit* EditFor(const QString& key) const;
    void SetFolder(const QString& folder);
    void ShowFolder();
    // The error line when no passing message is shown.
    QString LastingNote() const;

    KeyLineEdit* lineEdit_zoom = nullptr;
    KeyLineEdit* lineEdit_timer = nullptr;
    KeyLineEdit* lineEdit_screen = nullptr;
    QLineEdit* lineEdit = nullptr;
    QComboBox* comboBox = nullptr;
    QLabel* label_error = nullptr;
    QToolButton* Btn_close = nullptr;
    QToolButton* toolButton_change = nullptr;
    QToolButton* toolButton_open = nullptr;

    QString m_folder;
    QPoint dragOffset;
    bool dragging = false;
    QTimer* errorTimer = nullptr;
};
