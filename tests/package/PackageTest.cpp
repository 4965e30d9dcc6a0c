// The Debian package as a user's machine gets it: made by cpack from this build into a
// folder of the test's own, unpacked with dpkg-deb -x into a scratch root and checked
// there, never in the build folder:
//   - its control fields: the libraries the programs link, the packages of the GStreamer
//     elements they only create at run time, a font with Chinese words, Avahi recommended;
//   - it holds the whole program folder but the probes, and every program and module in
//     it finds each library it links in the unpacked folder or the system, without
//     LD_LIBRARY_PATH;
//   - one menu entry, metadata and icons that pass their checks;
//   - the unpacked program, started by the menu entry's command, shows its main window,
//     hosts a share with the helpers of its own folder (a viewer probe sees a picture)
//     and starts the whiteboard of its own folder.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LinkedLibraries.h"
#include "ListeningAddresses.h"
#include "MeetingProtocol.h"
#include "ProbeProcess.h"
#include "ProgramOnDesktop.h"
#include "QjVersion.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

const QString kProgramFolder = QStringLiteral("/usr/lib/qjscreenshare");
const QString kAppId = QStringLiteral("example.qjscreenshare.QJScreenShare");

struct CommandResult {
    int code = -1;
    QString output;  // standard output and error together
};

// A command run to its end (or killed after timeoutMs).
CommandResult RunCommand(const QString& program, const QStringList& arguments, int timeoutMs = 120000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    CommandResult run;
    if (!process.waitForStarted(10000)) {
        run.output = program + QStringLiteral(" did not start");
        return run;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        run.output = program + QStringLiteral(" did not finish in time\n");
    }
    run.output += QString::fromLocal8Bit(process.readAll());
    if (process.exitStatus() == QProcess::NormalExit) run.code = process.exitCode();
    return run;
}

// Package names of a relationship field ("a (>= 1), b | c" -> a, b, c).
std::set<std::string> PackagesOf(const QString& field) {
    std::set<std::string> names;
    for (const QString& part : field.split(QRegularExpression(QStringLiteral("[,|]")), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
        if (!name.isEmpty()) names.insert(name.toStdString());
    }
    return names;
}

// The installed packages files of this machine belong to: file -> package, none for a
// file of no package.
std::map<QString, std::string> PackagesOwning(const QStringList& files) {
    QStringList paths;
    for (const QString& file : files) paths << QFileInfo(file).canonicalFilePath();
    std::map<QString, std::string> owners;
    if (paths.isEmpty()) return owners;
    const CommandResult search = RunCommand(QStringLiteral("dpkg"), QStringList{QStringLiteral("-S")} + paths);
    for (const QString& line : search.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int colon = line.indexOf(QStringLiteral(": /"));
        if (colon > 0 && !line.startsWith(QLatin1String("diversion")))
            owners[line.mid(colon + 2).trimmed()] = line.left(colon).section(QLatin1Char(':'), 0, 0).toStdString();
    }
    for (int i = 0; i < files.size(); ++i)
        if (owners.count(paths[i])) owners[files[i]] = owners[paths[i]];
    return owners;
}

// The package made once for the whole suite, unpacked.
struct Package {
    qjtest::TempDir work;
    QString file;  // the .deb
    QString root;  // where it is unpacked
    QString control;  // its control files
    QString depends, recommends;
    std::map<QString, QString> fields;
    std::string failure;  // why there is none
};
Package* g_package = nullptr;

std::string MakePackage(Package& package) {
    if (!package.work.Create("qj-package")) return "no folder for the package";
    const QString work = QString::fromStdString(package.work.path());
    const CommandResult made = RunCommand(QStringLiteral(QJ_CPACK_COMMAND),
                                {QStringLiteral("--config"), QStringLiteral(QJ_CPACK_CONFIG), QStringLiteral("-B"),
                                 work + QStringLiteral("/out")},
                                600000);
    if (made.code != 0) return "cpack failed:\n" + made.output.toStdString();
    const QString arch = RunCommand(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).output.trimmed();
    package.file = work + QStringLiteral("/out/qjscreenshare_%1_%2.deb").arg(QStringLiteral(QJ_VERSION), arch);
    if (!QFile::exists(package.file)) return "no " + package.file.toStdString() + " after:\n" + made.output.toStdString();
    package.root = work + QStringLiteral("/root");
    const CommandResult unpacked = RunCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), package.file, package.root});
    if (unpacked.code != 0) return "dpkg-deb -x failed: " + unpacked.output.toStdString();
    package.control = work + QStringLiteral("/control");
    const CommandResult scripts = RunCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), package.file, package.control});
    if (scripts.code != 0) return "dpkg-deb -e failed: " + scripts.output.toStdString();
    const CommandResult control = RunCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), package.file});
    if (control.code != 0) return "dpkg-deb -f failed: " + control.output.toStdString();
    QString last;
    for (const QString& line : control.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char(' ')) && !last.isEmpty()) {
            package.fields[last] += QLatin1Char('\n') + line;
        } else if (line.contains(QLatin1Char(':'))) {
            last = line.section(QLatin1Char(':'), 0, 0);
            package.fields[last] = line.section(QLatin1Char(':'), 1).trimmed();
        }
    }
    package.depends = package.fields[QStringLiteral("Depends")];
    package.recommends = package.fields[QStringLiteral("Recommends")];
    return "";
}

