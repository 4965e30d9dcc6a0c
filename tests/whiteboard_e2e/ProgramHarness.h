// What the whiteboard program tests share: the real QJWhiteBoardSS started
// the way the session page starts it (program path and one Base64 argument,
// no shell) beside a live liveness block, on a desktop of the test's own with
// a window manager (and a compositing manager unless a suite asks for none),
// driven only by X input (xdotool) and checked on screenshots of the X screen
// compared by content.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QButtonGroup>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLayout>
#include <QPushButton>
#include <QToolButton>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppStyle.h"
#include "BoardInput.h"
#include "CtrlForm.h"
#include "InspectorClient.h"
#include "LaunchMarker.h"
#include "PrivateDesktop.h"
#include "TargetColours.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "WaitUntil.h"
#include "screenShotWidget.h"

// Outside any namespace: the macro declares the bundle's initialiser.
inline void InitWhiteboardResources() {
    Q_INIT_RESOURCE(whiteboard);
}

namespace wbe2e {

inline const std::string kProgram = std::string(QJ_PROGRAM_DIR) + "/QJWhiteBoardSS";
inline const std::string kTests = QJ_TESTS_BIN_DIR;
inline const QString kArtifacts = QStringLiteral(QJ_ARTIFACT_DIR);
constexpr int kWidth = 1920, kHeight = 1080;
// The target window asks for this place; it reports where it really is.
constexpr int kTargetX = 200, kTargetY = 300, kTargetW = 1200, kTargetH = 600;

// The argument the session page hands over: Base64 of the styled JSON.
inline std::string LaunchArgument() {
    return QByteArray("{\n   \"cmd\" : \"show_hide\"\n}\n").toBase64().toStdString();
}

// Runs a helper to its end and returns its standard output.
inline std::string Capture(std::vector<std::string> argv, int* status = nullptr) {
    qjtest::TestProcess process;
    std::string out, line;
    argv[0] = qjtest::PrivateDesktop::Which(argv[0]);
    if (!process.Start(argv))
        return out;
    process.CloseStdin();
    while (process.ReadLine(line, 10000))
        out += line + "\n";
    const int st = process.Wait(10000);
    if (status)
        *status = st;
    return out;
}

inline bool Run(const std::vector<std::string>& argv) {
    int status = -1;
    Capture(argv, &status);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_TRUE(Run(args)) << "xdotool " << args[1];
}

inline void Click(const QPoint& p, int button = 1) {
    Xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", std::to_string(button)});
}

inline void Key(const std::string& key) {
    Xdotool({"key", key});
}

inline void Drag(const QPoint& from, const QPoint& to) {
    Xdotool({"mousemove", std::to_string(from.x()), std::to_string(from.y())});
    Xdotool({"mousedown", "1"});
    for (int i = 1; i <= 8; ++i) {
        const QPoint p = from + (to - from) * i / 8;
        Xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())});
    }
    Xdotool({"mouseup", "1"});
}

struct Window {
    std::string id;
    QRect geometry;
};

