#pragma once

#include <QPointer>

#include "BasicFramelessHelper.h"
#include "TitleHeader.h"

class ShadowProxy;

// Makes a window frameless and gives it the module's chrome: the title bar
// (TitleHeader) above its content, the drop shadow (ShadowProxy) around it,
// and moving, resizing and maximising from the title strip and the edges.
// Built once per window, before the window is first shown; the helper is the
// window's child and lives as long as it. GUI thread only.
class FramelessWidgetHelper : public BasicFramelessHelper {
    Q_OBJECT

public:
    explicit FramelessWidgetHelper(QWidget* window);
    ~FramelessWidgetHelper() override;

    // What the "make frameless" command does with its argument: a helper for
    // a non-null window (owned by that window), nothing for null. A window
    // handed over again keeps the helper it has, which is returned.
    static FramelessWidgetHelper* makeFrameless(QWidget* window);
    // The helper a window already has, or null.
    static FramelessWidgetHelper* existingHelper(QWidget* window);

    TitleHeader* header() const { return header_; }
    ShadowProxy* shadow() const { return shadow_; }

    // Shows or hides the title bar; the draggable height stays.
    void setTitleBarVisible(bool visible);
    // Hides the title bar with no draggable strip, or shows it with a strip
    // of the bar's height + 6.
    void setTitleBarHidden(bool hidden);

    bool handleWindowEvent(QWindow* window, QEvent* event) override;
    bool isInTitleArea(int x, int y) const override;
    bool placedWindow(QPoint* at) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeHeader();
    // Centres a dialog that nobody placed over its parent window (over the
    // screen without one), right before it is first shown.
    void centreDialog();

    QWidget* widget_;
    // The bar normally belongs to the window's layout, which may go first.
    QPointer<TitleHeader> header_;
    ShadowProxy* shadow_ = nullptr;
    // Placed by centreDialog() while shown, at centredAt_.
    bool centred_ = false;
    QPoint centredAt_;
};
