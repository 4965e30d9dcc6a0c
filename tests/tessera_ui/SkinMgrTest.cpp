// Skins read through a real application at the screen density the test runs
// at (QT_FONT_DPI: 72, 96 or 120), and the module's compiled-in resources.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "SkinMgr.h"

namespace {

int TestDpi() {
    const char* dpi = std::getenv("QT_FONT_DPI");
    return dpi != nullptr ? std::atoi(dpi) : 96;
}

class SkinMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInch(), TestDpi())
            << "the platform did not take QT_FONT_DPI";
        ASSERT_TRUE(dir_.isValid());
    }

    QString WriteSheet(const QByteArray& text) {
        const QString path = dir_.filePath("sheet.css");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    QTemporaryDir dir_;
};

TEST_F(SkinMgrTest, FactorIsTheLogicalDpiOverNinetySix) {
    EXPECT_DOUBLE_EQ(SkinMgr::screenScale(), TestDpi() / 96.0);
}

TEST_F(SkinMgrTest, ReadSkinScalesLineByLineOnlyWhenTheFactorIsNotOne) {
    const QByteArray sheet =
        "#a { min-width: 116px; icon-size: 66px 44px; }\r\n"
        "#b { width: 12345px; border-radius: 2px; font-size: 10pt; }\n"
        "#c { height: 20px }";
    const QString text = SkinMgr::instance()->readSkin(WriteSheet(sheet));
    switch (TestDpi()) {
    case 96:
        // Passed through untouched (text mode folds the CR LF).
        EXPECT_EQ(text.toStdString(),
                  "#a { min-width: 116px; icon-size: 66px 44px; }\n"
                  "#b { width: 12345px; border-radius: 2px; font-size: 10pt; }\n"
                  "#c { height: 20px }");
        break;
    case 120:
        EXPECT_EQ(text.toStdString(),
                  "#a { min-width: 145px; icon-size: 82px 55px; }\n"
                  "#b { width: 12931px; border-radius: 2px; font-size: 10pt; }\n"
                  "#c { height: 25px }");
        break;
    case 72:
        EXPECT_EQ(text.toStdString(),
                  "#a { min-width: 87px; icon-size: 49px 33px; }\n"
                  "#b { width: 11758px; border-radius: 1px; font-size: 10pt; }\n"
                  "#c { height: 15px }");
        break;
    default:
        FAIL() << "no expectations for " << TestDpi() << " DPI";
    }
}

TEST_F(SkinMgrTest, ReadSkinOfAMissingFileIsEmpty) {
    EXPECT_TRUE(SkinMgr::instance()->readSkin(dir_.filePath("missing.css")).isEmpty());
}

TEST_F(SkinMgrTest, ApplySkinStylesTheUserWindowAtTheScreenScale) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* header = new QWidget(&window);
    header->setObjectName("widget_header");
    layout->addWidget(header);
    auto* id = new QLabel("12345", &window);
    id->setObjectName("label_6");
    layout->addWidget(id);

    SkinMgr::instance()->applySkin(SkinMgr::UserDialog, &window);
    ASSERT_FALSE(window.styleSheet().isEmpty());
    window.show();
    QApplication::processEvents();

    const int side = static_cast<int>(116 * TestDpi() / 96.0);
    EXPECT_EQ(header->minimumSize(), QSize(side, side));
    EXPECT_EQ(header->maximumSize(), QSize(side, side));
    EXPECT_EQ(id->minimumWidth(), static_cast<int>(70 * TestDpi() / 96.0));
}

TEST_F(SkinMgrTest, UnknownIdLeavesTheSheetAlone) {
    QWidget window;
    window.setStyleSheet("QWidget { color: red; }");
    for (int id : {-1, 2, 3, 5}) {
        SkinMgr::instance()->applySkin(id, &window);
        EXPECT_EQ(window.styleSheet(), "QWidget { color: red; }") << "id " << id;
    }
    SkinMgr::instance()->applySkin(SkinMgr::TitleBlack, &window);
    EXPECT_TRUE(window.styleSheet().contains("#pushButton_tessera_close"));
    SkinMgr::instance()->applySkin(SkinMgr::UpdateDialog, &window);
    EXPECT_TRUE(window.styleSheet().contains("#pb_update"));
}

struct ResourceCase {
    const char* path;
    QSize size;
};

TEST(TesseraResourcesTest, EveryImageIsThereAtItsSize) {
    SkinMgr::instance();  // registers the bundles
    const ResourceCase cases[] = {
        {":/shadow/shadow_left.png", {5, 5}},        {":/shadow/shadow_right.png", {5, 5}},
        {":/shadow/shadow_top.png", {5, 5}},         {":/shadow/shadow_bottom.png", {5, 5}},
        {":/shadow/shadow_left_top.png", {5, 5}},    {":/shadow/shadow_right_top.png", {5, 5}},
        {":/shadow/shadow_left_bottom.png", {5, 5}}, {":/shadow/shadow_right_bottom.png", {5, 5}},
        {":/imgs/user_head.png", {232, 232}},        {":/imgs/shadow.png", {1, 16}},
        {":/imgs/close.png", {48, 48}},              {":/imgs/close_hover.png", {48, 48}},
        {":/imgs/close_press.png", {48, 48}},        {":/imgs/update_topback.png", {750, 294}},
        // Check boxes of 14 x 14, drawn at twice that.
        {":/imgs/check_normal.png", {28, 28}},       {":/imgs/check_hover.png", {28, 28}},
        {":/imgs/check_checked.png", {28, 28}},      {":/imgs/check_checked_hover.png", {28, 28}},
    };
    for (const ResourceCase& c : cases) {
        QImage image(QString::fromLatin1(c.path));
        ASSERT_FALSE(image.isNull()) << c.path;
        EXPECT_EQ(image.size(), c.size) << c.path;
        if (QString::fromLatin1(c.path).startsWith(":/shadow/")) {
            EXPECT_TRUE(image.hasAlphaChannel()) << c.path;
        }
    }
    for (const char* name : {"close", "minimize", "maximize", "restore"}) {
        for (const char* colour : {"white", "black"}) {
            const QString path = QString(":/title/default/button_%1_%2.svg").arg(name, colour);
            EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
            if (QImageReader::supportedImageFormats().contains("svg")) {
                EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
            }
        }
    }
    for (const char* sheet : {":/title/title_black.css", ":/qss/userdialog_new.css", ":/qss/updatedialog.css"})
        EXPECT_TRUE(QFile::exists(sheet)) << sheet;
}