// Visible top-level windows that xdotool search finds by the given criterion
// ("--name" with a pattern, "--pid" with a process id).
inline std::vector<Window> Windows(const std::string& by, const std::string& value) {
    std::vector<Window> found;
    std::istringstream ids(Capture({"xdotool", "search", "--onlyvisible", by, value}));
    std::string id;
    while (std::getline(ids, id)) {
        std::map<std::string, int> v;
        std::istringstream shell(Capture({"xdotool", "getwindowgeometry", "--shell", id}));
        std::string kv;
        while (std::getline(shell, kv)) {
            const auto eq = kv.find('=');
            if (eq != std::string::npos)
                v[kv.substr(0, eq)] = std::atoi(kv.c_str() + eq + 1);
        }
        found.push_back({id, QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"])});
    }
    return found;
}

inline bool OverrideRedirect(const std::string& id) {
    return Capture({"xwininfo", "-id", id}).find("Override Redirect State: yes") != std::string::npos;
}

inline QImage Screenshot(const QString& keepAs = QString()) {
    const QString path = QDir::tempPath() + QStringLiteral("/wb-e2e-shot.png");
    if (!Run({kTests + "/qj-screenshot", path.toStdString()}))
        return QImage();
    QImage image(path);
    if (!keepAs.isEmpty()) {
        QDir().mkpath(kArtifacts);
        image.save(kArtifacts + QStringLiteral("/e2e-") + keepAs + QStringLiteral(".png"));
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

inline bool Red(QRgb c) {
    return qRed(c) > 170 && qGreen(c) < 90 && qBlue(c) < 90;
}

// Where the target window's stripes really are on the screen.
inline QRect g_target;

inline QColor StripeAt(int screenX) {
    const int stripe = g_target.width() / 4;
    return wbtarget::kStripes[std::min(3, std::max(0, (screenX - g_target.left()) / stripe))];
}

// Red drawn over the stripes, antialiased edges included: far redder than the
// stripe there, and no greener or bluer.
inline bool RedOverStripe(const QImage& image, const QPoint& p) {
    const QRgb c = image.pixel(p);
    const QColor bg = StripeAt(p.x());
    return qRed(c) - bg.red() >= 50 && qGreen(c) <= bg.green() + 10 && qBlue(c) <= bg.blue() + 10;
}

inline bool Near(QRgb c, const QColor& want, int tolerance = 12) {
    return std::abs(qRed(c) - want.red()) <= tolerance && std::abs(qGreen(c) - want.green()) <= tolerance &&
           std::abs(qBlue(c) - want.blue()) <= tolerance;
}

// Red within radius of p, which lies over the target window.
inline bool RedNear(const QImage& image, const QPoint& p, int radius = 4) {
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (image.rect().contains(q) && RedOverStripe(image, q))
                return true;
        }
    }
    return false;
}

inline int RedCount(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.rect().contains(x, y) && Red(image.pixel(x, y));
    return count;
}

inline bool WaitForScreen(const std::function<bool(const QImage&)>& done, int timeoutMs, QImage* last = nullptr) {
    QImage image;
    const bool ok = qjtest::WaitUntil(
        [&] {
            image = Screenshot();
            return !image.isNull() && done(image);
        },
        timeoutMs);
    if (last)
        *last = image;
    return ok;
}

inline bool ExitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Where the bar's buttons sit inside it: the same bar, built in this process
// (off screen) with the same style sheet.
class BarLayout {
public:
    static QPoint Centre(const char* button) {
        static BarLayout layout;
        return layout.centres_.at(button);
    }

private:
    BarLayout() {
        CtrlForm bar(nullptr);
        bar.clickChooseButton();
        bar.show();
        bar.layout()->activate();
        for (auto* b : bar.findChildren<QAbstractButton*>())
            centres_[b->objectName().toStdString()] = b->mapTo(&bar, b->rect().center());
        bar.hide();
        centres_["size"] = QPoint(bar.width(), bar.height());
    }
    std::map<std::string, QPoint> centres_;
};

class WhiteboardProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartDesktop(true); }
    // A suite of its own may ask for a desktop without a compositing manager.
    static void StartDesktop(bool compositor) {
        desktop_ = new qjtest::PrivateDesktop;
        ASSERT_TRUE(desktop_->Start(kWidth, kHeight, compositor)) << desktop_->error();
        desktop_->Use();
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(desktop_, nullptr);
        // Settings, the screenshot folder and the named blocks of this test
        // alone: the block's and the single-instance keys live in the folder
        // the programs meet in (QJ_PIPE_DIR), settings in XDG_CONFIG_HOME.
        ASSERT_TRUE(home_.Create("wb-e2e"));
        const QString home = QString::fromStdString(home_.path());
        desktopDir_ = home + QStringLiteral("/desk top");
        ASSERT_TRUE(QDir().mkpath(home + "/config") && QDir().mkpath(home + "/tmp") && QDir().mkpath(desktopDir_));
        QFile dirs(home + "/config/user-dirs.dirs");
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write(("XDG_DESKTOP_DIR=\"" + desktopDir_ + "\"\n").toUtf8());
        dirs.close();
        setenv("XDG_CONFIG_HOME", (home + "/config").toUtf8().constData(), 1);
        setenv("TMPDIR", (home + "/tmp").toUtf8().constData(), 1);
        setenv("QJ_PIPE_DIR", (home + "/run").toUtf8().constData(), 1);
    }

    void TearDown() override {
        if (session_) {
            session_->WriteLine("end");
            if (board_)
                board_->Wait(5000);
        }
        board_.reset();
        session_.reset();
        target_.reset();
    }

    void StartTarget() {
        target_ = std::make_unique<qjtest::TestProcess>();
        ASSERT_TRUE(target_->Start({kTests + "/qj-wb-target", std::to_string(kTargetX), std::to_string(kTargetY),
                                    std::to_string(kTargetW), std::to_string(kTargetH)}));
        std::string line;
        ASSERT_TRUE(target_->WaitForPrefix("ready ", line, 10000)) << "target window never showed";
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %d", &x, &y, &w, &h), 4);
        g_target = QRect(x, y, w, h);
    }

    void StartSession() {
        session_ = std::make_unique<qjtest::TestProcess>();
        ASSERT_TRUE(session_->Start({kTests + "/qj-wb-session-stub"}));
        std::string line;
        ASSERT_TRUE(session_->ReadLine(line, 10000) && line == "ready");
    }

    // Starts the board as the session page does and waits for its tool bar;
    // at scale (Qt's scale factor) and with the inspector, which tells this
    // test where the board's widgets are, when asked.
    void StartBoard(double scale = 1.0, bool inspect = false) {
        scale_ = scale;
        std::vector<std::string> env;
        if (scale != 1.0)
            env.push_back("QT_SCALE_FACTOR=" + std::to_string(scale));
        if (inspect) {
            const std::string socket = home_.path() + "/inspect.sock";
            for (const auto& entry : qjtest::InspectorClient::ProgramEnv(socket, kTests))
                env.push_back(entry.first + "=" + entry.second);
            inspector_.SetSocket(socket);
        }
        board_ = std::make_unique<qjtest::TestProcess>();
        ASSERT_TRUE(board_->Start({kProgram, LaunchArgument()}, env));
        // The bar the wait saw: a second look can come after the board went.
        std::vector<Window> bars;
        ASSERT_TRUE(qjtest::WaitUntil([this, &bars] { bars = BarWindows(); return !bars.empty(); }, 15000))
            << "no tool bar";
        bar_ = bars.front();
    }

    // Where a widget the inspector reported is on the screen: its middle, in
    // the X server's pixels.
    QPoint Middle(const qjtest::InspectedWidget& w) const {
        return QPoint(int(std::lround((w.qtX + w.w / 2.0) * scale_)), int(std::lround((w.qtY + w.h / 2.0) * scale_)));
    }
    QRect OnScreen(const qjtest::InspectedWidget& w) const {
        return QRect(int(std::lround(w.qtX * scale_)), int(std::lround(w.qtY * scale_)),
                     int(std::lround(w.w * scale_)), int(std::lround(w.h * scale_)));
    }
    // The visible widget of that name once it is there (waits up to timeoutMs).
    bool Find(const std::string& name, qjtest::InspectedWidget* found, int timeoutMs = 5000) {
        return inspector_.WaitWidget(name, found, timeoutMs);
    }
    // Clicks the visible widget of that name once it is there.
    bool ClickWidget(const std::string& name, int button = 1) {
        qjtest::InspectedWidget w;
        if (!Find(name, &w))
            return false;
        Click(Middle(w), button);
        return true;
    }

    void StartAll() {
        StartTarget();
        StartSession();
        StartBoard();
    }

    std::vector<Window> BarWindows() {
        std::vector<Window> bars;
        const QPoint size = BarLayout::Centre("size") * scale_;
        for (const Window& w : Windows("--name", "^画板工具$"))
            if (w.geometry.size() == QSize(size.x(), size.y()))
                bars.push_back(w);
        return bars;
    }

    QPoint Button(const char* name) { return bar_.geometry.topLeft() + BarLayout::Centre(name) * scale_; }

    // Picks a drawing tool on the bar and waits until the board takes the
    // pointer, so that the next click draws rather than reaching the window below.
    bool PickTool(const char* name) {
        Click(Button(name));
        return qjtest::WaitUntil(
            [] {
                const std::vector<Window> boards = Windows("--name", "^画板$");
                return boards.size() == 1 && InputRegionRects(boards[0].id) > 0;
            },
            5000);
    }

    // The next "key TEXT" of the target window within timeoutMs.
    bool TargetTyped(std::string* text, int timeoutMs) {
        std::string line;
        while (target_->ReadLine(line, timeoutMs)) {
            if (line.rfind("key ", 0) == 0) {
                *text = line.substr(4);
                return true;
            }
        }
        return false;
    }

    // The next "press X Y" of the target window within timeoutMs.
    bool TargetPressed(QPoint* at, int timeoutMs) {
        std::string line;
        while (target_->ReadLine(line, timeoutMs)) {
            int x = 0, y = 0;
            if (std::sscanf(line.c_str(), "press %d %d", &x, &y) == 2) {
                *at = QPoint(x, y);
                return true;
            }
        }
        return false;
    }

    inline static qjtest::PrivateDesktop* desktop_ = nullptr;
    qjtest::TempDir home_;
    QString desktopDir_;
    std::unique_ptr<qjtest::TestProcess> target_, session_, board_;
    Window bar_;
    double scale_ = 1.0;
    qjtest::InspectorClient inspector_;
};

// The tests' main: this process only measures the bar off screen; the
// programs it starts use the private X server.
inline int RunTests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A helper that has ended must not end the test with its closed pipe.
    signal(SIGPIPE, SIG_IGN);
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* qtArgv[] = {argv[0], platform, offscreen, nullptr};
    static int qtArgc = 3;
    QApplication app(qtArgc, qtArgv);
    InitWhiteboardResources();
    loadAppStyleSheet();
    return RUN_ALL_TESTS();
}

}  // namespace wbe2e
