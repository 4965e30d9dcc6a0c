#include "OverlayWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QPolygon>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "CompositingManager.h"
#include "KeyboardFocus.h"

namespace {

// Lives as a child of the window it serves.
class KeyboardOnPress : public QObject {
public:
    explicit KeyboardOnPress(QWidget* window) : QObject(window), m_window(window) {
        setObjectName(QStringLiteral("qj_overlay_keyboard"));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
            // Show comes before the window is mapped: ask once Qt has asked for the map.
            if (watched == m_window)
                QTimer::singleShot(0, m_window, [w = m_window] { OverlayWindow::TakeKeyboard(w); });
            break;
        case QEvent::MouseButtonPress:
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == m_window)
                OverlayWindow::TakeKeyboard(m_window);
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget* m_window;
};

// Lives as a child of the window it serves.
class PanelMask : public QObject {
public:
    PanelMask(QWidget* window, QWidget* panel, int radius)
        : QObject(window), m_window(window), m_panel(panel), m_radius(radius) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((watched == m_window && type == QEvent::Show) ||
            (watched == m_panel && (type == QEvent::Resize || type == QEvent::Move)))
            Apply();
        return false;
    }

    void Apply() {
        if (!m_panel)
            return;
        if (CompositingManagerRunning()) {
            if (!m_window->mask().isEmpty())
                m_window->clearMask();
            return;
        }
        const QRect area(m_panel->mapTo(m_window, QPoint(0, 0)), m_panel->size());
        if (m_radius <= 0) {
            m_window->setMask(area);
            return;
        }
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(area), m_radius, m_radius);
        m_window->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    }

private:
    QWidget* m_window;
    QPointer<QWidget> m_panel;
    int m_radius;
};

QScreen* OrPrimary(QScreen* screen) {
    return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

namespace OverlayWindow {

Qt::WindowFlags Flags(Qt::WindowFlags base) {
    return base | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint;
}

void Prepare(QWidget* window, Qt::WindowFlags base, bool takesKeys) {
    window->setWindowFlags(Flags(base));
    if (takesKeys && !window->findChild<QObject*>(QStringLiteral("qj_overlay_keyboard"), Qt::FindDirectChildrenOnly)) {
        // Presses on child widgets reach the application before the window,
        // so the filter listens application-wide and keeps to its window.
        auto* filter = new KeyboardOnPress(window);
        window->installEventFilter(filter);
        if (QCoreApplication* app = QCoreApplication::instance())
            app->installEventFilter(filter);
    }
}

void ShowCovering(QWidget* window, QScreen* screen) {
    if (QScreen* s = OrPrimary(screen))
        window->setGeometry(s->geometry());
    window->show();
}

void Centre(QWidget* window, QScreen* screen) {
    QScreen* s = OrPrimary(screen);
    if (!s)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(s->geometry().center());
    window->move(frame.topLeft());
}

void TakeKeyboard(QWidget* window) {
    if (!window || !window->isVisible())
        return;
    window->activateWindow();
    if (window->windowFlags() & Qt::BypassWindowManagerHint)
        KeyboardFocus::GiveTo(window->winId());
}

void ShowOnlyPanelWithoutCompositor(QWidget* window, QWidget* panel, int radius) {
    if (!window || !panel)
        return;
    auto* mask = new PanelMask(window, panel, radius);
    window->installEventFilter(mask);
    panel->installEventFilter(mask);
}

}  // namespace OverlayWindow