class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_package = new Package;
        g_package->failure = MakePackage(*g_package);
    }
    static void TearDownTestSuite() {
        delete g_package;
        g_package = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(g_package->failure.empty()) << g_package->failure; }

    static QString Root(const QString& path) { return g_package->root + path; }
};

TEST_F(PackageTest, ControlFieldsNameWhatTheProgramsNeedAtRunTime) {
    const auto& fields = g_package->fields;
    EXPECT_EQ(fields.at(QStringLiteral("Package")), QStringLiteral("qjscreenshare"));
    EXPECT_EQ(fields.at(QStringLiteral("Version")), QStringLiteral(QJ_VERSION));
    const std::set<std::string> depends = PackagesOf(g_package->depends);
    // Found from what the programs link.
    for (const char* linked : {"libc6", "libqt5widgets5", "libgstreamer1.0-0", "libgstreamer-plugins-bad1.0-0"})
        EXPECT_TRUE(depends.count(linked)) << linked << " missing from Depends: " << g_package->depends.toStdString();

    // The elements the programs create by name: each one's plugin comes with a package
    // the package depends on.
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    std::map<std::string, QString> pluginOf;
    for (const char* element : {"webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "dtlssrtpdec", "srtpenc", "srtpdec",
                                "rtpbin", "rtph264pay", "rtph264depay", "rtpopuspay", "rtpopusdepay", "opusdec",
                                "audioconvert", "audioresample", "appsrc", "appsink", "pulsesink", "fakesink"}) {
        GstElementFactory* factory = gst_element_factory_find(element);
        ASSERT_NE(factory, nullptr) << element << " is not on this machine";
        GstPlugin* plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory));
        ASSERT_NE(plugin, nullptr) << element;
        pluginOf[element] = QString::fromUtf8(gst_plugin_get_filename(plugin));
        gst_object_unref(plugin);
        gst_object_unref(factory);
    }
    QStringList plugins;
    for (const auto& [element, plugin] : pluginOf) plugins << plugin;
    std::map<QString, std::string> owners = PackagesOwning(plugins);
    for (const auto& [element, plugin] : pluginOf)
        EXPECT_TRUE(depends.count(owners[plugin])) << element << " comes with \"" << owners[plugin]
                                                   << "\", which is not in Depends: " << g_package->depends.toStdString();

    // The fonts that give this machine's desktop its Chinese words: one of their
    // packages is among those the package asks for.
    const CommandResult fonts = RunCommand(QStringLiteral("fc-list"), {QStringLiteral(":lang=zh-cn"), QStringLiteral("file")});
    QStringList fontFiles;
    for (const QString& line : fonts.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        fontFiles << line.section(QLatin1Char(':'), 0, 0);
    bool fontDepended = false;
    for (const auto& [file, owner] : PackagesOwning(fontFiles)) fontDepended = fontDepended || depends.count(owner);
    EXPECT_TRUE(fontDepended) << "no package of a Chinese font in Depends: " << g_package->depends.toStdString();

    // Nothing runs at installation or removal: removal leaves nothing behind.
    EXPECT_EQ(QDir(g_package->control).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("control"), QStringLiteral("md5sums")}));

    // Discovery works without its daemon (the program says what is missing), so the
    // daemon is recommended only.
    EXPECT_TRUE(PackagesOf(g_package->recommends).count("avahi-daemon")) << g_package->recommends.toStdString();
    EXPECT_FALSE(depends.count("avahi-daemon"));
}

