// The basic page: what it shows of the program's values, how each choice
// reaches the program at once (and never the settings store), the restart
// notice of the renderer, the folder chooser and the wheel guard.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>

#include "BasicSettingWidget.h"
#include "MessageBoxDialog.h"
#include "RecordingSettingHost.h"
#include "SettingsWindowTestEnv.h"

using settingstest::WithModal;

namespace {

class BasicSettingWidgetTest : public ::testing::Test {
protected:
    void SetUp() override { settingstest::Start(); }

    QComboBox* Combo(QWidget& page, const char* name)
    {
        QComboBox* combo = page.findChild<QComboBox*>(QString::fromLatin1(name));
        EXPECT_NE(combo, nullptr) << name;
        return combo;
    }
    // What the combo box does when the user picks a row from its list.
    static void Pick(QComboBox* combo, int row)
    {
        combo->setCurrentIndex(row);
        emit combo->activated(row);
    }

    RecordingSettingHost host_;
};

struct LoadCase {
    const char* label;
    int bitrate;
    int audio;
    bool openGL;
    bool cursor;
    const char* bitrateText;
    const char* audioText;
    const char* renderText;
    const char* cursorText;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }

class BasicSettingLoadTest : public BasicSettingWidgetTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(BasicSettingLoadTest, ShowsTheProgramsValues)
{
    const LoadCase& c = GetParam();
    host_.savePath = QStringLiteral("/home/someone/录像");
    host_.bitrate = c.bitrate;
    host_.audioSource = c.audio;
    host_.useOpenGL = c.openGL;
    host_.captureCursor = c.cursor;
    BasicSettingWidget page(&host_);

    EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("lineEdit_path"))->text(), host_.savePath);
    EXPECT_EQ(Combo(page, "comboBox_bitrate")->currentText(), QString::fromUtf8(c.bitrateText));
    EXPECT_EQ(Combo(page, "comboBox_audio")->currentText(), QString::fromUtf8(c.audioText));
    EXPECT_EQ(Combo(page, "comboBox_render")->currentText(), QString::fromUtf8(c.renderText));
    EXPECT_EQ(Combo(page, "comboBox_capture_cursor")->currentText(), QString::fromUtf8(c.cursorText));
    // Showing a value is no choice: the program keeps even a value no row carries.
    EXPECT_EQ(host_.bitrate, c.bitrate);
    EXPECT_EQ(host_.audioSource, c.audio);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BasicSettingLoadTest,
    ::testing::Values(LoadCase{"Typical", 2000000, 3, true, true, "2.0M", "系统与麦克风", "硬件渲染", "是"},
                      LoadCase{"Lowest", 500000, 0, false, false, "0.5M", "不共享声音", "软件渲染", "否"},
                      LoadCase{"Highest", 4000000, 1, false, true, "4.0M", "仅麦克风", "软件渲染", "是"},
                      LoadCase{"SystemSound", 1500000, 2, true, false, "1.5M", "仅系统音", "硬件渲染", "否"},
                      // Hand-edited values that no row carries fall back to the first rows.
                      LoadCase{"UnknownValues", 2100000, 7, false, true, "0.5M", "不共享声音", "软件渲染", "是"},
                      LoadCase{"NegativeValues", -1, -1, false, true, "0.5M", "不共享声音", "软件渲染", "是"}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.label); });

TEST_F(BasicSettingWidgetTest, OptionListsCarryTheirValues)
{
    BasicSettingWidget page(&host_);
    QComboBox* bitrate = Combo(page, "comboBox_bitrate");
    ASSERT_EQ(bitrate->count(), 8);
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(bitrate->itemText(row), QString::number(0.5 * (row + 1), 'f', 1) + "M");
        EXPECT_EQ(bitrate->itemData(row).toInt(), 500000 * (row + 1));
    }
    QComboBox* audio = Combo(page, "comboBox_audio");
    ASSERT_EQ(audio->count(), 4);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(audio->itemData(row).toInt(), row);
    EXPECT_EQ(Combo(page, "comboBox_render")->count(), 2);
    EXPECT_EQ(Combo(page, "comboBox_capture_cursor")->count(), 2);
}