// Every url() of every style sheet in the module's bundles resolves there: a
// missing picture leaves a control without its look, silently.
TEST(TesseraResourcesTest, EveryUrlOfTheModulesSheetsIsInItsBundle) {
    SkinMgr::instance();  // registers the bundles
    static const QRegularExpression url(QStringLiteral("url\\(\\s*([^)\\s]+)\\s*\\)"));
    QStringList sheets;
    QDirIterator files(QStringLiteral(":/"), {QStringLiteral("*.css")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        sheets << files.next();
    sheets.sort();
    EXPECT_EQ(sheets, QStringList({":/qss/updatedialog.css", ":/qss/userdialog_new.css", ":/title/title_black.css"}));
    for (const QString& sheet : sheets) {
        QFile file(sheet);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << sheet.toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = url.globalMatch(text); it.hasNext();) {
            QString target = it.next().captured(1);
            target.remove(QLatin1Char('"')).remove(QLatin1Char('\''));
            EXPECT_TRUE(target.startsWith(QLatin1String(":/")) && QFile::exists(target))
                << target.toStdString() << " in " << sheet.toStdString();
        }
    }
}

// Every resource path the module's own code and forms name is in its bundles.
TEST(TesseraResourcesTest, EveryPathTheModulesCodeNamesIsInItsBundle) {
    SkinMgr::instance();
    static const QRegularExpression literal(QStringLiteral("[\"(>](:/[A-Za-z0-9_./\\-]+)"));
    int checked = 0;
    QDirIterator files(QStringLiteral(QJ_SOURCE_DIR "/Tessera"), {"*.cpp", "*.h", "*.ui", "*.css"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = literal.globalMatch(text); it.hasNext();) {
            const QString path = it.next().captured(1);
            ++checked;
            // Pictures may be named without their ending; the image reader finds the ".png".
            EXPECT_TRUE(QFileInfo::exists(path) || QFileInfo::exists(path + QLatin1String(".png")))
                << path.toStdString() << " named in " << file.fileName().toStdString();
        }
    }
    EXPECT_GT(checked, 20) << "the scan found too little to be looking at the module's sources";
}

// The update sheet's check boxes show its pictures in each state, at the
// density the test runs at.
TEST_F(SkinMgrTest, UpdateSheetDrawsItsCheckBoxes) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* box = new QCheckBox(QStringLiteral("不再提示"), &window);
    layout->addWidget(box);
    SkinMgr::instance()->applySkin(SkinMgr::UpdateDialog, &window);
    // Away from the pointer, which would show the hover pictures.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window.move(QCursor::pos().x() < screen.center().x() ? screen.right() - 300 : screen.left() + 50,
                QCursor::pos().y() < screen.center().y() ? screen.bottom() - 200 : screen.top() + 50);
    window.show();
    QApplication::processEvents();
    const int side = static_cast<int>(14 * TestDpi() / 96.0);

    // The indicator sits at the box's left, centred on its height.
    auto indicator = [&] {
        const QImage image = box->grab().toImage();
        const QRect at(0, (image.height() - side) / 2, side, side);
        return image.copy(at);
    };
    auto colourAt = [](const QImage& image, double fx, double fy) {
        return QColor(image.pixel(static_cast<int>(fx * (image.width() - 1)), static_cast<int>(fy * (image.height() - 1))));
    };
    const QColor theme(0x22, 0xB5, 0x91);
    auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
               std::abs(a.blue() - b.blue()) < 24;
    };

    const QImage unchecked = indicator();
    EXPECT_TRUE(near(colourAt(unchecked, 0.5, 0.5), Qt::white)) << colourAt(unchecked, 0.5, 0.5).name().toStdString();
    // A grey border: the darkest point down the middle is a neutral grey
    // (at small sizes the thin line blends with its neighbours).
    QColor border = Qt::white;
    for (int y = 0; y < unchecked.height(); ++y) {
        const QColor c(unchecked.pixel(unchecked.width() / 2, y));
        if (c.lightness() < border.lightness()) border = c;
    }
    EXPECT_LT(border.lightness(), 235) << border.name().toStdString();
    EXPECT_LT(std::abs(border.green() - border.red()), 16) << "not grey: " << border.name().toStdString();

    box->setChecked(true);
    QApplication::processEvents();
    const QImage checked = indicator();
    // Theme-coloured box, white tick through its middle.
    EXPECT_TRUE(near(colourAt(checked, 0.25, 0.25), theme)) << colourAt(checked, 0.25, 0.25).name().toStdString();
    int white = 0;
    for (int x = 0; x < checked.width(); ++x) {
        if (near(QColor(checked.pixel(x, checked.height() / 2 + checked.height() / 8)), Qt::white)) ++white;
    }
    EXPECT_GT(white, 0) << "no tick";

    // For a person to look at, when asked for.
    const QString dir = qEnvironmentVariable("QJ_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        window.grab().save(QStringLiteral("%1/update-sheet-check-box-%2dpi.png").arg(dir).arg(TestDpi()));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