TEST_F(PackageTest, HoldsTheWholeProgramFolderAndNothingOfTheTests) {
    // Everything the build puts in the program folder but the probes (tools run by tests
    // and by hand), and nothing else.
    QStringList built = QDir(QStringLiteral(QJ_PROGRAM_DIR)).entryList(QDir::Files, QDir::Name);
    built.removeAll(QStringLiteral("qj-host-probe"));
    built.removeAll(QStringLiteral("qj-viewer-probe"));
    const QStringList packed = QDir(Root(kProgramFolder)).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(packed.join(QLatin1Char(' ')).toStdString(), built.join(QLatin1Char(' ')).toStdString());

    // Nothing outside the places a program's files go, and nothing of the tests anywhere.
    const QStringList places = {QStringLiteral("/usr/bin/qjscreenshare"), kProgramFolder + QLatin1Char('/'),
                                QStringLiteral("/usr/share/applications/"), QStringLiteral("/usr/share/metainfo/"),
                                QStringLiteral("/usr/share/icons/hicolor/"), QStringLiteral("/usr/share/man/man1/"),
                                QStringLiteral("/usr/share/doc/qjscreenshare/")};
    QDirIterator files(g_package->root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next().mid(g_package->root.size());
        bool placed = false;
        for (const QString& place : places) placed = placed || path.startsWith(place);
        EXPECT_TRUE(placed) << path.toStdString();
        EXPECT_FALSE(path.contains(QRegularExpression(QStringLiteral("test|bench|fuzz|probe"),
                                                      QRegularExpression::CaseInsensitiveOption)))
            << path.toStdString();
    }

    // The command leads to the program, by a link that stays within the package.
    const QFileInfo command(Root(QStringLiteral("/usr/bin/qjscreenshare")));
    ASSERT_TRUE(command.isSymLink());
    EXPECT_TRUE(std::filesystem::read_symlink(command.filePath().toStdString()).is_relative());
    EXPECT_EQ(command.canonicalFilePath(), QFileInfo(Root(kProgramFolder + QStringLiteral("/QJScreenShare"))).canonicalFilePath());
}

TEST_F(PackageTest, EveryProgramAndModuleFindsItsLibrariesInTheUnpackedFolder) {
    ASSERT_TRUE(qgetenv("LD_LIBRARY_PATH").isEmpty());
    const std::string folder = QFileInfo(Root(kProgramFolder)).canonicalFilePath().toStdString() + "/";
    int objects = 0;
    for (const QFileInfo& file : QDir(Root(kProgramFolder)).entryInfoList(QDir::Files)) {
        const std::vector<qjtest::LinkedLibrary> libraries = qjtest::LinkedLibraries(file.filePath().toStdString());
        objects += !libraries.empty();
        for (const qjtest::LinkedLibrary& library : libraries) {
            EXPECT_FALSE(library.path.empty()) << file.fileName().toStdString() << ": " << library.name << " not found";
            if (library.path.empty()) continue;
            const bool system = library.path.rfind("/lib/", 0) == 0 || library.path.rfind("/lib64/", 0) == 0 ||
                                library.path.rfind("/usr/", 0) == 0;
            EXPECT_TRUE(system || library.path.rfind(folder, 0) == 0)
                << file.fileName().toStdString() << " loads " << library.path << " from outside the package";
        }
    }
    EXPECT_GE(objects, 4) << "no programs in the program folder";
}

TEST_F(PackageTest, OneMenuEntryWithMetadataAndIconsThatPassTheirChecks) {
    // The whiteboard is opened from the program: it has no entry of its own.
    const QStringList entries = QDir(Root(QStringLiteral("/usr/share/applications"))).entryList(QDir::Files);
    ASSERT_EQ(entries, QStringList{kAppId + QStringLiteral(".desktop")});
    const QString entry = Root(QStringLiteral("/usr/share/applications/")) + entries.first();
    const CommandResult desktop = RunCommand(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(desktop.code, 0) << desktop.output.toStdString();
    EXPECT_FALSE(desktop.output.contains(QLatin1String("error"))) << desktop.output.toStdString();
    QSettings keys(entry, QSettings::IniFormat);
    keys.beginGroup(QStringLiteral("Desktop Entry"));
    const QString exec = keys.value(QStringLiteral("Exec")).toString();
    EXPECT_TRUE(QFileInfo(Root(QStringLiteral("/usr/bin/")) + exec).isExecutable()) << exec.toStdString();
    const QString icon = keys.value(QStringLiteral("Icon")).toString();

    const QString metainfo = Root(QStringLiteral("/usr/share/metainfo/")) + kAppId + QStringLiteral(".metainfo.xml");
    const CommandResult appstream = RunCommand(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    EXPECT_EQ(appstream.code, 0) << appstream.output.toStdString();
    QFile xml(metainfo);
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(xml.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("<release version=\"" QJ_VERSION "\""))) << "the release is not this version";
    EXPECT_TRUE(text.contains(QStringLiteral("<summary xml:lang=\"zh_CN\">")));

    // The icon the entry names: an SVG, and PNGs of the size their folder says.
    EXPECT_TRUE(QFile::exists(Root(QStringLiteral("/usr/share/icons/hicolor/scalable/apps/")) + icon + QStringLiteral(".svg")));
    int pngs = 0;
    for (const QFileInfo& folder : QDir(Root(QStringLiteral("/usr/share/icons/hicolor"))).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (folder.fileName() == QLatin1String("scalable")) continue;
        const QImage picture(folder.filePath() + QStringLiteral("/apps/") + icon + QStringLiteral(".png"));
        EXPECT_EQ(QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height()), folder.fileName());
        ++pngs;
    }
    EXPECT_GE(pngs, 5) << "too few icon sizes";
}

