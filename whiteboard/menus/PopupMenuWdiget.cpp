#include "PopupMenuWdiget.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "PopupMenuFrame.h"

namespace {

const char kNormalStyle[] = "QLabel#%2{border-image:url(%1);}QLabel#%3{color:#808EA0;}";
const char kHoverStyle[] = "QLabel#%2{border-image:url(%1);}QLabel#%3{color:#22B591;}";

}  // namespace

PopupMenuWdiget::PopupMenuWdiget(QWidget* parent) : QWidget(parent) {
    setObjectName("PopupMenuWdiget");
    resize(122, 151);
    auto* verticalLayout = PopupMenuFrame::Build(this, tr("工具选择"), "gridLayout", "frame_popmenu", &m_frame);

    struct Spec {
        const char* button;
        const char* icon;
        const char* text;
        const char* caption;
        const char* normal;
        const char* hover;
    };
    static const Spec kSpecs[kEntries] = {
        {"toolButton_menu_zoom", "label_zoom_icon", "label_zoom_text", "放大镜",
         ":/image/tool_menu_magnifier.png", ":/image/tool_menu_magnifier_hover.png"},
        {"toolButton_menu_timer", "label_timer_icon", "label_timer_text", "计时器",
         ":/image/tool_menu_timer.png", ":/image/tool_menu_timer_hover.png"},
        {"toolButton_menu_screenshot", "label_screenshot_icon", "label_screenshot_text", "截图",
         ":/image/tool_menu_cut.png", ":/image/tool_menu_cut_hover.png"},
        // Without it no control of the whiteboard would open its settings.
        {"toolButton_menu_setting", "label_setting_icon", "label_setting_text", "设置",
         ":/image/tool_menu_setting.png", ":/image/tool_menu_setting_hover.png"},
    };

    setAttribute(Qt::WA_TranslucentBackground);

    m_group = new QButtonGroup(this);
    for (int i = 0; i < kEntries; ++i) {
        const Spec& spec = kSpecs[i];
        auto* button = new QToolButton(m_frame);
        button->setObjectName(spec.button);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        policy.setHorizontalStretch(0);
        policy.setVerticalStretch(0);
        button->setSizePolicy(policy);
        button->setCheckable(true);
        verticalLayout->addWidget(button, 0, Qt::AlignHCenter);
        m_group->addButton(button, i + 1);
        m_entries[i] = Entry{button, spec.icon, spec.text, spec.normal, spec.hover};
    }
    m_entries[0].button->setChecked(true);

    connect(m_group, &QButtonGroup::idClicked, this, &PopupMenuWdiget::sg_buttonType);
    connect(m_group, &QButtonGroup::idClicked, this, &QWidget::hide);

    for (int i = 0; i < kEntries; ++i) {
        const Entry& entry = m_entries[i];
        auto* row = new QHBoxLayout(entry.button);
        auto* icon = new QLabel(entry.button);
        icon->setObjectName(entry.iconName);
        auto* text = new QLabel(entry.button);
        text->setObjectName(entry.textName);
        text->setText(tr(kSpecs[i].caption));
        text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(icon);
        row->addWidget(text);
        entry.button->installEventFilter(this);
        ApplyStyle(entry, false);
    }
}

PopupMenuWdiget::~PopupMenuWdiget() = default;

void PopupMenuWdiget::ApplyStyle(const Entry& entry, bool hovered) {
    entry.button->setStyleSheet(QString::fromLatin1(hovered ? kHoverStyle : kNormalStyle)
                                    .arg(QLatin1String(hovered ? entry.hoverIcon : entry.normalIcon),
                                         QLatin1String(entry.iconName), QLatin1String(entry.textName)));
}

bool PopupMenuWdiget::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Enter || type == QEvent::Leave) {
        for (const Entry& entry : m_entries) {
            if (entry.button == watched) {
                ApplyStyle(entry, type == QEvent::Enter);
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
