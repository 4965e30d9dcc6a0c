#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

// The fixed choices of the settings window, built on first use (labels pass
// through tr() then, so a translator installed before the window exists
// applies). Each entry is a label and the value the combo box keeps as the
// item's user data.
namespace SettingOptions {

// Page number -> page title, in key order.
const QMap<int, QString>& SettingsPages();
const QList<QPair<QString, int>>& AudioSourceOptions();
const QList<QPair<QString, int>>& BitrateOptions();
const QList<QPair<QString, bool>>& RenderModeOptions();
const QList<QPair<QString, bool>>& CaptureCursorOptions();

}  // namespace SettingOptions
