#include "AdminButtonsForm.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextDocument>

#include "HomeWidget.h"
#include "ItemButton.h"
#include "QssManager.h"

namespace {

const QLatin1String kDesktopPrefix("DESKTOP-");

QString ButtonName(int index) { return QStringLiteral("pushButton_admin%1").arg(index); }

}  // namespace

AdminButtonsForm::AdminButtonsForm(QButtonGroup* group, QWidget* parent) : QWidget(parent), group_(group) {}

QString AdminButtonsForm::DisplayName(const QString& shareName)
{
    return shareName.startsWith(kDesktopPrefix, Qt::CaseSensitive) ? shareName.mid(kDesktopPrefix.size())
                                                                    : shareName;
}

void AdminButtonsForm::SetupButtons()
{
    auto* layout = new QHBoxLayout;
    for (int i = 0; i < kButtonsPerRow; ++i) {
        auto* button = new ItemButton;
        button->setCheckable(true);
        button->setObjectName(ButtonName(i));
        button->setFixedHeight(static_cast<int>(60 * g_dpiScale));
        button->NameLabel()->setText(tr("admin_%1").arg(i));
        button->setAutoExclusive(true);
        if (group_)
            group_->addButton(button, i);
        layout->addWidget(button);
        auto join = [this, button] {
            // The page owns the group every row shares.
            if (auto* page = qobject_cast<HomeWidget*>(group_ ? group_->parent() : nullptr))
                page->JoinHost(this, button);
        };
        connect(button, &ItemButton::sigDoubleClicked, this, join);
        connect(button, &ItemButton::clicked, this, join);
    }
    layout->addStretch();
    layout->setSpacing(static_cast<int>(6 * g_dpiScale));
    layout->setContentsMargins(0, static_cast<int>(2 * g_dpiScale), 0, static_cast<int>(2 * g_dpiScale));
    setLayout(layout);
}

void AdminButtonsForm::AddHost(const ShareHostInfo& host)
{
    hosts_.append(host);
    RefreshButtons();
}

void AdminButtonsForm::RefreshButtons()
{
    for (int i = 0; i < kButtonsPerRow; ++i) {
        auto* button = findChild<ItemButton*>(ButtonName(i));
        if (!button)
            continue;
        if (i >= hosts_.size()) {
            button->hide();
            continue;
        }
        const ShareHostInfo& host = hosts_[i];
        const QString name = DisplayName(host.name);
        // The style sheet fixes the button's size when it is polished.
        button->ensurePolished();
        // The name comes from anyone on the network: the label never reads it
        // as rich text, and the tool tip gets it as a rich text of its literal
        // characters (a tool tip guesses the format, so plain text would not do).
        button->NameLabel()->setText(QFontMetrics(button->font()).elidedText(name, Qt::ElideRight, button->width()));
        button->setToolTip(Qt::convertFromPlainText(name, Qt::WhiteSpaceNormal));
        button->SetHost(host.ip, host.port);
        button->show();
    }
}
