/*
 * Builds the region overlay's size bar from its generated form, styles it with a stylesheet whose
 * px lengths are scaled by the screen's DPI factor, and fixes its size by the same factor. The
 * width and height boxes report their pair through sig_size when editing ends, picking a preset
 * reports its parsed size, and the two buttons map to sig_ok and sig_cancel. SetSize works the
 * other way, showing the selection's size without echoing any signal. The preset list is built
 * once, from the virtual screen at construction.
 */
#include "RectSelectMenu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

#include "QssManager.h"
#include "VirtualScreen.h"
#include "ui_RectSelectMenu.h"

// Q_INIT_RESOURCE declares the registering function where it stands, so it
// must be used at global scope.
static void RegisterRegionResources()
{
    Q_INIT_RESOURCE(region);
}

namespace {

// Every length ends in "px;" so that it follows the screen's density. The
// boxes' borders and paddings are inside the bar's 64 and 120 pixel columns,
// so that the whole row fits its 433 pixels.
const char kStyle[] = R"(
QWidget#RectSelectMenu {
    min-width: 433px; max-width: 433px; min-height: 40px; max-height: 40px;
    background: #009FFF;
}
QWidget#widget_space_0, QWidget#widget_space_1, QWidget#widget_space_2,
QWidget#widget_space_3, QWidget#widget_space_4, QWidget#widget_space_5 {
    min-width: 6px; max-width: 6px;
}
QSpinBox#spinBox_width, QSpinBox#spinBox_height {
    min-width: 58px; max-width: 58px; min-height: 18px; max-height: 18px;
    font-size: 9pt;
    background: #FFFFFF; color: #333333;
    border: 1px solid #0077CC; border-radius: 2px;
    padding: 0px 2px 0px 2px;
}
QComboBox#comboBox_size {
    min-width: 112px; max-width: 112px; min-height: 22px; max-height: 22px;
    font-size: 9pt;
    background: #FFFFFF; color: #333333;
    border: 1px solid #0077CC; border-radius: 2px;
    padding: 0px 0px 0px 6px;
}
QComboBox#comboBox_size::drop-down {
    subcontrol-origin: padding; subcontrol-position: center right;
    width: 18px; border: none;
}
QComboBox#comboBox_size::down-arrow {
    width: 10px; height: 10px;
    image: url(:/image/selector/arrow_down.svg);
}
QComboBox#comboBox_size QAbstractItemView {
    outline: none;
    background: #FFFFFF; color: #333333;
    selection-background-color: #009FFF; selection-color: #FFFFFF;
}
QToolButton#toolButton_ok, QToolButton#toolButton_cancel {
    min-width: 64px; max-width: 64px; min-height: 30px; max-height: 30px;
    margin-left: 8px;
    background: transparent; border: none;
    color: #FFFFFF; font-size: 9pt; font-family: "微软雅黑";
}
QToolButton#toolButton_ok:hover, QToolButton#toolButton_cancel:hover {
    color: #7CFFB2;
}
QLabel#OK_ICON_LABEL {
    min-width: 16px; max-width: 16px; min-height: 16px; max-height: 16px;
    border-image: url(:/image/selector/ok.png);
}
QLabel#CANCEL_ICON_LABEL {
    min-width: 16px; max-width: 16px; min-height: 16px; max-height: 16px;
    border-image: url(:/image/selector/cancel.png);
}
)";

// Kept smallest first: PresetsFor keeps this order, so the list grows with the size.
const char* const kPresets[] = {"720x480", "960x640", "1280x720", "1920x1080"};

// The icon sits at the button's left, the text after it.
void AddIconLabel(QWidget* button, const char* name)
{
    // The layout lives inside the tool button and holds only the icon label, pushed left by the
    // stretch; the object name lets the stylesheet give it its image and size.
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* icon = new QLabel(button);
    icon->setObjectName(QLatin1String(name));
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addStretch();
}

}  // namespace

