// The host session and the phone's mirror servers together: the address the host
// reports for a member's mirror request is one the servers can hold to, so that member's
// phone gets through and another machine does not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QObject>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "CallbackRecorder.h"
#include "MeetingHost.h"
#include "MeetingProtocol.h"
#include "ScriptedPhone.h"
#include "ScriptedPushStream.h"
#include "SessionTestSupport.h"
#include "ViewerSocket.h"
#include "commandserver.h"
#include "corelink.h"

using namespace sessiontest;

namespace {

// Each test starts a MeetingHost whose helper folder holds links to a fake relay helper and to the
// built file server. The host's push stream is replaced by a scripted one, and SetUp waits until
// the host reports its port.
class MirrorHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static because argc and argv must stay valid for as long as the QCoreApplication exists.
        static int argc = 1;
        static char name[] = "mirror_host_test";
        static char* argv[] = {name, nullptr};
        // Only one application object is created per process, even when several suites run.
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        bg::InitBridge(argc, argv);
    }

    void SetUp() override {
        ASSERT_TRUE(pipeDir_.isValid());
        ASSERT_TRUE(helperDir_.isValid());
        // Set before the host is built, so the host uses the temporary pipe folder.
        setenv("QJ_PIPE_DIR", pipeDir_.path().toUtf8().constData(), 1);
        const std::string fileServer = std::string(QJ_PROGRAM_DIR) + "/filehost_win";
        ASSERT_EQ(access(fileServer.c_str(), X_OK), 0) << "filehost_win was not built";
        // These symlinks fail if the names already exist, which is why each test gets a fresh
        // temporary folder.
        ASSERT_EQ(symlink(QJ_FAKE_HELPER, (helperDir_.path() + "/relaycast_win").toUtf8().constData()), 0);
        ASSERT_EQ(symlink(fileServer.c_str(), (helperDir_.path() + "/filehost_win").toUtf8().constData()), 0);

        host_ = std::make_unique<MeetingHost>(0, ShareSource{}, "mirror share", 2000);
        host_->SetHelperFolder(helperDir_.path().toStdString());
        host_->SetPushStreamFactory([this](int, bool, RtcStreamCallback* callback) {
            return std::unique_ptr<HostPushStream>(new ScriptedPushStream(callback, &pushRecord_));
        });
        // Both connections are queued, so their slots run only when PumpUntil processes events.
        QObject::connect(host_.get(), &MeetingHost::HostStarted, &sink_, [this](ushort port) { port_ = port; },
                         Qt::QueuedConnection);
        // The application reads the address in its slot, as the request arrives.
        QObject::connect(host_.get(), &MeetingHost::RequestMirror, &sink_,
                         [this](uint, const QString&) { addresses_.push_back(host_->MirrorRequestAddress()); },
                         Qt::QueuedConnection);
        host_->start();
        // Until HostStarted has set port_, viewers have nothing to connect to.
        ASSERT_TRUE(PumpUntil([this] { return port_ != 0; }, 20000));
    }

    void TearDown() override { host_.reset(); }

    QTemporaryDir pipeDir_;
    QTemporaryDir helperDir_;
    QObject sink_;
    PushStreamRecord pushRecord_;
    std::unique_ptr<MeetingHost> host_;
    int port_ = 0;
    std::vector<std::string> addresses_;
};

TEST_F(MirrorHostTest, TheRequestersAddressAdmitsItsPhoneAndNobodyElse) {
    ViewerSocket phoneViewer(port_, "name=" + Base64("phone") + "&mobile=true");
    ASSERT_TRUE(phoneViewer.WaitAdmitted());
    // No address is reported before any mirror request.
    EXPECT_EQ(host_->MirrorRequestAddress(), "");
    phoneViewer.SendMessage(MeetingProtocol::kMirror, QJsonObject());
    ASSERT_TRUE(PumpUntil([this] { return !addresses_.empty(); }, 3000));
    const std::string address = addresses_[0];
    EXPECT_FALSE(address.empty());

    mirrortest::CallbackRecorder recorder;
    mirror::CommandServer server(&recorder);
    server.SetAllowedPeer(address);
    uint16_t mirrorPort = 0;
    // Tries each port from 20000 to 20999 and keeps the first one where Listen succeeds.
    for (int port = 20000; port < 21000 && mirrorPort == 0; ++port) {
        if (server.Listen(uint16_t(port))) mirrorPort = uint16_t(port);
    }
    ASSERT_NE(mirrorPort, 0);
    host_->AcceptMirror(mirrorPort);
    ViewerEnvelope reply;
    ASSERT_TRUE(phoneViewer.TakeMessage(MeetingProtocol::kMirror, &reply));
    EXPECT_EQ(reply.dataText, QString("{\"port\":%1,\"result\":1}\n").arg(mirrorPort));
    // Once AcceptMirror has answered the request, the address is cleared again.
    EXPECT_EQ(host_->MirrorRequestAddress(), "") << "the answered request still holds an address";

    mirrortest::ScriptedPhone other;
    // A connection from a different local address is closed, because it is not the allowed peer.
    ASSERT_TRUE(other.ConnectCommand(mirrorPort, "127.0.0.2"));
    EXPECT_TRUE(other.command.WaitClosed(3000));

    mirrortest::ScriptedPhone phone;
    // From the default address, the phone completes the whole sequence: command, connect request,
    // media on the session port, key, then a frame that the recorder receives.
    ASSERT_TRUE(phone.ConnectCommand(mirrorPort));
    ASSERT_TRUE(phone.RequestConnect("SN", "phone"));
    ASSERT_TRUE(phone.ConnectMedia(phone.session.port));
    ASSERT_TRUE(phone.SendKey(phone.session.key));
    ASSERT_TRUE(phone.SendMedia("frame", true));
    EXPECT_TRUE(recorder.WaitFrames(1));
}

}  // namespace
