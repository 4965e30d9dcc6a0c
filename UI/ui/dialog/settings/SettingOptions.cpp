#include "SettingOptions.h"

#include <QCoreApplication>

namespace SettingOptions {

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("SettingOptions", text);
}
}  // namespace

const QMap<int, QString>& SettingsPages()
{
    static const QMap<int, QString> pages{{0, Tr("基础设置")}, {1, Tr("关于我们")}};
    return pages;
}

const QList<QPair<QString, int>>& AudioSourceOptions()
{
    static const QList<QPair<QString, int>> options{
        {Tr("不共享声音"), 0}, {Tr("仅麦克风"), 1}, {Tr("仅系统音"), 2}, {Tr("系统与麦克风"), 3}};
    return options;
}

const QList<QPair<QString, int>>& BitrateOptions()
{
    static const QList<QPair<QString, int>> options = [] {
        QList<QPair<QString, int>> list;
        for (int step = 1; step <= 8; ++step)
            list.append({QString::number(step * 0.5, 'f', 1) + QStringLiteral("M"), step * 500000});
        return list;
    }();
    return options;
}

const QList<QPair<QString, bool>>& RenderModeOptions()
{
    static const QList<QPair<QString, bool>> options{{Tr("软件渲染"), false}, {Tr("硬件渲染"), true}};
    return options;
}

const QList<QPair<QString, bool>>& CaptureCursorOptions()
{
    static const QList<QPair<QString, bool>> options{{Tr("是"), true}, {Tr("否"), false}};
    return options;
}

}  // namespace SettingOptions
