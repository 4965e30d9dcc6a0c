#include "HomeWidget.h"

#include <QButtonGroup>
#include <QHash>
#include <QHostInfo>
#include <QListWidgetItem>
#include <QRegExp>
#include <QStyle>
#include <QTimer>
#include <QToolTip>

#include "AdminButtonsForm.h"
#include "InputIPDialog.h"
#include "InputNameDialog.h"
#include "ItemButton.h"
#include "MainWindowHost.h"
#include "MainWindowResources.h"
#include "MessageBoxDialog.h"
#include "MessageBoxResult.h"
#include "QssManager.h"
#include "SettingsUtil.h"
#include "ui_HomeWidget.h"

namespace {

const QLatin1String kDesktopPrefix("DESKTOP-");

// Asks whether to type again; true for "确定".
bool AskAgain(QWidget* parent, const QString& question)
{
    MessageBoxDialog box(parent);
    box.SetMessage(question);
    box.SetButtons(2, HomeWidget::tr("确定"), HomeWidget::tr("取消"));
    return box.exec() == MessageBoxOk;
}

}  // namespace

HomeWidget::HomeWidget(MainWindowHost* host, QWidget* parent) : QWidget(parent), ui_(new Ui::HomeWidget), host_(host)
{
    MainWindowResources::Use();
    ui_->setupUi(this);
    (new QssManager(this, false))->Load(QStringLiteral(":/qss/parts/home-widget.css"));
    group_ = new QButtonGroup(this);

    ui_->widget_join_share->setFixedSize(static_cast<int>(260 * g_dpiScale), static_cast<int>(kEmptyHeight * g_dpiScale));
    ui_->stackedWidget->setCurrentWidget(ui_->page_no_share);
    ui_->label_hint->show();

    QString name = Settings().ShareName();
    if (name.isEmpty()) {
        name = DefaultShareName(QHostInfo::localHostName());
        Settings().SetShareName(name);
    }
    ui_->lineEdit_create_share->setText(name);

    // The field holds a limited number of characters: it says so, and a key or a paste
    // that would go past it is refused where the user looks.
    const int limit = ui_->lineEdit_create_share->maxLength();
    ui_->lineEdit_create_share->setPlaceholderText(tr("共享名（最多%1个字）").arg(limit));
    refusedTimer_ = new QTimer(this);
    refusedTimer_->setSingleShot(true);
    refusedTimer_->setInterval(kRefusedShownMs);
    connect(refusedTimer_, &QTimer::timeout, this, [this] { ShowNameCount(false); });
    connect(ui_->lineEdit_create_share, &QLineEdit::textChanged, this, [this] { ShowNameCount(false); });
    connect(ui_->lineEdit_create_share, &QLineEdit::inputRejected, this, [this] {
        ShowNameCount(true);
        refusedTimer_->start();
        QLineEdit* edit = ui_->lineEdit_create_share;
        QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())),
                           tr("共享名最多%1个字").arg(edit->maxLength()), edit);
    });
    ShowNameCount(false);
}

void HomeWidget::ShowNameCount(bool refused)
{
    QLabel* count = ui_->label_name_count;
    count->setText(QStringLiteral("%1/%2")
                       .arg(ui_->lineEdit_create_share->text().size())
                       .arg(ui_->lineEdit_create_share->maxLength()));
    if (count->property("refused").toBool() != refused) {
        count->setProperty("refused", refused);
        count->style()->unpolish(count);
        count->style()->polish(count);
    }
}

HomeWidget::~HomeWidget() { delete ui_; }

QString HomeWidget::DefaultShareName(const QString& hostName)
{
    return hostName.startsWith(kDesktopPrefix, Qt::CaseSensitive) ? hostName.mid(kDesktopPrefix.size()) : hostName;
}

bool HomeWidget::IsValidAddress(const QString& text)
{
    static const QRegExp pattern(QStringLiteral("^((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])[\\.]){3}"
                                                "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])$"),
                                 Qt::CaseSensitive, QRegExp::RegExp);
    QRegExp matcher(pattern);
    return matcher.indexIn(text) == 0;
}

HomeWidget::ManualJoin HomeWidget::CheckManualJoin(const QString& address, const QString& userName)
{
    if (!IsValidAddress(address))
        return ManualJoin::AskAddressAgain;
    return userName.isEmpty() ? ManualJoin::AskNameAgain : ManualJoin::Join;
}

