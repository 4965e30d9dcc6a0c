#include "TitleHeader.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVariant>

#include "TesseraResources.h"
#include "corelink.h"

namespace {

const char kStyleSheet[] = ":/title/title_black.css";

QString ThemeColor()
{
    const bg::Value def("#000000");
    if (!CD || !CD->appInfo) return QString::fromUtf8(def.toString().c_str());
    return QString::fromStdString(CD->appInfo->GetConfig("theme_color", def, 0).toString());
}

bool IsMaximizedOrFull(const QWidget* w)
{
    return w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
}

}  // namespace

TitleHeader::TitleHeader(QWidget* window, bool maximizable, bool minimable) : QWidget(nullptr), window_(window)
{
    applyWindowProperties();
    setObjectName(QStringLiteral("titleHeader"));
    buildLayout(maximizable, minimable);
    loadStyleSheet();
    // A window that does not say how high its title area is gets the bar's
    // styled height, not the size of a fresh, never laid-out widget.
    if (!window_ || !window_->property("header_height").isValid()) ensurePolished();
}

TitleHeader::~TitleHeader()
{
    if (window_ && maxButton_) window_->removeEventFilter(this);
}

int TitleHeader::titleHeight() const
{
    const QVariant h = window_ ? window_->property("header_height") : QVariant();
    return h.isValid() ? h.toInt() : height();
}

void TitleHeader::applyWindowProperties()
{
    if (!window_) return;
    const QVariant visible = window_->property("header_visible");
    if (visible.isValid() && !visible.toBool()) setVisible(false);

    color_ = ThemeColor();
    const QVariant color = window_->property("header_color");
    if (color.isValid()) color_ = color.toString();

    const QVariant btns = window_->property("header_btns");
    if (btns.isValid()) {
        for (const QVariant& v : btns.toList()) titleObjects_.append(v.value<QObject*>());
    }
    setFixedHeight(titleHeight());
}

void TitleHeader::buildLayout(bool maximizable, bool minimable)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* leading = new QHBoxLayout();
    leading->setContentsMargins(11, 0, 0, 0);

    iconButton_ = new QPushButton(this);
    const QIcon icon = window_ ? window_->windowIcon() : QIcon();
    if (icon.isNull())
        iconButton_->hide();
    else
        iconButton_->setIcon(icon);
    titleObjects_.append(iconButton_);

    titleLabel_ = new QLabel(this);
    titleLabel_->setObjectName(QStringLiteral("label_title"));
    const QString title = window_ ? window_->windowTitle() : QString();
    if (title.isEmpty())
        titleLabel_->hide();
    else
        titleLabel_->setText(title);
    titleObjects_.append(titleLabel_);

    leading->addWidget(iconButton_);
    leading->addWidget(titleLabel_);
    layout->addLayout(leading);
    layout->addStretch();

    if (window_) {
        connect(window_, &QWidget::windowIconChanged, iconButton_, [this](const QIcon& newIcon) {
            iconButton_->setIcon(newIcon);
            iconButton_->show();
        });
        connect(window_, &QWidget::windowTitleChanged, titleLabel_, [this](const QString& text) {
            titleLabel_->setText(text);
            titleLabel_->show();
        });
    }

    if (minimable) {
        minButton_ = new QPushButton(this);
        minButton_->setObjectName(QStringLiteral("pushButton_tessera_min"));
        titleObjects_.append(minButton_);
        layout->addWidget(minButton_);
        connect(minButton_, &QPushButton::clicked, this, [this] {
            if (window_) window_->showMinimized();
        });
    }

    if (maximizable) {
        maxButton_ = new QPushButton(this);
        maxButton_->setObjectName(QStringLiteral("pushButton_tessera_max"));
        maxButton_->setCheckable(true);
        QIcon maxIcon;
        maxIcon.addFile(QStringLiteral(":/title/default/button_maximize_white.svg"), QSize(64, 44), QIcon::Normal, QIcon::Off);
        maxIcon.addFile(QStringLiteral(":/title/default/button_restore_white.svg"), QSize(64, 44), QIcon::Normal, QIcon::On);
        maxButton_->setIcon(maxIcon);
        titleObjects_.append(maxButton_);
        layout->addWidget(maxButton_);
        connect(maxButton_, &QPushButton::clicked, this, [this] {
            if (!window_) return;
            if (IsMaximizedOrFull(window_))
                window_->showNormal();
            else
                window_->showMaximized();
            // A window manager that refuses the change sends no state
            // change; the button must not claim a state the window lacks.
            maxButton_->setChecked(window_->windowState() & Qt::WindowMaximized);
        });
        if (window_) window_->installEventFilter(this);
        connect(this, &TitleHeader::windowStateChanged, this, &TitleHeader::syncMaximizeButton);
    }

    closeButton_ = new QPushButton(this);
    closeButton_->setObjectName(QStringLiteral("pushButton_tessera_close"));
    titleObjects_.append(closeButton_);
    layout->addWidget(closeButton_);
    connect(closeButton_, &QPushButton::clicked, this, [this] {
        if (window_) window_->close();
    });
}

void TitleHeader::loadStyleSheet()
{
    RegisterTesseraResources();
    QFile file(QString::fromLatin1(kStyleSheet));
    QByteArray contents;
    if (file.open(QIODevice::ReadOnly)) {
        contents = file.readAll();
    } else {
        QMessageBox::information(nullptr, QStringLiteral("open qss failed: %1").arg(QString::fromLatin1(kStyleSheet)),
                                 tr("确定"), QMessageBox::Ok);
    }
    setStyleSheet(QString::fromUtf8(contents));
}

void TitleHeader::syncMaximizeButton()
{
    if (!maxButton_ || !window_) return;
    const bool maximized = window_->windowState() & Qt::WindowMaximized;
    maxButton_->setChecked(maximized);
    maxButton_->setToolTip(maximized ? tr("Restore") : tr("Maximize"));
}

bool TitleHeader::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::WindowStateChange) {
        emit windowStateChanged();
        window_->update();
    }
    return QWidget::eventFilter(watched, event);
}

void TitleHeader::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), QColor(color_));
}
