#include "DesktopResultFileViewer.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "QssManager.h"

namespace {

const char kStyle[] = R"(
QDialog#resultFileWindow { background-color: #FFFFFF; }
QLabel#label_result_path { color: #666666; }
QPlainTextEdit#plainTextEdit_result { border: 1px solid #DCDFE6; border-radius: 3px; color: #333333; }
QPushButton { min-height: 28px; padding: 0 14px; border-radius: 3px; border: 1px solid #DCDFE6;
              background-color: #FFFFFF; color: #333333; }
QPushButton:hover { border-color: #22B591; color: #22B591; }
QPushButton#pushButton_result_close { background-color: #22B591; border-color: #22B591; color: #FFFFFF; }
QPushButton#pushButton_result_close:hover { background-color: #1C9A7B; border-color: #1C9A7B; color: #FFFFFF; }
)";

}  // namespace

void DesktopResultFileViewer::Open(const QString& path)
{
    QFile file(path);
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.read(kMaxBytes));
    else
        text = QObject::tr("无法读取结果文件：%1").arg(file.errorString());

    auto* window = new QDialog(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("resultFileWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QObject::tr("答题结果 - %1").arg(QFileInfo(path).fileName()));
    window->setStyleSheet(QString::fromLatin1(kStyle));
    auto* column = new QVBoxLayout(window);
    auto* where = new QLabel(QDir::toNativeSeparators(path), window);
    where->setObjectName(QStringLiteral("label_result_path"));
    where->setTextFormat(Qt::PlainText);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(where);
    auto* view = new QPlainTextEdit(window);
    view->setObjectName(QStringLiteral("plainTextEdit_result"));
    view->setReadOnly(true);
    view->setPlainText(text);
    column->addWidget(view);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* folder = new QPushButton(QObject::tr("打开所在文件夹"), window);
    folder->setObjectName(QStringLiteral("pushButton_result_folder"));
    folder->setCursor(Qt::PointingHandCursor);
    const QString folderPath = QFileInfo(path).absolutePath();
    QObject::connect(folder, &QPushButton::clicked, window,
                     [folderPath] { QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath)); });
    row->addWidget(folder);
    auto* close = new QPushButton(QObject::tr("关闭"), window);
    close->setObjectName(QStringLiteral("pushButton_result_close"));
    close->setCursor(Qt::PointingHandCursor);
    QObject::connect(close, &QPushButton::clicked, window, &QDialog::close);
    row->addWidget(close);
    column->addLayout(row);
    window->resize(QSize(560, 420) * g_dpiScale);
    window->show();
    window->raise();
    window->activateWindow();
}

std::unique_ptr<ResultFileViewer> DesktopResultFileViewer::Create()
{
    return std::make_unique<DesktopResultFileViewer>();
}