RectSelectMenu::RectSelectMenu(QWidget* parent) : QWidget(parent), ui_(new Ui::RectSelectMenu)
{
    RegisterRegionResources();
    ui_->setupUi(this);
    // A plain QWidget paints a stylesheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    // A double click on the bar is no confirmation of the selection.
    setAttribute(Qt::WA_NoMousePropagation, true);
    setStyleSheet(ScalePxStyleSheet(QString::fromUtf8(kStyle)));
    const double factor = GetDpiScale();
    // Same factor as the stylesheet: at 1.5, 433x40 becomes 650x60, since qRound(649.5) is 650.
    setFixedSize(qRound(433 * factor), qRound(40 * factor));
    AddIconLabel(ui_->toolButton_ok, "OK_ICON_LABEL");
    AddIconLabel(ui_->toolButton_cancel, "CANCEL_ICON_LABEL");
    setCursor(Qt::ArrowCursor);
    // Filling the empty list makes index 0 current, which the auto-connected index handler
    // ignores, so no size is signalled at start.
    FillPresets();
    // editingFinished comes on Enter or when the box loses focus, once per edit rather than once
    // per keystroke.
    connect(ui_->spinBox_width, &QSpinBox::editingFinished, this, &RectSelectMenu::onSpinBoxEditFinished);
    connect(ui_->spinBox_height, &QSpinBox::editingFinished, this, &RectSelectMenu::onSpinBoxEditFinished);
    // Typed, wheeled or picked: arrows do not fit the narrow boxes.
    ui_->spinBox_width->setButtonSymbols(QAbstractSpinBox::NoButtons);
    ui_->spinBox_height->setButtonSymbols(QAbstractSpinBox::NoButtons);
    ui_->spinBox_width->setKeyboardTracking(true);
    ui_->spinBox_height->setKeyboardTracking(true);
}

RectSelectMenu::~RectSelectMenu()
{
    delete ui_;
}

void RectSelectMenu::SetSize(QSize size)
{
    if (ui_->spinBox_width->value() != size.width())
        ui_->spinBox_width->setValue(size.width());
    if (ui_->spinBox_height->value() != size.height())
        ui_->spinBox_height->setValue(size.height());
    // The list names the size only while the selection has it; any other
    // size is "自定义". Showing it signals nothing.
    const int preset = ui_->comboBox_size->findText(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    // Without the blocker, showing a preset would run the index handler and send that size back
    // through sig_size.
    const QSignalBlocker quiet(ui_->comboBox_size);
    ui_->comboBox_size->setCurrentIndex(preset > 0 ? preset : 0);
}

bool RectSelectMenu::FitsScreen(const QString& preset, const QRect& screen)
{
    // For "1280x720" the parts are 1280 and 720. On a 1366x768 screen the first three presets fit
    // and 1920x1080 does not.
    const QStringList parts = preset.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return false;
    return screen.width() >= parts[0].toInt() && screen.height() >= parts[1].toInt();
}

QStringList RectSelectMenu::PresetsFor(const QRect& screen)
{
    QStringList entries{tr("自定义")};
    for (const char* preset : kPresets) {
        if (FitsScreen(QLatin1String(preset), screen))
            entries << QLatin1String(preset);
    }
    return entries;
}

QString RectSelectMenu::ScalePxStyleSheet(const QString& text)
{
    return QssManager::ScaleStyleSheet(text, GetDpiScale());
}

void RectSelectMenu::FillPresets()
{
    // Taken once: screens added or changed later do not alter the list.
    presets_ = PresetsFor(VirtualScreenRect());
    ui_->comboBox_size->addItems(presets_);
}

void RectSelectMenu::on_toolButton_ok_clicked()
{
    emit sig_ok();
}

void RectSelectMenu::on_toolButton_cancel_clicked()
{
    emit sig_cancel();
}

void RectSelectMenu::on_comboBox_size_currentIndexChanged(const QString& text)
{
    // The "自定义" entry carries no size.
    if (ui_->comboBox_size->currentIndex() == 0)
        return;
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return;
    emit sig_size(parts[0].toInt(), parts[1].toInt());
}

void RectSelectMenu::onSpinBoxEditFinished()
{
    // Both values go out, whichever box was edited.
    emit sig_size(ui_->spinBox_width->value(), ui_->spinBox_height->value());
}
