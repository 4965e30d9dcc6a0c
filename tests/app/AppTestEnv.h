// The one application object of an app test program, made the way the program
// makes it (bridge, identity, the real account module), in private folders, with
// the helper programs of the program folder; and a way to act on the modal
// windows that the application's blocking calls open.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DiscoveryServiceCheck.h"
#include "LoadingDialog.h"
#include "MainWindow.h"
#include "MessageBoxDialog.h"
#include "PreViewDialog.h"
#include "PrivateSystemBus.h"
#include "ProgramStartup.h"
#include "PumpUntil.h"
#include "QJScreenShare.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "ViewWidget.h"
#include "corelink.h"

namespace apptest {

using qjtest::PumpFor;
using qjtest::PumpUntil;

// A discovery check whose answers the test sets.
class ScriptedDiscoveryCheck : public DiscoveryServiceCheck {
public:
    struct State {
        std::atomic<bool> daemon{true};
        std::atomic<bool> installed{false};
        std::atomic<bool> library{true};
        // Questions the program asked: it has checked once this is above nought.
        std::atomic<int> asked{0};
    };
    explicit ScriptedDiscoveryCheck(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool DaemonAnswers() override {
        ++state_->asked;
        return state_->daemon;
    }
    bool DaemonInstalled() override {
        ++state_->asked;
        return state_->installed;
    }
    bool LibraryLoads() override {
        ++state_->asked;
        return state_->library;
    }

private:
    std::shared_ptr<State> state_;
};

// The private system bus and its stand-in services (tests/support/PrivateSystemBus.h).
using qjtest::PrivateSystemBus;
using qjtest::SystemBusStandIn;

struct AppOptions {
    // Runs after the private folders exist and before the bridge starts.
    std::function<void()> beforeBridge;
    // Runs after the identity went to the bridge and before the application is made.
    std::function<void()> beforeApp;
};

// Makes the application object once for the test program; tests reach it with App().
class AppEnvironment : public ::testing::Environment {
public:
    explicit AppEnvironment(AppOptions options = AppOptions()) : options_(std::move(options)) {}

    void SetUp() override {
        ASSERT_TRUE(dir_.Create("qj-app-test"));
        for (const char* sub : {"config", "cache", "save"})
            ASSERT_EQ(mkdir((dir_.path() + "/" + sub).c_str(), 0700), 0);
        setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_.path() + "/cache").c_str(), 1);
        if (options_.beforeBridge)
            options_.beforeBridge();
        static char name[] = "QJScreenShare";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        ASSERT_TRUE(bg::InitBridge(argc, argv));
        ProgramStartup::ApplyIdentity();
        // The real account module and its window chrome, from the program folder.
        bg::SetModuleFolder(QJ_PROGRAM_DIR);
        if (options_.beforeApp)
            options_.beforeApp();
        app_ = new QJScreenShare(argc, argv);
        discovery_ = std::make_shared<ScriptedDiscoveryCheck::State>();
        app_->SetDiscoveryServiceCheck(std::make_unique<ScriptedDiscoveryCheck>(discovery_));
        app_->SetHelperFolder(QStringLiteral(QJ_PROGRAM_DIR));
        ASSERT_TRUE(PumpUntil([] { return app_->IsInitialized(); }, 20000));
        app_->SetSavePath(QString::fromStdString(SaveFolder()));
        // The discovery-service check runs 2 s after start; it goes first.
        ASSERT_TRUE(PumpUntil([] { return discovery_->asked > 0; }, 20000));
        QCoreApplication::processEvents();
    }

    void TearDown() override {
        delete app_;
        app_ = nullptr;
        bg::UninitBridge();
        bg::SetModuleFolder("");
        dir_.Remove();
    }

    static QJScreenShare& App() { return *app_; }
    static ScriptedDiscoveryCheck::State& Discovery() { return *discovery_; }
    static std::string Folder() { return dir_.path(); }
    static std::string SaveFolder() { return dir_.path() + "/save"; }

private:
    AppOptions options_;
    static inline QJScreenShare* app_ = nullptr;
    static inline std::shared_ptr<ScriptedDiscoveryCheck::State> discovery_;
    static inline qjtest::TempDir dir_;
};

inline QJScreenShare& App() { return AppEnvironment::App(); }

// Closes whatever session runs; returns once the controller is idle again and what the
// close queued (its messages, windows it hides) has run.
inline bool CloseSessionAndSettle() {
    App().CloseSession();
    const bool idle =
        PumpUntil([] { return App().Session()->CurrentPhase() == SessionController::Phase::Idle; }, 10000);
    QCoreApplication::processEvents();
    return idle;
}

// Asks for a join as the join dialog does; it returns at once, so this waits until the
// host's answer (or an end while it waited) has moved the session out of Joining.
inline void JoinAndSettle(const QString& ip, quint16 port, const QString& name) {
    App().JoinShare(ip, port, name);
    PumpUntil([] { return App().Session()->CurrentPhase() != SessionController::Phase::Joining; }, 30000);
    QCoreApplication::processEvents();
}

