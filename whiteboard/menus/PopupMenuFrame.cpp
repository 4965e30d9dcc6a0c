#include "PopupMenuFrame.h"

#include <QFrame>
#include <QGridLayout>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

QVBoxLayout* PopupMenuFrame::Build(QWidget* menu, const QString& title, const char* gridName, const char* frameName,
                                   QFrame** frame) {
    menu->setWindowTitle(title);
    auto* gridLayout = new QGridLayout(menu);
    gridLayout->setObjectName(gridName);
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    *frame = new QFrame(menu);
    (*frame)->setObjectName(frameName);
    gridLayout->addWidget(*frame, 0, 0);
    auto* verticalLayout = new QVBoxLayout(*frame);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    menu->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    menu->setWindowFlags(menu->windowFlags() | Qt::NoDropShadowWindowHint);
    return verticalLayout;
}
