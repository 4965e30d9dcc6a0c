/*
 * Builds a frameless, fixed-size dialog offering the stored nickname and the last typed address.
 * The join button is enabled only while the address field is non-empty. Clicking it accepts and
 * writes both fields into the settings copy. Return does the same through the filter installed on
 * every child, and the close button rejects.
 */
#include "InputIPDialog.h"

#include <QRegExp>
#include <QRegExpValidator>

#include "DialogChrome.h"
#include "JoinDialogSupport.h"
#include "MainWindowResources.h"
#include "QssManager.h"
#include "ui_InputIPDialog.h"

InputIPDialog::InputIPDialog(const ProgramSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings), ui_(new Ui::InputIPDialog)
{
    MainWindowResources::Use();
    ui_->setupUi(this);
    setWindowTitle(tr("输入IP"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    (new QssManager(this, false))->Load(QStringLiteral(":/qss/dialog/inputipdialog.css"));

    // The validator refuses keystrokes that cannot lead to four dotted numbers 0-255, but a partly
    // typed address can still stand in the field. This is why the caller checks the address again
    // after exec returns.
    const QRegExp address(QStringLiteral("^((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])[\\.]){3}"
                                         "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])$"),
                          Qt::CaseSensitive, QRegExp::RegExp);
    ui_->lineEdit_IP->setValidator(new QRegExpValidator(address, ui_->lineEdit_IP));

    ui_->lineEdit_name->setText(JoinDialogSupport::StoredOrNewNickname(settings_));

    // The address the user typed last time, if any; else the field is empty and its
    // placeholder says what goes there.
    ui_->lineEdit_IP->setText(settings_.HostAddress());
    // When the stored address is empty, setText changes nothing and emits no textChanged, so the
    // button's state is set explicitly here.
    on_lineEdit_IP_textChanged(ui_->lineEdit_IP->text());

    // Every child gets the filter, so Return pressed in either field or on a button reaches
    // eventFilter.
    JoinDialogSupport::FilterDescendants(this, this);
    const QSize size(qRound(410 * g_dpiScale), qRound(280 * g_dpiScale));
    setFixedSize(size);
    DialogChrome::SetHeader(this,
                            {ui_->pushButton_input_ip_close, ui_->lineEdit_name, ui_->lineEdit_IP,
                             ui_->pushButton_join_share},
                            size.height());
    DialogChrome::MakeFrameless(this);
}

InputIPDialog::~InputIPDialog() { delete ui_; }

QString InputIPDialog::GetIP() const { return ui_->lineEdit_IP->text(); }

QString InputIPDialog::GetUserName() const { return ui_->lineEdit_name->text(); }

bool InputIPDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Return is the button: it stores what the button stores. While the button is
    // disabled it still accepts, storing nothing: the caller asks for the missing text.
    if (JoinDialogSupport::IsAcceptKey(event)) {
        if (ui_->pushButton_join_share->isEnabled())
            on_pushButton_join_share_clicked();
        else
            accept();
        // Consumed, so the key never reaches the focused child or the dialog's own default
        // handling.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void InputIPDialog::on_pushButton_input_ip_close_clicked() { reject(); }

void InputIPDialog::on_pushButton_join_share_clicked()
{
    accept();
    // Both fields are stored as typed, even an address that is not yet a complete one.
    settings_.SetUserName(ui_->lineEdit_name->text());
    settings_.SetHostAddress(ui_->lineEdit_IP->text());
}

void InputIPDialog::on_lineEdit_IP_textChanged(const QString& text)
{
    // Only emptiness counts here; the address format and the nickname are checked by the caller.
    ui_->pushButton_join_share->setEnabled(!text.isEmpty());
}