// The member list of the session page: name and id per row (id 0 on a viewer's rows).
inline std::vector<std::pair<QString, uint>> MemberRows() {
    std::vector<std::pair<QString, uint>> rows;
    auto* list = App().GetMainWindow()->SessionPage()->findChild<QListView*>(QStringLiteral("listView"));
    if (!list || !list->model())
        return rows;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        rows.emplace_back(index.data(Qt::DisplayRole).toString(), index.data(kUserIdRole).toUInt());
    }
    return rows;
}

// The visible top-level window of type T shown last, or null.
template <typename T>
T* FindVisible() {
    T* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<T*>(widget); window && window->isVisible())
            found = window;
    }
    return found;
}

inline QString MessageOf(QWidget* box) {
    auto* label = box ? box->findChild<QLabel*>(QStringLiteral("label_msg")) : nullptr;
    return label ? label->text() : QString();
}

inline bool Click(QWidget* root, const char* objectName) {
    auto* button = root ? root->findChild<QPushButton*>(QString::fromLatin1(objectName)) : nullptr;
    if (!button || !button->isEnabled())
        return false;
    button->click();
    return true;
}

// Reads and closes every message box that shows, from inside whatever loop runs (a
// message runs a modal loop of its own, which a test's wait would otherwise sit under).
class MessageCatcher : public QObject {
public:
    MessageCatcher() {
        clock_.start();
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            if (MessageBoxDialog* box = FindVisible<MessageBoxDialog>()) {
                texts.push_back(MessageOf(box));
                times.push_back(clock_.elapsed());
                box->done(0);
            }
        });
        timer_.start();
    }
    // Texts of the boxes closed, and when (ms after the catcher was made).
    std::vector<QString> texts;
    std::vector<qint64> times;

private:
    QElapsedTimer clock_;
    QTimer timer_;
};

// Steps that run, one after the other, while the application's blocking calls
// keep their modal loops turning: each step is tried every 20 ms until it
// reports that it is done. Steps never block.
class Script : public QObject {
public:
    Script() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start();
    }
    ~Script() override { timer_.stop(); }

    Script& Then(std::function<bool()> step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    // A step that acts on the visible window of type T once there is one.
    template <typename T>
    Script& OnWindow(std::function<void(T*)> act) {
        return Then([act] {
            T* window = FindVisible<T>();
            if (!window)
                return false;
            act(window);
            return true;
        });
    }
    // Reads and closes the next message box with the given button.
    Script& OnMessage(QString* text, const char* button = "pushButton_ok") {
        return OnWindow<MessageBoxDialog>([text, button](MessageBoxDialog* box) {
            if (text)
                *text = MessageOf(box);
            Click(box, button);
        });
    }
    bool Finished() const { return next_ == steps_.size(); }
    // Pumps until every step ran.
    bool WaitFinished(int timeoutMs) {
        return PumpUntil([this] { return Finished(); }, timeoutMs);
    }

private:
    void Tick() {
        if (running_ || next_ >= steps_.size())
            return;
        running_ = true;  // a step may pump events itself
        if (steps_[next_]())
            ++next_;
        running_ = false;
    }

    QTimer timer_;
    std::vector<std::function<bool()>> steps_;
    size_t next_ = 0;
    bool running_ = false;
};

// Starts a share of the whole desktop through the source chooser, for a test that needs
// one running. On a busy machine a start may take longer than the program allows: it
// says so, and the share is started again, as a user would. Any other message is a
// fault. onChooser, when given, sees the chooser before its "共享" is pressed.
inline void StartHostingRetrying(const QString& name,
                                 const std::function<void(PreViewDialog*, size_t attempt)>& onChooser = {}) {
    Script script;
    script.OnWindow<PreViewDialog>([&onChooser](PreViewDialog* picker) {
        if (onChooser)
            onChooser(picker, 0);
        Click(picker, "pushButton_share");
    });
    App().CreateShare(name);
    ASSERT_TRUE(script.WaitFinished(10000)) << "no source chooser";
    // A start waits as long as its steps come; a failed one is offered again (重试).
    for (int attempt = 0; attempt < 3 && !App().IsHosting(); ++attempt) {
        LoadingDialog* failed = nullptr;
        ASSERT_TRUE(PumpUntil(
            [&] {
                failed = FindVisible<LoadingDialog>();
                return App().IsHosting() || (failed && failed->ShowsFailure());
            },
            120000))
            << "the start never ended";
        if (!App().IsHosting()) {
            ADD_FAILURE() << "a start failed: " << failed->Text().toStdString();
            Click(failed, "pushButton_loading_retry");
        }
    }
    ASSERT_TRUE(App().IsHosting()) << "the share did not start";
}

}  // namespace apptest