TEST_F(BasicSettingWidgetTest, ChoicesReachTheProgramAtOnceAndNotTheStore)
{
    host_.bitrate = 2000000;
    host_.audioSource = 3;
    host_.captureCursor = true;
    BasicSettingWidget page(&host_);

    Pick(Combo(page, "comboBox_bitrate"), 7);
    EXPECT_EQ(host_.bitrate, 4000000);
    Pick(Combo(page, "comboBox_bitrate"), 0);
    EXPECT_EQ(host_.bitrate, 500000);
    Pick(Combo(page, "comboBox_audio"), 2);
    EXPECT_EQ(host_.audioSource, 2);
    Pick(Combo(page, "comboBox_audio"), 0);
    EXPECT_EQ(host_.audioSource, 0);
    Pick(Combo(page, "comboBox_capture_cursor"), 1);
    EXPECT_FALSE(host_.captureCursor);
    Pick(Combo(page, "comboBox_capture_cursor"), 0);
    EXPECT_TRUE(host_.captureCursor);

    // Keyboard choices go the same way.
    QComboBox* bitrate = Combo(page, "comboBox_bitrate");
    page.show();
    bitrate->setFocus();
    QTest::keyClick(bitrate, Qt::Key_Down);
    EXPECT_EQ(host_.bitrate, 1000000);

    // The program writes these values back when it ends; the page must not.
    for (const char* key : {"Video.Bitrate", "Audio.Source", "Video.CaptureCursor", "Video.OpenGL",
                            "QJScreen.save.path"}) {
        bool found = true;
        CD->settings->GetText(key, &found);
        EXPECT_FALSE(found) << key;
    }
}

TEST_F(BasicSettingWidgetTest, RefreshShowsChangedValuesButKeepsTheFolderText)
{
    BasicSettingWidget page(&host_);
    const QString shownPath = host_.savePath;
    host_.bitrate = 3500000;
    host_.audioSource = 1;
    host_.useOpenGL = true;
    host_.captureCursor = false;
    host_.savePath = QStringLiteral("/elsewhere");
    page.LoadSettings();
    EXPECT_EQ(Combo(page, "comboBox_bitrate")->currentText(), QStringLiteral("3.5M"));
    EXPECT_EQ(Combo(page, "comboBox_audio")->currentText(), QStringLiteral("仅麦克风"));
    EXPECT_EQ(Combo(page, "comboBox_render")->currentIndex(), 1);
    EXPECT_EQ(Combo(page, "comboBox_capture_cursor")->currentIndex(), 1);
    EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("lineEdit_path"))->text(), shownPath);

    // A value no row carries leaves the combo box where it was.
    host_.bitrate = 123;
    page.LoadSettings();
    EXPECT_EQ(Combo(page, "comboBox_bitrate")->currentText(), QStringLiteral("3.5M"));
}

struct RenderCase {
    const char* label;
    bool openGLBefore;
    int row;
    bool noticeExpected;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.label; }

class RenderNoticeTest : public BasicSettingWidgetTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RenderNoticeTest, NoticeOnlyWhenTheRendererChanges)
{
    const RenderCase& c = GetParam();
    host_.useOpenGL = c.openGLBefore;
    BasicSettingWidget page(&host_);
    QString message;
    const bool shown = WithModal<MessageBoxDialog>(
        [&] { Pick(Combo(page, "comboBox_render"), c.row); },
        [&](MessageBoxDialog* notice) {
            message = notice->findChild<QLabel*>(QStringLiteral("label_msg"))->text();
            EXPECT_TRUE(notice->findChild<QPushButton*>(QStringLiteral("pushButton_ok"))->isVisible());
            EXPECT_FALSE(notice->findChild<QPushButton*>(QStringLiteral("pushButton_cancel"))->isVisible());
            EXPECT_GE(notice->minimumWidth(), 240);
            QTest::mouseClick(notice->findChild<QPushButton*>(QStringLiteral("pushButton_ok")), Qt::LeftButton);
        },
        c.noticeExpected ? 5000 : 600);
    EXPECT_EQ(shown, c.noticeExpected);
    if (c.noticeExpected) {
        EXPECT_EQ(message, QStringLiteral("重启软件生效"));
    }
    EXPECT_EQ(host_.useOpenGL, c.row == 1);
}

INSTANTIATE_TEST_SUITE_P(Choices, RenderNoticeTest,
                         ::testing::Values(RenderCase{"HardwareAgain", true, 1, false},
                                           RenderCase{"SoftwareAgain", false, 0, false},
                                           RenderCase{"ToSoftware", true, 0, true},
                                           RenderCase{"ToHardware", false, 1, true}),
                         [](const ::testing::TestParamInfo<RenderCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(BasicSettingWidgetTest, SwitchingBackAndForthShowsTheNoticeEachTime)
{
    host_.useOpenGL = false;
    BasicSettingWidget page(&host_);
    for (int row : {1, 0, 1}) {
        const bool shown = WithModal<MessageBoxDialog>(
            [&] { Pick(Combo(page, "comboBox_render"), row); },
            [](MessageBoxDialog* notice) { notice->done(1); });
        EXPECT_TRUE(shown) << "row " << row;
        EXPECT_EQ(host_.useOpenGL, row == 1);
    }
}

TEST_F(BasicSettingWidgetTest, FolderChooserCancelChangesNothing)
{
    BasicSettingWidget page(&host_);
    page.show();
    const QString before = host_.savePath;
    QString openedAt;
    const bool shown = WithModal<QFileDialog>(
        [&] { QTest::mouseClick(page.findChild<QPushButton*>(QStringLiteral("pushButton_opendir")), Qt::LeftButton); },
        [&](QFileDialog* chooser) {
            openedAt = chooser->directory().absolutePath();
            EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
            chooser->reject();
        });
    ASSERT_TRUE(shown);
    EXPECT_EQ(QDir(openedAt), QDir(before));
    EXPECT_EQ(host_.savePath, before);
    EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("lineEdit_path"))->text(), before);
}

