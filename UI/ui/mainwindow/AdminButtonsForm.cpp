#include "AdminButtonsForm.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>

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
        button->setFixedHeight(static_cast<int>(kButtonHeight * g_dpiScale));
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

void AdminButtonsForm::SetHosts(const QVector<ShareHostInfo>& hosts, const QVector<bool>& sameName)
{
    hosts_ = hosts.mid(0, kButtonsPerRow);
    for (int i = 0; i < kButtonsPerRow; ++i) {
        auto* button = findChild<ItemButton*>(ButtonName(i));
        if (!button)
            continue;
        if (i >= hosts_.size()) {
            button->hide();
            continue;
        }
        button->SetEntry(hosts_[i], i < sameName.size() && sameName[i]);
        button->show();
    }
}
