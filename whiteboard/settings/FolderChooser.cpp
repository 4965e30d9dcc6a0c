#include "FolderChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "OverlayWindow.h"

FolderChooser::FolderChooser(QWidget* parent, const QString& caption, const QString& current) : QDialog(parent) {
    setObjectName(QStringLiteral("folderChooserWindow"));
    setWindowTitle(caption);
    OverlayWindow::Prepare(this, Qt::Dialog, true);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    // The title strip of the settings window, which the chooser opens from.
    m_title = new QWidget(this);
    m_title->setObjectName(QStringLiteral("folderChooserTitle"));
    m_title->setAttribute(Qt::WA_StyledBackground);
    auto* titleRow = new QHBoxLayout(m_title);
    titleRow->setContentsMargins(12, 0, 0, 0);
    titleRow->setSpacing(6);
    auto* label = new QLabel(caption, m_title);
    label->setObjectName(QStringLiteral("folderChooserCaption"));
    titleRow->addWidget(label);
    titleRow->addStretch();
    auto* close = new QToolButton(m_title);
    close->setObjectName(QStringLiteral("folderChooserClose"));
    close->setFocusPolicy(Qt::NoFocus);
    titleRow->addWidget(close);
    column->addWidget(m_title);
    m_title->installEventFilter(this);
    label->installEventFilter(this);

    m_dialog = new QFileDialog(this, caption, StartFolder(current));
    m_dialog->setObjectName(QStringLiteral("folderChooser"));
    m_dialog->setWindowFlags(Qt::Widget);
    m_dialog->setFileMode(QFileDialog::Directory);
    m_dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks |
                         QFileDialog::DontUseNativeDialog);
    column->addWidget(m_dialog);
    connect(m_dialog, &QDialog::finished, this, &QDialog::done);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);

    // As large as the dialog asks, on the screen of the window it opens from.
    resize(sizeHint().expandedTo(QSize(640, 420)));
    QScreen* screen = parent ? QGuiApplication::screenAt(parent->frameGeometry().center()) : nullptr;
    OverlayWindow::Centre(this, screen);
}

QString FolderChooser::chosen() const {
    if (result() != QDialog::Accepted || m_dialog->selectedFiles().isEmpty())
        return QString();
    // As typed it may end in a slash or hold "..".
    return QDir::cleanPath(m_dialog->selectedFiles().first());
}

QString FolderChooser::Choose(QWidget* parent, const QString& caption, const QString& current) {
    FolderChooser chooser(parent, caption, current);
    chooser.exec();
    return chooser.chosen();
}

QString FolderChooser::StartFolder(const QString& current) {
    if (QDir::isAbsolutePath(current)) {
        // Up to the nearest folder that is there.
        QString path = QDir::cleanPath(current);
        for (;;) {
            if (QFileInfo(path).isDir())
                return path;
            const QString up = QFileInfo(path).path();
            if (up == path)
                break;
            path = up;
        }
    }
    return QDir::homePath();
}

bool FolderChooser::eventFilter(QObject* watched, QEvent* event) {
    // Dragged by its title strip, as the settings window is.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_dragOffset = mouse->globalPos() - frameGeometry().topLeft();
            m_dragging = true;
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            move(static_cast<QMouseEvent*>(event)->globalPos() - m_dragOffset);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}
