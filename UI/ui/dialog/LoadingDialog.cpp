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

    setFixedSize(QSize(400, 180) * g_dpiScale);
    // No title row: the whole window is the drag area.
    DialogChrome::SetHeader(this, height());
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
