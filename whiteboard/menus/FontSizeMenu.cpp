#include "FontSizeMenu.h"

#include <QButtonGroup>
#include <QFrame>
#include <QToolButton>
#include <QVBoxLayout>

#include "PopupMenuFrame.h"
#include "WhiteboardSettings.h"

FontSizeMenu::FontSizeMenu(QWidget* parent) : QWidget(parent) {
    setObjectName("FontSizeMenu");
    resize(114, 191);
    auto* verticalLayout = PopupMenuFrame::Build(this, tr("文字大小"), "gridLayout_2", "frame_font_size_layout", &m_frame);

    struct Spec {
        const char* name;
        const char* text;
    };
    static const Spec kSpecs[3] = {
        {"toolButton_bigFontSize", "大"}, {"toolButton_midFontSize", "中"}, {"toolButton_smallFontSize", "小"}};
    QToolButton* buttons[3] = {};
    for (int i = 0; i < 3; ++i) {
        buttons[i] = new QToolButton(m_frame);
        buttons[i]->setObjectName(kSpecs[i].name);
        buttons[i]->setText(tr(kSpecs[i].text));
        buttons[i]->setMinimumSize(0, 0);
        buttons[i]->setMaximumSize(16777215, 16777215);
        verticalLayout->addWidget(buttons[i], 0, Qt::AlignHCenter);
    }

    setAttribute(Qt::WA_TranslucentBackground);

    m_group = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        buttons[i]->setCheckable(true);
        m_group->addButton(buttons[i], i + 1);
    }
    buttons[2]->setChecked(true);
    connect(m_group, &QButtonGroup::idClicked, this, &FontSizeMenu::slot_fontSize);
    connect(m_group, &QButtonGroup::idClicked, this, &QWidget::hide);

    // Remembered but not applied: the drawing controller starts with its own text size.
    m_fontSizeChoice = SettingsGetInt("font_size", 1, true);
}

FontSizeMenu::~FontSizeMenu() = default;

int FontSizeMenu::PointSizeForId(int id) {
    switch (id) {
    case 2:
        return 20;
    case 3:
        return 14;
    default:
        return 26;
    }
}

void FontSizeMenu::slot_fontSize(int type) {
    SettingsSetInt("font_size", type);
    m_fontSizeChoice = type;
    emit sg_fontSize(PointSizeForId(type));
}