// The program as the menu starts it from the unpacked root: its window shows, a share
// it hosts reaches a viewer, the helpers and the whiteboard it runs are the package's.
TEST_F(PackageTest, TheUnpackedProgramHostsAndStartsTheWhiteboardWithItsOwnHelpers) {
    qjtest::ProgramOnDesktop program;
    qjtest::ProgramOnDesktop::Options options;
    options.prefix = "qj-package-program";
    options.program = Root(QStringLiteral("/usr/bin/qjscreenshare")).toStdString();
    const std::string started = program.Start(options);
    ASSERT_TRUE(started.empty()) << started << "\n" << program.LogTail(4000);
    const QString artifacts = QStringLiteral(QJ_ARTIFACT_DIR);
    program.Screenshot((artifacts + QStringLiteral("/main-window.png")).toStdString());
    const std::string shared = program.ShareDesktop(QStringLiteral("Package"));
    ASSERT_TRUE(shared.empty()) << shared << "\n" << program.LogTail(4000);

    // Programs running from the package's folder: name -> process.
    const QString folder = QFileInfo(Root(kProgramFolder)).canonicalFilePath() + QLatin1Char('/');
    const auto runningFromPackage = [&folder] {
        std::map<std::string, pid_t> running;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            if (exe.startsWith(folder)) running[exe.mid(folder.size()).toStdString()] = pid.toInt();
        }
        return running;
    };
    std::map<std::string, pid_t> running;
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] {
            running = runningFromPackage();
            return running.count("QJScreenShare") && running.count("relaycast_win") && running.count("filehost_win");
        },
        20000));

    unsigned port = 0;
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] {
            for (unsigned listening : qjtest::ListeningPortsOf(program.process().Pid()))
                if (listening >= unsigned(MeetingProtocol::kFirstPort) && listening <= unsigned(MeetingProtocol::kLastPort))
                    port = listening;
            return port != 0;
        },
        10000))
        << "the share's server is not listening";
    e2e::ProbeProcess viewer;
    ASSERT_TRUE(viewer.Start({std::string(QJ_PROGRAM_DIR) + "/qj-viewer-probe", "--host", "127.0.0.1", "--port",
                              std::to_string(port), "--name", "Pupil", "--seconds", "3"}));
    const QJsonObject summary = viewer.WaitEvent("summary", 60000);
    ASSERT_FALSE(summary.isEmpty()) << "the viewer never finished";
    EXPECT_TRUE(summary.value("joined").toBool());
    EXPECT_GT(summary.value("pictures").toInt(), 0) << "the viewer saw no picture";

    ASSERT_TRUE(program.ClickOn("pushButton_white_board"));
    ASSERT_TRUE(qjtest::WaitUntil([&] { return (running = runningFromPackage()).count("QJWhiteBoardSS") > 0; }, 20000))
        << "no whiteboard from the package's folder";
    const QString board = QString::number(running["QJWhiteBoardSS"]);
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] { return qjtest::XDo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), board}); },
        20000))
        << "the whiteboard shows no window";
    program.Screenshot((artifacts + QStringLiteral("/whiteboard.png")).toStdString());
    for (const auto& [name, pid] : running) std::printf("running from the package: %s (%d)\n", name.c_str(), int(pid));
    // The program started the board on its own: it goes with the test, not with the program.
    if (running.count("QJWhiteBoardSS")) kill(running["QJWhiteBoardSS"], SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The package's programs must find their libraries by themselves.
    unsetenv("LD_LIBRARY_PATH");
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