TEST_F(BasicSettingWidgetTest, FolderChooserAcceptSetsTheFolder)
{
    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());
    BasicSettingWidget page(&host_);
    page.show();
    const bool shown = WithModal<QFileDialog>(
        [&] { QTest::mouseClick(page.findChild<QPushButton*>(QStringLiteral("pushButton_opendir")), Qt::LeftButton); },
        [&](QFileDialog* chooser) {
            chooser->setDirectory(chosen.path());
            // What the chooser's own "Choose" button runs.
            QMetaObject::invokeMethod(chooser, "accept");
        });
    ASSERT_TRUE(shown);
    EXPECT_EQ(QDir(host_.savePath), QDir(chosen.path()));
    EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("lineEdit_path"))->text(), host_.savePath);
}

TEST_F(BasicSettingWidgetTest, WheelOverAComboBoxChangesNothing)
{
    host_.bitrate = 2000000;
    host_.audioSource = 1;
    BasicSettingWidget page(&host_);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    auto turnWheel = [](QComboBox* combo) {
        const QPoint inside = combo->rect().center();
        QWheelEvent wheel(inside, combo->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(combo, &wheel);
    };

    // The same turn does change a plain combo box, so the event is a real one.
    QComboBox plain;
    plain.addItems({"a", "b", "c"});
    plain.show();
    turnWheel(&plain);
    ASSERT_EQ(plain.currentIndex(), 1);

    // A turn that got through to the renderer would open the restart notice;
    // close it so such a fault fails here instead of hanging.
    int notices = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* notice = qobject_cast<MessageBoxDialog*>(widget); notice && notice->isVisible()) {
                ++notices;
                notice->done(0);
            }
        }
    });
    closer.start(20);

    for (const char* name : {"comboBox_audio", "comboBox_bitrate", "comboBox_render", "comboBox_capture_cursor"}) {
        QComboBox* combo = Combo(page, name);
        const int before = combo->currentIndex();
        turnWheel(combo);
        EXPECT_EQ(combo->currentIndex(), before) << name;
    }
    EXPECT_EQ(host_.bitrate, 2000000);
    EXPECT_EQ(host_.audioSource, 1);
    EXPECT_EQ(notices, 0);
}

// Contrast (as for readable text: 1 to 21) between a picture's commonest colour,
// its background, and the colour furthest from it in lightness, its text.
double TextContrast(const QImage& picture)
{
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y) | 0xff000000u];
    if (counts.empty())
        return 0;
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const double b = luminance(background);
    double text = b;
    for (const auto& entry : counts)
        if (std::abs(luminance(entry.first) - b) > std::abs(text - b))
            text = luminance(entry.first);
    return (std::max(b, text) + 0.05) / (std::min(b, text) + 0.05);
}

// The open list of a choice box shows its highlighted row readably, under the
// pointer too: never light text on a light background.
TEST_F(BasicSettingWidgetTest, TheHighlightedRowOfAnOpenListIsReadable)
{
    BasicSettingWidget page(&host_);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    for (const char* name : {"comboBox_bitrate", "comboBox_audio"}) {
        QComboBox* combo = Combo(page, name);
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window())) << name;
        const QRect row = view->visualRect(view->model()->index(combo->currentIndex(), 0));
        ASSERT_FALSE(row.isEmpty());
        for (bool pointed : {false, true}) {
            if (pointed) {
                QHoverEvent move(QEvent::HoverMove, row.center(), QPoint(-1, -1));
                QApplication::sendEvent(view->viewport(), &move);
            }
            QApplication::processEvents();
            const QImage shot = view->viewport()->grab(row).toImage().convertToFormat(QImage::Format_RGB32);
            const QString folder = QStringLiteral(QJ_TEST_ARTIFACTS "/dialogs");
            if (QDir().mkpath(folder))
                shot.save(folder + QStringLiteral("/combo-highlight-%1-%2.png")
                                       .arg(QLatin1String(name), pointed ? QStringLiteral("hover") : QStringLiteral("selected")));
            EXPECT_GE(TextContrast(shot), 4.5) << name << (pointed ? " under the pointer" : " selected");
        }
        combo->hidePopup();
    }
}

TEST_F(BasicSettingWidgetTest, TooltipButtonsShowTheirTextAtOnce)
{
    BasicSettingWidget page(&host_);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    for (const char* name : {"pushButton_rate_tooltips", "pushButton_audio_tooltips"}) {
        QPushButton* button = page.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_FALSE(button->toolTip().isEmpty());
        QToolTip::hideText();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::isVisible() && QToolTip::text() == button->toolTip(); },
                                    3000))
            << name;
    }
    QToolTip::hideText();
}

}  // namespace
