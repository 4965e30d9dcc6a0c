#include "shadowframeWidget.h"

#include <QComboBox>
#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QStyle>
#include <QSpacerItem>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "FolderChooser.h"
#include "KeyLineEdit.h"
#include "OverlayWindow.h"
#include "WhiteboardIniFile.h"

namespace {

const char kWhiteStyle[] = "QWidget {\nbackground:rgb(255, 255, 255);\n\n}";
const char kGreyLabelStyle[] = "QLabel {\n\ncolor:rgb(152, 152, 152);\n\n}";
const char kKeyEditStyle[] = "QLineEdit {\nbackground:rgba(240,240,240,255);\n\n}";
const char kFolderRowStyle[] = "QWidget {\nbackground:rgba(240,240,240,255);\n\n}";
const char kFolderButtonStyle[] =
    "QToolButton {\nbackground:rgb(240, 240, 240);\ncolor:rgb(152, 152, 152);\n}\n"
    "QToolButton:disabled {\ncolor:rgb(120, 120, 120);\n}\n";
const char kComboStyle[] =
    "QComboBox {\nbackground:rgb(240,240,240);\n}\n"
    "QComboBox::drop-down {\nsubcontrol-origin: padding;\nsubcontrol-position: top right;\nwidth: 20px;\n"
    "border-top-right-radius: 3px;\nborder-bottom-right-radius: 3px;\n}\n"
    "QComboBox::down-arrow {\nimage: url(:/image/searc-.png);\n}\n";

// The form's lengths grow with the screen's DPI above 96, as its fonts (in
// points) and the application style sheet's lengths do; unscaled they would
// cut the labels short and let the close button stick out of the title.
int Px(int length) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double factor = screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
    return factor > 1.0 ? qRound(length * factor) : length;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setText(QString::fromUtf8(text));
    return label;
}

KeyLineEdit* MakeKeyEdit(QWidget* parent, const char* name) {
    auto* edit = new KeyLineEdit(parent);
    edit->setObjectName(name);
    edit->setFixedSize(Px(104), Px(28));
    edit->setStyleSheet(kKeyEditStyle);
    return edit;
}

QHBoxLayout* Row(int spacing) {
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

}  // namespace

shadowframeWidget::shadowframeWidget(QWidget* parent) : QWidget(parent) {
    BuildForm();
    setWindowTitle(tr("画板设置"));
    // Above the board like every window of the whiteboard; it takes the
    // keyboard when shown or clicked, so hot keys can be typed.
    OverlayWindow::Prepare(this, Qt::Tool, true);
    setAttribute(Qt::WA_TranslucentBackground);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setColor(Qt::gray);
    shadow->setBlurRadius(8);
    findChild<QWidget*>("widget")->setGraphicsEffect(shadow);
    // The shadow's margin would show black without a compositing manager.
    OverlayWindow::ShowOnlyPanelWithoutCompositor(this, findChild<QWidget*>("widget"));

    errorTimer = new QTimer(this);
    errorTimer->setSingleShot(true);
    connect(errorTimer, &QTimer::timeout, this, &shadowframeWidget::sl_timeout);
    connect(lineEdit_zoom, &QLineEdit::editingFinished, this, &shadowframeWidget::sl_zoomeditfinished);
    connect(lineEdit_timer, &QLineEdit::editingFinished, this, &shadowframeWidget::sl_timereditfinished);
    connect(lineEdit_screen, &QLineEdit::editingFinished, this, &shadowframeWidget::sl_screeneditfinished);
    for (KeyLineEdit* edit : {lineEdit_zoom, lineEdit_timer, lineEdit_screen})
        connect(edit, &KeyLineEdit::sg_error, this, &shadowframeWidget::sl_error);
    connect(comboBox, &QComboBox::currentTextChanged, this, &shadowframeWidget::formatchanged);

    QFont labelFont(QString::fromUtf8("微软雅黑"), 9, QFont::Normal);
    for (const char* name : {"label", "label_5", "label_error", "label_screen", "label_timer", "label_zoom"})
        findChild<QLabel*>(name)->setFont(labelFont);
    // The screenshot key's edit stands under the magnifier's: its shorter
    // label takes the same width.
    auto* zoomLabel = findChild<QLabel*>("label_zoom");
    auto* screenLabel = findChild<QLabel*>("label_screen");
    const int keyLabelWidth = std::max(zoomLabel->sizeHint().width(), screenLabel->sizeHint().width());
    zoomLabel->setFixedWidth(keyLabelWidth);
    screenLabel->setFixedWidth(keyLabelWidth);
    toolButton_change->setFocusPolicy(Qt::NoFocus);
    toolButton_open->setFocusPolicy(Qt::NoFocus);
    for (QLineEdit* edit : {static_cast<QLineEdit*>(lineEdit_zoom), static_cast<QLineEdit*>(lineEdit_timer),
                            static_cast<QLineEdit*>(lineEdit_screen), lineEdit})
        edit->setTextMargins(Px(8), 0, 0, 0);
}

