#include "TimerPageLook.h"

#include <QBoxLayout>
#include <QColor>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>

#include "FontFit.h"

QFont TimerPageLook::MakeFont(const QString& family, int points, bool bold) {
    QFont font(family, points);
    font.setBold(bold);
    return font;
}

void TimerPageLook::SetTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

void TimerPageLook::AddStartResetRow(QWidget* page, QBoxLayout* layout, const char* startName,
                                     const char* resetName, QPushButton** start, QPushButton** reset) {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(25);
    buttons->setContentsMargins(10, 2, 10, 2);
    *start = new QPushButton(QStringLiteral("开始"), page);
    (*start)->setObjectName(QLatin1String(startName));
    (*start)->setCheckable(true);
    *reset = new QPushButton(QStringLiteral("重置"), page);
    (*reset)->setObjectName(QLatin1String(resetName));
    for (QPushButton* button : {*start, *reset}) {
        button->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
}

void TimerPageLook::FitButtonFonts(QPushButton* start, QPushButton* reset) {
    QFont font = FontFit::Fit(reset, MakeFont(QStringLiteral("微软雅黑"), 11, false), 30, QStringLiteral("全屏"));
    reset->setFont(font);
    font.setPointSize(font.pointSize() + 1);
    start->setFont(font);
}
