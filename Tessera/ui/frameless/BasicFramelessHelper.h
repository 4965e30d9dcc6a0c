#pragma once

#include <QObject>
#include <QObjectList>
#include <QPoint>
#include <QRect>

class QEvent;
class QWidget;
class QWindow;

// Gives a window without a system frame the frame's behaviour back: a
// draggable title strip along the top, resize zones along the edges, and
// maximise/restore by double-clicking the strip. The zones are decided by
// hitTest(); pointer events of the window are routed here by
// NativeEventFilter once the window has a native window. The window owns the
// helper (it is the helper's QObject parent). GUI thread only.
class BasicFramelessHelper : public QObject {
    Q_OBJECT
    Q_PROPERTY(int titleHeight READ titleHeight WRITE setTitleHeight NOTIFY titleHeightChanged)
    Q_PROPERTY(int leftResizeMargin READ leftResizeMargin WRITE setLeftResizeMargin NOTIFY leftResizeMarginChanged)
    Q_PROPERTY(int topResizeMargin READ topResizeMargin WRITE setTopResizeMargin NOTIFY topResizeMarginChanged)
    Q_PROPERTY(int rightResizeMargin READ rightResizeMargin WRITE setRightResizeMargin NOTIFY rightResizeMarginChanged)
    Q_PROPERTY(int bottomResizeMargin READ bottomResizeMargin WRITE setBottomResizeMargin NOTIFY bottomResizeMarginChanged)
    Q_PROPERTY(bool maximizable READ maximizable WRITE setMaximizable)
    Q_PROPERTY(bool minimable READ minimable WRITE setMinimable)

public:
    // What a point of the window is: the codes a desktop frame uses.
    enum HitCode {
        HitNone = -1,
        HitClient = 1,
        HitCaption = 2,
        HitLeft = 10,
        HitRight = 11,
        HitTop = 12,
        HitTopLeft = 13,
        HitTopRight = 14,
        HitBottom = 15,
        HitBottomLeft = 16,
        HitBottomRight = 17,
    };
    Q_ENUM(HitCode)

    explicit BasicFramelessHelper(QWidget* widget);
    ~BasicFramelessHelper() override;

    QWidget* window() const { return widget_; }

    int titleHeight() const { return titleHeight_; }
    int leftResizeMargin() const { return leftMargin_; }
    int topResizeMargin() const { return topMargin_; }
    int rightResizeMargin() const { return rightMargin_; }
    int bottomResizeMargin() const { return bottomMargin_; }
    bool maximizable() const { return maximizable_; }
    bool minimable() const { return minimable_; }
    bool resizable() const { return resizable_; }
    // Storing the flag only: neither the window nor its title bar changes.
    void setMaximizable(bool on) { maximizable_ = on; }
    void setMinimable(bool on) { minimable_ = on; }

    QObjectList titleObjects() const { return titleObjects_; }
    Q_INVOKABLE void addTitleObjects(const QObjectList& objs);
    Q_INVOKABLE void addTitleObject(QObject* obj);

    // x, y in window coordinates. HitNone while the window has no native window.
    int hitTest(int x, int y) const;

    // One event of the window's native window (pointer presses, moves,
    // releases, double-clicks; exposure). Returns true when the event was
    // taken (a move or resize started, or the window was maximised/restored)
    // so the widgets under the point never see it.
    virtual bool handleWindowEvent(QWindow* window, QEvent* event) = 0;
    // Whether a point of the title strip is caption (draggable) rather than
    // one of the widgets that must stay clickable.
    virtual bool isInTitleArea(int x, int y) const = 0;
    // Whether the helper placed the window itself for this showing (a dialog
    // centred over its parent), and where (*at, the window's top-left corner
    // in logical pixels of the desktop): the display must show it there.
    virtual bool placedWindow(QPoint* at) const { Q_UNUSED(at) return false; }

public slots:
    void setTitleHeight(int h);
    void setLeftResizeMargin(int m);
    void setTopResizeMargin(int m);
    void setRightResizeMargin(int m);
    void setBottomResizeMargin(int m);

signals:
    void titleHeightChanged(int h);
    void leftResizeMarginChanged(int m);
    void topResizeMarginChanged(int m);
    void rightResizeMarginChanged(int m);
    void bottomResizeMarginChanged(int m);
    // A resize of the window by its edges has begun / any move or resize has ended.
    void sigResizeBegin();
    void sigResizeEnd();

protected:
    // The handling every helper shares; returns true when the event was taken.
    bool handleBaseEvent(QWindow* window, QEvent* event);
    void setResizable(bool on) { resizable_ = on; }

private:
    void rememberPress(const QPoint& globalPos);
    // Goes on moving (HitCaption) or resizing (an edge code) from the pointer
    // at globalPos: by the window manager when it takes it, else by the
    // helper.
    void beginLoop(QWindow* window, int code, const QPoint& globalPos);
    // The geometry the loop gives the window for the pointer at globalPos.
    void followLoop(const QPoint& globalPos);
    void endLoop();
    void updateCursor(QWindow* window, int code);
    // Makes the toolkit's idea of the window's position the one the display
    // shows (checked once each time the window is mapped).
    void adoptDisplayedPosition(QWindow* window);

    QWidget* widget_;
    QObjectList titleObjects_;
    int titleHeight_ = 0;
    int leftMargin_ = 6;
    int topMargin_ = 6;
    int rightMargin_ = 6;
    int bottomMargin_ = 6;
    bool resizable_ = true;
    bool maximizable_ = true;
    bool minimable_ = true;

    // A move or resize in progress (loopCode_: HitCaption or an edge code),
    // run by the window manager (systemLoop_) or by the helper.
    int loopCode_ = 0;
    bool systemLoop_ = false;
    bool movePending_ = false;
    QPoint pressGlobal_;
    QRect pressGeometry_;
    bool edgeCursor_ = false;
    bool positionChecked_ = false;
};