void HomeWidget::UpdateHostList(const QVector<ShareHostInfo>& hosts)
{
    const QVector<ShareHostInfo> shown = hosts.mid(0, kMaxListedShares);
    // Two entries that read the same are marked, so that nobody takes one for the other.
    QHash<QString, int> nameCount;
    for (const ShareHostInfo& host : shown)
        ++nameCount[AdminButtonsForm::DisplayName(host.name)];
    QVector<bool> sameName;
    sameName.reserve(shown.size());
    for (const ShareHostInfo& host : shown)
        sameName.append(nameCount.value(AdminButtonsForm::DisplayName(host.name)) > 1);

    auto* checked = qobject_cast<ItemButton*>(group_->checkedButton());
    const QString checkedIp = checked ? checked->Ip() : QString();
    const quint16 checkedPort = checked ? checked->Port() : 0;

    // Rows are kept and only what changed is touched: a list that changes many times a
    // second (anyone may announce shares) costs a few labels, not a page of widgets.
    const int rows = (shown.size() + AdminButtonsForm::kButtonsPerRow - 1) / AdminButtonsForm::kButtonsPerRow;
    while (ui_->listWidget->count() > rows)
        delete ui_->listWidget->takeItem(ui_->listWidget->count() - 1);  // its row widget goes with it
    while (ui_->listWidget->count() < rows) {
        auto* row = new AdminButtonsForm(group_, nullptr);
        row->SetupButtons();
        auto* item = new QListWidgetItem(ui_->listWidget);
        item->setSizeHint(QSize(0, static_cast<int>((AdminButtonsForm::kButtonHeight + 4) * g_dpiScale)));
        ui_->listWidget->setItemWidget(item, row);
    }
    for (int r = 0; r < rows; ++r) {
        auto* row = qobject_cast<AdminButtonsForm*>(ui_->listWidget->itemWidget(ui_->listWidget->item(r)));
        const int first = r * AdminButtonsForm::kButtonsPerRow;
        if (row)
            row->SetHosts(shown.mid(first, AdminButtonsForm::kButtonsPerRow),
                          sameName.mid(first, AdminButtonsForm::kButtonsPerRow));
    }

    // The highlight belongs to a share, not to a place in the list.
    if (checked && (checked->isHidden() || checked->Ip() != checkedIp || checked->Port() != checkedPort)) {
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
    }

    const bool any = !shown.isEmpty();
    ui_->stackedWidget->setCurrentWidget(any ? ui_->page_share : ui_->page_no_share);
    ui_->widget_join_share->setFixedSize(static_cast<int>(260 * g_dpiScale),
                                         static_cast<int>((any ? kListHeight : kEmptyHeight) * g_dpiScale));
    ui_->label_hint->setVisible(!any);
}

void HomeWidget::on_pushButton_create_share_clicked()
{
    const QString name = ui_->lineEdit_create_share->text();
    if (!name.isEmpty()) {
        if (host_)
            host_->CreateShare(name);
        return;
    }
    MessageBoxDialog box(nullptr);
    box.SetMessage(tr("请先输入共享名！"));
    box.SetButtons(1, tr("确定"), QString());
    box.exec();
}

void HomeWidget::on_pushButton_manual_input_clicked()
{
    InputIPDialog dialog(Settings(), window());
    if (dialog.exec() == 0)
        return;
    for (;;) {
        const QString userName = dialog.GetUserName();
        const QString address = dialog.GetIP();
        const ManualJoin check = CheckManualJoin(address, userName);
        if (check == ManualJoin::Join) {
            if (host_)
                host_->JoinShare(address, kManualJoinPort, userName);
            return;
        }
        const QString question = check == ManualJoin::AskAddressAgain ? tr("IP格式错误, 是否重新输入？")
                                                                      : tr("昵称为空, 是否重新输入？");
        if (!AskAgain(&dialog, question))
            return;
        if (dialog.exec() == 0)
            return;
    }
}

void HomeWidget::on_lineEdit_create_share_editingFinished() { Settings().SetShareName(ui_->lineEdit_create_share->text()); }

ProgramSettings HomeWidget::Settings() const { return host_ ? host_->StoredSettings() : ProgramSettings(); }

void HomeWidget::JoinHost(AdminButtonsForm* row, ItemButton* button)
{
    Q_UNUSED(row);
    // The name dialog runs its own event loop, in which a new host list may
    // replace every row: it must not run under the clicked button's handler,
    // and it works on copies of what the button keeps.
    const QString ip = button->Ip();
    const quint16 port = button->Port();
    QTimer::singleShot(0, this, [this, ip, port] {
        InputNameDialog dialog(Settings(), window());
        for (;;) {
            if (dialog.exec() != 1)
                return;
            // Return accepts the dialog even with the field empty; a host
            // turns a nameless viewer away, so ask again as the typed join does.
            if (!dialog.GetName().isEmpty())
                break;
            if (!AskAgain(&dialog, tr("昵称为空, 是否重新输入？")))
                return;
        }
        if (host_)
            host_->JoinShare(ip, port, dialog.GetName());
    });
}
