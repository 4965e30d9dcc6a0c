/*
 * Scales a window's style sheet and layouts to the primary screen's logical DPI. GetDpiScale works
 * out the factor on each call. Load reads the sheet, passes it through ScaleStyleSheet and sets it
 * on the parent widget. The constructor can walk the parent's widget tree through
 * ScaleWidgetLayouts, which hands each widget's layout to ScaleLayout. Nothing records what was
 * already scaled, so walking the same widgets twice multiplies their margins twice.
 */
#include "QssManager.h"

#include <QFile>
#include <QGuiApplication>
#include <QLayout>
#include <QRegExp>
#include <QScreen>
#include <QWidget>

double g_dpiScale = 1.0;

double GetDpiScale()
{
    // Without a QGuiApplication (none at all, or only a core application) there is no screen to
    // ask, so the factor is 1. At 144 logical DPI it is 1.5.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 1.0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1.0;
    return screen->logicalDotsPerInch() / 96.0;
}

QssManager::QssManager(QObject* parent, bool scaleLayouts) : QObject(parent)
{
    if (scaleLayouts)
        ScaleWidgetLayouts(qobject_cast<QWidget*>(parent));
}

void QssManager::Load(const QString& path)
{
    auto* widget = qobject_cast<QWidget*>(parent());
    if (!widget)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    widget->setStyleSheet(ScaleStyleSheet(QString::fromUtf8(file.readAll())));
}

QString QssManager::ScaleStyleSheet(const QString& text)
{
    const double factor = GetDpiScale();
    // The negated test also returns the text unchanged for a NaN factor.
    if (!(factor > 1.0))
        return text;
    return ScaleStyleSheet(text, factor);
}

QString QssManager::ScaleStyleSheet(const QString& text, double factor)
{
    // A decimal length is scaled as one number; taking only the digits after
    // its point would turn 0.5 into the invalid "0.6.25".
    QRegExp length(QStringLiteral("(\\d+(\\.\\d+)?)px;"));
    QString result = text;
    int pos = 0;
    while ((pos = length.indexIn(result, pos)) != -1) {
        bool ok = false;
        const double value = length.cap(1).toDouble(&ok);
        if (!ok) {
            pos += length.matchedLength();
            continue;
        }
        // With factor 1.5, "12px;" becomes "18px;" and "0.5px;" becomes "0.75px;". pos then skips
        // past the replacement so the new number is not scaled a second time.
        const QString replacement = QString::number(value * factor, 'g', 6) + QStringLiteral("px;");
        result.replace(pos, length.matchedLength(), replacement);
        pos += replacement.length();
    }
    return result;
}

void QssManager::ScaleLayout(QLayout* layout)
{
    if (!layout)
        return;
    const double factor = GetDpiScale();
    int left = 0, top = 0, right = 0, bottom = 0;
    layout->getContentsMargins(&left, &top, &right, &bottom);
    // Truncation rounds down: a margin of 9 at factor 1.25 becomes 11.
    layout->setContentsMargins(static_cast<int>(left * factor), static_cast<int>(top * factor),
                               static_cast<int>(right * factor), static_cast<int>(bottom * factor));
    // A negative spacing means "the style's default" and is no length; below
    // 96 DPI truncating it would turn it into a spacing of 0.
    const int spacing = layout->spacing();
    if (spacing >= 0)
        layout->setSpacing(static_cast<int>(spacing * factor));
    // Only child layouts are visited here. Widgets placed in a layout are children of the widget
    // and are reached by ScaleWidgetLayouts.
    for (QObject* child : layout->children()) {
        if (auto* childLayout = qobject_cast<QLayout*>(child))
            ScaleLayout(childLayout);
    }
}

void QssManager::ScaleWidgetLayouts(QWidget* widget)
{
    if (!widget)
        return;
    if (widget->layout())
        ScaleLayout(widget->layout());
    for (QObject* child : widget->children()) {
        if (auto* childWidget = qobject_cast<QWidget*>(child))
            ScaleWidgetLayouts(childWidget);
    }
}
