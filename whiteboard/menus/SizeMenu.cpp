#include "SizeMenu.h"

#include <QButtonGroup>
#include <QFrame>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include "PopupMenuFrame.h"
#include "WhiteboardSettings.h"

SizeMenu::SizeMenu(QWidget* parent) : QWidget(parent) {
    setObjectName("SizeMenu");
    resize(91, 102);
    auto* verticalLayout = PopupMenuFrame::Build(this, tr("画笔尺寸"), "gridLayout_2", "frame_sizemenu_layout", &m_frame);
    m_frame->setLayoutDirection(Qt::LeftToRight);

    setAttribute(Qt::WA_StyledBackground);

    m_group = new QButtonGroup(this);
    const char* const names[3] = {"pushButton_big", "pushButton_mid", "pushButton_small"};
    QPushButton* buttons[3] = {};
    for (int i = 0; i < 3; ++i) {
        buttons[i] = new QPushButton(m_frame);
        buttons[i]->setObjectName(names[i]);
        buttons[i]->setCheckable(true);
        verticalLayout->addWidget(buttons[i]);
        m_group->addButton(buttons[i], i + 1);
    }
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttons[2]->setChecked(true);
    connect(m_group, &QButtonGroup::idClicked, this, &SizeMenu::slot_sizeChange);

    // The stored width reaches the tool bar on the first event-loop turn, once
    // the bar has connected to sg_sizeChange. The checked button stays as built.
    const int stored = SettingsGetInt("pen_width", 3, true);
    QTimer::singleShot(0, this, [this, stored] { slot_sizeChange(stored); });
}

SizeMenu::~SizeMenu() = default;

int SizeMenu::WidthForId(int id) {
    switch (id) {
    case 1:
        return 6;
    case 2:
        return 3;
    default:
        return 1;
    }
}

void SizeMenu::slot_sizeChange(int id) {
    SettingsSetInt("pen_width", id);
    emit sg_sizeChange(WidthForId(id));
    hide();
}
