// A test-only Qt plugin loaded into the real program (QT_QPA_GENERIC_PLUGINS=
// qjinspect, QT_PLUGIN_PATH=<tests-bin>/plugins): it tells the test where the
// program's widgets are and what they show, over a local socket named by
// QJ_INSPECT_SOCKET. It never acts on the program: the test drives it by X
// input alone.
//
// One request per line, one compact JSON answer per line:
//   widgets KEY   -> {"widgets":[{"class","name","x","y","w","h","text","checked","enabled","window",
//                    "windowClass","shown","toolTip","toolTipShown","advance","placeholder"}]}
//                    every visible widget whose objectName or class name is KEY, in
//                    the X server's pixels (window: the X id of its top-level window);
//                    shown: the characters a label (or a tool-tip) puts on the screen,
//                    as its text format makes of its text; advance: the width in
//                    logical pixels of a label's first shown line (a button's text) in
//                    its font;
//                    placeholder: a line edit's hint, shown while it is empty
//   rows KEY      -> {"rows":[{"text","x","y","w","h","checked","windowClass","shown","toolTip"}]} the
//                    rows under the root of the visible item view named KEY, in the X
//                    server's pixels; shown: what the row says of itself besides its text
//                    (its accessible description, as a screen reader reads it)
//   windows       -> {"windows":[{"class","name","title","x","y","w","h","window","modal","active"}]}
//   grab KEY      -> {"grab":{"x","y","w","h","png"}} the first visible widget whose objectName or
//                    class name is KEY as it renders itself (png: Base64 of a PNG in the X
//                    server's pixels), to compare with what the screen shows there; {} when none
//   sync          -> {"synced":true} once the program has handled every event the X server
//                    sent it before the request, and what that changed on its windows has
//                    reached the server: input given before it was taken or not, for good
//   late          -> {"lateMs":N,"ticks":T} the most a 10 ms timer on the GUI thread came late
//                    since the last such request (or the start), over T ticks; every
//                    lateness over 100 ms is also written to standard error as
//                    "qjinspect: the GUI thread was N ms late", so that one at the
//                    program's very end is seen too
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <QX11Info>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>

namespace {

// Where the X server has the widget's top-level window: the window manager may
// have placed it without the program hearing of it yet, and the test clicks
// where the window really is.
QPoint WindowOrigin(const QWidget* window) {
    Display* display = QX11Info::display();
    if (!display)
        return window->mapToGlobal(QPoint(0, 0));
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, window->winId(), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return QPoint(x, y);
}

// In the server's (device) pixels, as X input takes them: where Qt scales the
// screen, a widget's logical pixel is devicePixelRatio of them.
QJsonObject Geometry(const QWidget* widget, const QRect& local) {
    const QWidget* window = widget->window();
    const qreal ratio = window->devicePixelRatioF();
    const QPoint topLeft =
        WindowOrigin(window) + (QPointF(widget->mapTo(window, local.topLeft())) * ratio).toPoint();
    const QPoint seen = widget->mapToGlobal(local.topLeft());
    return QJsonObject{{"x", topLeft.x()}, {"y", topLeft.y()}, {"w", qRound(local.width() * ratio)},
                       {"h", qRound(local.height() * ratio)}, {"qtX", seen.x()}, {"qtY", seen.y()}};
}

QString TextOf(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentText();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget))
        return spin->text();
    return widget->windowTitle();
}

// What a text renders to as characters: rich text is laid out as a document first.
QString Rendered(const QString& text, Qt::TextFormat format) {
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// Every visible widget whose objectName or class name is key, window by window.
QList<QWidget*> Matching(const QString& key) {
    QList<QWidget*> found;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        QList<QWidget*> all = top->findChildren<QWidget*>();
        all.prepend(top);
        for (QWidget* widget : all) {
            // A dialog is a top-level window and its parent's child: count it once.
            if (widget->window() == top && widget->isVisible() &&
                (widget->objectName() == key || widget->inherits(key.toLatin1().constData())))
                found.append(widget);
        }
    }
    return found;
}

QJsonObject Widgets(const QString& key) {
    QJsonArray found;
    for (QWidget* widget : Matching(key)) {
        QJsonObject entry = Geometry(widget, widget->rect());
        entry["class"] = QString::fromLatin1(widget->metaObject()->className());
        entry["name"] = widget->objectName();
        entry["text"] = TextOf(widget);
        entry["enabled"] = widget->isEnabled();
        entry["window"] = double(widget->window()->winId());
        entry["windowClass"] = QString::fromLatin1(widget->window()->metaObject()->className());
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            entry["checked"] = button->isChecked();
            entry["advance"] = button->fontMetrics().horizontalAdvance(button->text());
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const QString shown = Rendered(label->text(), label->textFormat());
            entry["shown"] = shown;
            entry["advance"] = label->fontMetrics().horizontalAdvance(shown.section(QLatin1Char('\n'), 0, 0));
        }
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            entry["placeholder"] = edit->placeholderText();
        if (!widget->toolTip().isEmpty()) {
            entry["toolTip"] = widget->toolTip();
            entry["toolTipShown"] = Rendered(widget->toolTip(), Qt::AutoText);
        }
        found.append(entry);
    }
    return QJsonObject{{"widgets", found}};
}