shadowframeWidget::~shadowframeWidget() {
    // The edit with the focus loses it while QWidget's destructor runs and
    // reports editingFinished then; its slot must not reach this half-gone
    // window, nor tell the owner about a key nobody typed.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

KeyLineEdit* shadowframeWidget::EditFor(const QString& key) const {
    return key == QLatin1String("zoom")     ? lineEdit_zoom
           : key == QLatin1String("timer")  ? lineEdit_timer
           : key == QLatin1String("screen") ? lineEdit_screen
                                            : nullptr;
}

void shadowframeWidget::keepKey(const QString& key, const QString& text, bool taken) {
    KeyLineEdit* edit = EditFor(key);
    if (!edit)
        return;
    edit->setText(text);
    if (taken)
        sl_error(tr("快捷键已占用"));
}

void shadowframeWidget::markKeyTaken(const QString& key, bool taken) {
    KeyLineEdit* edit = EditFor(key);
    if (!edit || edit->property("taken").toBool() == taken)
        return;
    edit->setProperty("taken", taken);
    edit->style()->unpolish(edit);
    edit->style()->polish(edit);
    if (!errorTimer->isActive())
        label_error->setText(LastingNote());
}

QString shadowframeWidget::LastingNote() const {
    // A key another program holds does nothing until it is changed here:
    // the window keeps saying so, not only for a second.
    for (KeyLineEdit* edit : {lineEdit_zoom, lineEdit_timer, lineEdit_screen}) {
        if (edit->property("taken").toBool())
            return tr("快捷键已占用");
    }
    return QString();
}

void shadowframeWidget::BuildForm() {
    setObjectName("shadowframeWidget");
    resize(Px(443), Px(318));
    setFont(QFont(QString::fromUtf8("微软雅黑")));
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(Px(6));
    outer->setContentsMargins(Px(11), Px(11), Px(11), Px(11));

    auto* widget = new QWidget(this);
    widget->setObjectName("widget");
    widget->setMinimumHeight(Px(300));
    widget->setStyleSheet(kWhiteStyle);
    outer->addWidget(widget);
    auto* panel = new QVBoxLayout(widget);
    panel->setSpacing(Px(12));
    panel->setContentsMargins(0, 0, 0, 0);

    auto* title = new QWidget(widget);
    title->setObjectName("widget_2");
    // As wide as the panel: a fixed 417 left a white seam at its right end.
    title->setMinimumWidth(Px(417));
    title->setFixedHeight(Px(32));
    title->setStyleSheet("QWidget {\n\tbackground:rgb(50, 60, 69);\n\t\n\tcolor:rgb(255, 255, 255);\n\n\n}");
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setSpacing(Px(6));
    titleRow->setContentsMargins(Px(12), 0, 0, 0);
    QLabel* caption = MakeLabel(title, "label_5", "设置");
    caption->setAlignment(Qt::AlignCenter);
    titleRow->addWidget(caption);
    titleRow->addItem(new QSpacerItem(Px(330), Px(32), QSizePolicy::Expanding, QSizePolicy::Minimum));
    Btn_close = new QToolButton(title);
    Btn_close->setObjectName("Btn_close");
    Btn_close->setStyleSheet("QToolButton {\n    color:transparent;\n    image:url(:/image/shoclose.png);\n}\n");
    titleRow->addWidget(Btn_close);
    panel->addWidget(title);

    auto* body = new QWidget(widget);
    body->setObjectName("widget_3");
    body->setStyleSheet(kWhiteStyle);
    panel->addWidget(body);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setSpacing(0);
    // The same margin on the right keeps the timer key's edit off the edge,
    // and one at the bottom keeps the format box off the panel's edge.
    bodyLayout->setContentsMargins(Px(24), 0, Px(24), Px(20));

    auto* keyGroup = new QVBoxLayout;
    keyGroup->setSpacing(Px(12));
    auto* keyTitleRow = Row(Px(6));
    QLabel* keyTitle = MakeLabel(body, "label", "快捷键设置");
    keyTitle->setStyleSheet(kGreyLabelStyle);
    keyTitleRow->addWidget(keyTitle);
    label_error = MakeLabel(body, "label_error", "");
    keyTitleRow->addWidget(label_error);
    keyGroup->addLayout(keyTitleRow);

    auto* keyRow = Row(Px(6));
    auto* zoomPair = Row(Px(8));
    zoomPair->addWidget(MakeLabel(body, "label_zoom", "放大镜"));
    lineEdit_zoom = MakeKeyEdit(body, "lineEdit_zoom");
    zoomPair->addWidget(lineEdit_zoom);
    keyRow->addLayout(zoomPair);
    keyRow->addItem(new QSpacerItem(Px(30), Px(20), QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* timerPair = Row(Px(8));
    timerPair->addWidget(MakeLabel(body, "label_timer", "定时器"));
    lineEdit_timer = MakeKeyEdit(body, "lineEdit_timer");
    timerPair->addWidget(lineEdit_timer);
    keyRow->addLayout(timerPair);
    keyGroup->addLayout(keyRow);

    auto* screenRow = Row(Px(6));
    screenRow->setContentsMargins(0, 0, Px(198), 0);
    auto* screenPair = Row(Px(8));
    QLabel* screenLabel = MakeLabel(body, "label_screen", "截图");
    screenPair->addWidget(screenLabel);
    lineEdit_screen = MakeKeyEdit(body, "lineEdit_screen");
    screenPair->addWidget(lineEdit_screen);
    screenRow->addLayout(screenPair);
    screenRow->addStretch();
    keyGroup->addLayout(screenRow);

    bodyLayout->addLayout(keyGroup);

    bodyLayout->addItem(new QSpacerItem(Px(20), Px(24), QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* shotGroup = new QVBoxLayout;
    shotGroup->setSpacing(Px(12));
    QLabel* shotTitle = MakeLabel(body, "label_3", "截图设置");
    shotTitle->setMinimumHeight(Px(17));
    shotTitle->setStyleSheet(kGreyLabelStyle);
    shotGroup->addWidget(shotTitle);

    auto* folderRow = Row(Px(10));
    auto* folderCaption = new QWidget(body);
    folderCaption->setObjectName("widget_5");
    auto* folderCaptionLayout = new QHBoxLayout(folderCaption);
    folderCaptionLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* folderLabel = MakeLabel(folderCaption, "label_4", "截图文件夹");
    folderLabel->setAlignment(Qt::AlignCenter);
    folderCaptionLayout->addWidget(folderLabel);
    folderRow->addWidget(folderCaption);
    auto* folderBox = new QWidget(body);
    folderBox->setObjectName("widget_4");
    folderBox->setStyleSheet(kFolderRowStyle);
    auto* folderBoxRow = new QHBoxLayout(folderBox);
    folderBoxRow->setSpacing(Px(6));
    folderBoxRow->setContentsMargins(0, 0, 0, 0);
    lineEdit = new QLineEdit(folderBox);
    lineEdit->setObjectName("lineEdit");
    lineEdit->setEnabled(false);
    lineEdit->setFixedWidth(Px(200));
    lineEdit->setMinimumHeight(Px(28));
    folderBoxRow->addWidget(lineEdit);
    toolButton_change = new QToolButton(folderBox);
    toolButton_change->setObjectName("toolButton_change");
    toolButton_change->setText(QString::fromUtf8("修改"));
    toolButton_change->setStyleSheet(kFolderButtonStyle);
    folderBoxRow->addWidget(toolButton_change);
    toolButton_open = new QToolButton(folderBox);
    toolButton_open->setObjectName("toolButton_open");
    toolButton_open->setText(QString::fromUtf8("打开"));
    toolButton_open->setStyleSheet(kFolderButtonStyle);
    folderBoxRow->addWidget(toolButton_open);
    folderRow->addWidget(folderBox);
    shotGroup->addLayout(folderRow);

    auto* formatRow = Row(Px(22));
    formatRow->setContentsMargins(0, 0, Px(170), 0);
    QLabel* formatLabel = MakeLabel(body, "label_2", "截图格式");
    formatLabel->setMaximumWidth(Px(48));
    formatRow->addWidget(formatLabel);
    comboBox = new QComboBox(body);
    comboBox->setObjectName("comboBox");
    comboBox->setMinimumSize(Px(104), Px(28));
    comboBox->setInsertPolicy(QComboBox::NoInsert);
    comboBox->setFrame(true);
    comboBox->setStyleSheet(kComboStyle);
    comboBox->addItems({" PNG", " JPEG", " JPG", " BMP"});
    comboBox->setCurrentIndex(0);
    formatRow->addWidget(comboBox);
    shotGroup->addLayout(formatRow);
    bodyLayout->addLayout(shotGroup);

    connect(Btn_close, &QToolButton::clicked, this, &shadowframeWidget::on_Btn_close_clicked);
    connect(toolButton_change, &QToolButton::clicked, this, &shadowframeWidget::on_toolButton_change_clicked);
    connect(toolButton_open, &QToolButton::clicked, this, &shadowframeWidget::on_toolButton_open_clicked);
}

void shadowframeWidget::setzoomkeytext(const QString& text) {
    lineEdit_zoom->setText(text);
}

void shadowframeWidget::settimerkeytext(const QString& text) {
    lineEdit_timer->setText(text);
}

void shadowframeWidget::setscreenkeytext(const QString& text) {
    lineEdit_screen->setText(text);
}

void shadowframeWidget::setdirtext(const QString& text) {
    SetFolder(text);
}

void shadowframeWidget::SetFolder(const QString& folder) {
    const bool changed = folder != m_folder;
    m_folder = folder;
    ShowFolder();
    if (changed)
        emit sg_dirchanged(folder);
}

void shadowframeWidget::ShowFolder() {
    // A long path keeps its start and its end, the parts that tell where it is.
    const QMargins margins = lineEdit->textMargins();
    const int room = lineEdit->contentsRect().width() - margins.left() - margins.right() - Px(6);
    lineEdit->setText(lineEdit->fontMetrics().elidedText(m_folder, Qt::ElideMiddle, std::max(room, 0)));
    lineEdit->setToolTip(m_folder);
    lineEdit->setCursorPosition(0);
}

void shadowframeWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ShowFolder();
}

void shadowframeWidget::setformattext(const QString& text) {
    const int index = comboBox->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        comboBox->setCurrentIndex(index);
}

QString shadowframeWidget::FirstFileIn(const QString& dir) {
    if (dir.isEmpty())
        return QString();
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isFile())
            return it.filePath();
    }
    return QString();
}

void shadowframeWidget::on_Btn_close_clicked() {
    close();
    emit sg_shortexit();
}

void shadowframeWidget::sl_zoomeditfinished() {
    // The owner marks the key again should the new one be taken as well.
    markKeyTaken(QStringLiteral("zoom"), false);
    emit sg_zoomkeytext(lineEdit_zoom->text());
}

void shadowframeWidget::sl_timereditfinished() {
    markKeyTaken(QStringLiteral("timer"), false);
    emit sg_timerkeytext(lineEdit_timer->text());
}

void shadowframeWidget::sl_screeneditfinished() {
    markKeyTaken(QStringLiteral("screen"), false);
    QString str = lineEdit_screen->text();
    qDebug() << " QString str =ui->lineEdit_screen->text();";
    emit sg_screenkeytext(str);
}

void shadowframeWidget::sl_error(QString errorstring) {
    qDebug() << errorstring;
    label_error->setText(errorstring);
    errorTimer->start(1000);
}

void shadowframeWidget::sl_timeout() {
    label_error->setText(LastingNote());
}

void shadowframeWidget::on_toolButton_change_clicked() {
    // Opens where the screenshots go now.
    const QString dir = FolderChooser::Choose(this, QString::fromUtf8("选择图片存储位置"), m_folder);
    if (!dir.isEmpty())
        SetFolder(dir);
}

void shadowframeWidget::on_toolButton_open_clicked() {
    // Only looks: what opening the folder should do is not settled yet.
    FirstFileIn(WhiteboardIniFile::Read("cutdirectory"));
}

void shadowframeWidget::formatchanged(QString str) {
    str = str.simplified();
    qDebug() << "str = str.simplified" << str;
    WhiteboardIniFile::Write("picformat", str);
}

void shadowframeWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragOffset = event->globalPos() - frameGeometry().center();
        dragging = true;
    }
    QWidget::mousePressEvent(event);
}

void shadowframeWidget::mouseReleaseEvent(QMouseEvent* event) {
    dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void shadowframeWidget::mouseMoveEvent(QMouseEvent* event) {
    if (dragging)
        move(pos() + (event->globalPos() - dragOffset) - frameGeometry().center());
    QWidget::mouseMoveEvent(event);
}
