#include "InputNameDialog.h"

#include "DialogChrome.h"
#include "JoinDialogSupport.h"
#include "MainWindowResources.h"
#include "QssManager.h"
#include "ui_InputNameDialog.h"

InputNameDialog::InputNameDialog(const ProgramSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings), ui_(new Ui::InputNameDialog)
{
    MainWindowResources::Use();
    ui_->setupUi(this);
    setWindowTitle(tr("输入昵称/学号"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    (new QssManager(this, false))->Load(QStringLiteral(":/qss/dialog/input-name-dialog.css"));
    ui_->pushButton_ok->setEnabled(false);
    ui_->lineEdit_name->setText(JoinDialogSupport::StoredOrNewNickname(settings_));
    JoinDialogSupport::FilterDescendants(this, this);
    // The window chrome appends its (hidden) title row to the dialog's grid:
    // the dialog's own content keeps all the room.
    ui_->gridLayout_3->setRowStretch(0, 1);
    const QSize size(qRound(280 * g_dpiScale), qRound(260 * g_dpiScale));
    setFixedSize(size);
    DialogChrome::SetHeader(this, {ui_->pushButton_goback, ui_->lineEdit_name, ui_->pushButton_ok}, size.height());
    DialogChrome::MakeFrameless(this);
}

InputNameDialog::~InputNameDialog() { delete ui_; }

QString InputNameDialog::GetName() const { return ui_->lineEdit_name->text(); }

bool InputNameDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Return is the button: it stores what the button stores. While the button is
    // disabled it still accepts, storing nothing: the caller asks for the missing text.
    if (JoinDialogSupport::IsAcceptKey(event)) {
        if (ui_->pushButton_ok->isEnabled())
            on_pushButton_ok_clicked();
        else
            accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void InputNameDialog::on_pushButton_ok_clicked()
{
    accept();
    settings_.SetUserName(ui_->lineEdit_name->text());
}

void InputNameDialog::on_lineEdit_name_textChanged(const QString& text) { ui_->pushButton_ok->setEnabled(!text.isEmpty()); }

void InputNameDialog::on_pushButton_goback_clicked() { close(); }