QJsonObject Rows(const QString& key) {
    QJsonArray rows;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (QAbstractItemView* view : top->findChildren<QAbstractItemView*>(key)) {
            if (view->window() != top || !view->isVisible() || !view->model())
                continue;
            // The rows the view shows: those under its root (a file chooser's folder).
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row) {
                const QModelIndex index = view->model()->index(row, 0, root);
                QJsonObject entry = Geometry(view->viewport(), view->visualRect(index));
                entry["text"] = index.data(Qt::DisplayRole).toString();
                entry["checked"] = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
                entry["windowClass"] = QString::fromLatin1(top->metaObject()->className());
                entry["shown"] = index.data(Qt::AccessibleDescriptionRole).toString();
                entry["toolTip"] = index.data(Qt::ToolTipRole).toString();
                rows.append(entry);
            }
        }
    }
    return QJsonObject{{"rows", rows}};
}

QJsonObject Windows() {
    QJsonArray windows;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        QJsonObject entry = Geometry(top, top->rect());
        entry["class"] = QString::fromLatin1(top->metaObject()->className());
        entry["name"] = top->objectName();
        entry["title"] = top->windowTitle();
        entry["window"] = double(top->winId());
        entry["modal"] = top == QApplication::activeModalWidget();
        entry["active"] = top->isActiveWindow();
        windows.append(entry);
    }
    return QJsonObject{{"windows", windows}};
}

QJsonObject Grab(const QString& key) {
    const QList<QWidget*> found = Matching(key);
    if (found.isEmpty())
        return QJsonObject();
    QWidget* widget = found.first();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    widget->grab().toImage().save(&buffer, "PNG");
    QJsonObject entry = Geometry(widget, widget->rect());
    entry["png"] = QString::fromLatin1(png.toBase64());
    return QJsonObject{{"grab", entry}};
}

// A timer on the GUI thread and how late it has come: a window that freezes shows here.
class LatenessWatch : public QObject {
public:
    static constexpr int kTickMs = 10;
    static constexpr qint64 kReportMs = 100;

    LatenessWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.elapsed();
            const qint64 late = std::max<qint64>(0, now - last_ - kTickMs);
            last_ = now;
            ++ticks_;
            maxLate_ = std::max(maxLate_, late);
            if (late > kReportMs)
                std::fprintf(stderr, "qjinspect: the GUI thread was %lld ms late\n", static_cast<long long>(late));
        });
        clock_.start();
        timer_.start();
    }
    QJsonObject Take() {
        const QJsonObject answer{{"lateMs", double(maxLate_)}, {"ticks", double(ticks_)}};
        maxLate_ = 0;
        ticks_ = 0;
        return answer;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 maxLate_ = 0;
    qint64 ticks_ = 0;
};

LatenessWatch* g_lateness = nullptr;

QByteArray Answer(const QByteArray& request) {
    const QString line = QString::fromUtf8(request).trimmed();
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    const QString key = line.section(QLatin1Char(' '), 1);
    QJsonObject answer;
    if (verb == QLatin1String("widgets"))
        answer = Widgets(key);
    else if (verb == QLatin1String("rows"))
        answer = Rows(key);
    else if (verb == QLatin1String("windows"))
        answer = Windows();
    else if (verb == QLatin1String("grab"))
        answer = Grab(key);
    else if (verb == QLatin1String("sync")) {
        // In and handled; what that changed painted now (a scheduled repaint would wait
        // for a timer of Qt's), and out to the server.
        QGuiApplication::sync();
        QCoreApplication::processEvents();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible())
                window->repaint();
        }
        QGuiApplication::sync();
        answer = QJsonObject{{"synced", true}};
    }
    else if (verb == QLatin1String("late") && g_lateness)
        answer = g_lateness->Take();
    else
        answer = QJsonObject{{"error", "unknown request"}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n';
}

class Inspector : public QObject {
public:
    explicit Inspector(const QString& socketPath) {
        // The widgets exist only once the application object does; listen from
        // the first turn of its event loop on.
        QTimer::singleShot(0, this, [this, socketPath] {
            QLocalServer::removeServer(socketPath);
            server_.listen(socketPath);
            g_lateness = new LatenessWatch;
            g_lateness->setParent(this);
        });
        connect(&server_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                    while (socket->canReadLine())
                        socket->write(Answer(socket->readLine()));
                });
            }
        });
    }

private:
    QLocalServer server_;
};

}  // namespace

class InspectorPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "qjinspect.json")
public:
    QObject* create(const QString& key, const QString& /*specification*/) override {
        const QString path = QString::fromLocal8Bit(qgetenv("QJ_INSPECT_SOCKET"));
        if (key.compare(QLatin1String("qjinspect"), Qt::CaseInsensitive) != 0 || path.isEmpty())
            return nullptr;
        return new Inspector(path);
    }
};

#include "InspectorPlugin.moc"
