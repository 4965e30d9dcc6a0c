#include "LoadingDialog.h"

#include <QKeyEvent>

#include "DialogChrome.h"
#include "QssManager.h"
#include "ui_LoadingDialog.h"

LoadingDialog::LoadingDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::LoadingDialog)
{
    DialogChrome::UseResources();
    ui_->setupUi(this);
    setWindowTitle(tr("正在加载"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    auto* qss = new QssManager(this, false);
    qss->Load(QStringLiteral(":/qss/dialog/loading-dialog.css"));

    ui_->progressBar_loading_steps->hide();
    ui_->widget_loading_buttons->hide();
    // The buttons take no focus: Enter presses nothing, as for the busy window.
    ui_->pushButton_loading_retry->setFocusPolicy(Qt::NoFocus);
    ui_->pushButton_loading_cancel->setFocusPolicy(Qt::NoFocus);
    connect(ui_->pushButton_loading_retry, &QPushButton::clicked, this, &LoadingDialog::RetryRequested);
    connect(ui_->pushButton_loading_cancel, &QPushButton::clicked, this, &LoadingDialog::reject);

    setFixedSize(QSize(400, 180) * g_dpiScale);
    // No title row: the whole window is the drag area, but for the buttons of a failed start.
    DialogChrome::SetHeader(this, {ui_->pushButton_loading_retry, ui_->pushButton_loading_cancel}, height());
    DialogChrome::MakeFrameless(this);
}

LoadingDialog::~LoadingDialog()
{
    delete ui_;
}

void LoadingDialog::SetText(const QString& text)
{
    ui_->label_loading_text->setText(text);
}

QString LoadingDialog::Text() const
{
    return ui_->label_loading_text->text();
}

void LoadingDialog::SetSteps(int done, int total, const QString& text)
{
    ui_->widget_loading_buttons->hide();
    ui_->widget_loading->show();
    ui_->progressBar_loading_steps->setMaximum(total);
    ui_->progressBar_loading_steps->setValue(done);
    ui_->progressBar_loading_steps->show();
    ui_->label_loading_text->setText(text);
}

void LoadingDialog::ShowFailure(const QString& text, bool canRetry)
{
    ui_->widget_loading->hide();
    ui_->progressBar_loading_steps->hide();
    ui_->label_loading_text->setText(text);
    ui_->pushButton_loading_retry->setVisible(canRetry);
    ui_->widget_loading_buttons->show();
}

bool LoadingDialog::ShowsFailure() const
{
    return !ui_->widget_loading_buttons->isHidden();
}

void LoadingDialog::keyPressEvent(QKeyEvent* event)
{
    // QDialog would press a default button on Enter; the busy window has
    // nothing to confirm, so only Esc acts.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        reject();
        return;
    }
    QWidget::keyPressEvent(event);
}
