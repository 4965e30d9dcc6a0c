// Skins read through a real application at the screen density the test runs
// at (QT_FONT_DPI: 72, 96 or 120), and the module's compiled-in resources.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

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

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
