// What peers that are not well-behaved viewers can take from a host, and what a host
// costs while nothing happens: qj-host-probe with its real helpers on loopback (each
// loopback address a machine of the LAN). Run under scripts/with-test-env; every figure
// is a counter of the one iteration. QJ_BENCH_PROGRAM_DIR points the bench at another
// build's program folder, so that two builds can be set side by side.
//
//   host_thread_wakeups_per_s   the session thread's wake-ups with nobody connected
//   places_held_after_20s       of 5 places, those still held by 5 sockets that joined
//                               and never played
//   log_bytes_per_min           the host's log while one viewer sends requests as fast
//                               as it can and reads none of the answers (20 s)
//   host_fds_after_flood        open descriptors of the host (started with a soft limit of
//                               1024 under a hard one of 4096) once 3000 connections from
//                               3 machines wait without a byte; viewer_admitted and
//                               recording_started: whether a viewer and a recording still
//                               get in then
//   transfers_served            of 10 files offered to a viewer, those it fetches while
//                               80 machines trickle requests at the file server
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProbeProcess.h"
#include "RawViewer.h"

using e2e::ProbeProcess;
using qjtest::RawViewer;

namespace {

// Uses QJ_BENCH_PROGRAM_DIR only when it is set and not empty, so an exported but empty variable
// still falls back to the QJ_PROGRAM_DIR fixed at build time.
std::string ProgramDir() {
    const char* other = std::getenv("QJ_BENCH_PROGRAM_DIR");
    return other && *other ? other : QJ_PROGRAM_DIR;
}

// Encodes the text's bytes as Base64 for RawViewer::Join; for example "idle" becomes "aWRsZQ==".
std::string Base64(const std::string& text) { return QByteArray::fromStdString(text).toBase64().toStdString(); }

// One host probe, its standard error kept in a file of its own.
struct Host {
    // The probe records into this folder, gets it as QJ_PIPE_DIR and writes host.log here. It is
    // declared before probe, so it is destroyed after the probe.
    QTemporaryDir folder;
    ProbeProcess probe;
    int port = 0;

    // Runs `/bin/sh -c 'exec "$@" 2>"$QJ_BENCH_LOG"' sh prefix... qj-host-probe --record folder
    // options`. The literal "sh" fills $0, so $@ begins with the prefix, and exec keeps one pid
    // for shell and probe. Returns false if the start fails, if no "port=" line comes within 30 s,
    // or if the port is not above zero.
    bool Start(const std::vector<std::string>& options, const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>\"$QJ_BENCH_LOG\"", "sh"};
        argv.insert(argv.end(), prefix.begin(), prefix.end());
        argv.push_back(ProgramDir() + "/qj-host-probe");
        argv.push_back("--record");
        argv.push_back(folder.path().toStdString());
        argv.insert(argv.end(), options.begin(), options.end());
        if (!probe.Start(argv, {"QJ_BENCH_LOG=" + Log(), "QJ_PIPE_DIR=" + folder.path().toStdString()})) return false;
        std::string text;
        if (!probe.WaitLinePrefix("port=", &text, 30000)) return false;
        // atoi gives 0 for text that is not a number, so a malformed line fails the port > 0 check
        // below.
        port = std::atoi(text.c_str());
        return port > 0;
    }
    std::string Log() const { return folder.filePath("host.log").toStdString(); }
    // QFile::size is 0 for a file that does not exist yet, so an empty log and a missing one read
    // the same.
    long LogBytes() const { return long(QFile(QString::fromStdString(Log())).size()); }
    // The probe runs under a shell that replaced itself: the same process.
    pid_t Pid() const { return probe.Pid(); }
    // Closes the probe's input and waits up to 15 s for it to end before the folder and its log
    // are removed.
    ~Host() {
        probe.CloseInput();
        probe.Wait(15000);
    }
};

// Looks only at the first task whose comm is exactly "MeetingHost". It adds every status line
// containing "ctxt_switches:", which covers both the voluntary and the nonvoluntary count. Returns
// -1 when no such thread exists.
long HostThreadSwitches(pid_t pid) {
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string base = "/proc/" + std::to_string(pid) + "/task/" + tid.toStdString();
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "MeetingHost") continue;
        std::ifstream status(base + "/status");
        long switches = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos) switches += std::stol(line.substr(line.find(':') + 1));
        }
        return switches;
    }
    return -1;
}

// QDir::System is needed because the /proc fd links to sockets and pipes point at no real file and
// would otherwise be left out of the count.
int CountDescriptors(pid_t pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// Makes up to 20 attempts. Before each command it notes the event count, so WaitEvent only sees a
// "record" event that arrives after it. A start is stopped again at once and gives true.
bool RecordingStarts(ProbeProcess& probe) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const size_t from = probe.Events().size();
        probe.Command(QJsonObject{{"cmd", "record_start"}});
        const QJsonObject outcome = probe.WaitEvent("record", 10000, from);
        if (outcome.value("state").toString() == "started") {
            probe.Command(QJsonObject{{"cmd", "record_stop"}});
            return true;
        }
        // Only this one error text is retried, after a 500 ms poll; any other error text ends with
        // false.
        if (outcome.value("error").toString().toStdString() != "没有抓取到画面，无法开启录制") return false;
        probe.Poll(500);
    }
    return false;
}

// Sends a type 1 message, then a type 6 message carrying a minimal offer; true only when both
// sends succeed.
bool Play(RawViewer& viewer) {
    return viewer.Send(RawViewer::Message(1)) &&
           viewer.Send(RawViewer::Message(6, "{\"type\":\"offer\",\"sdp\":\"v=0\"}"));
}

void Skip(benchmark::State& state, const char* why) { state.SkipWithError(why); }

// Every benchmark returns before its loop when DISPLAY is unset, so it reports an error instead of
// figures.
bool Ready(benchmark::State& state) {
    if (!getenv("DISPLAY")) {
        Skip(state, "needs the test display (scripts/with-test-env)");
        return false;
    }
    return true;
}

// The 2 s poll lets start-up activity pass first. The MeetingHost count is then read 5 s apart;
// for example 40 switches gives 8 per second. Only the first reading is checked for -1.
void BM_IdleHostThread(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        Host host;
        if (!host.Start({})) return Skip(state, "the host did not start");
        host.probe.Poll(2000);
        const long before = HostThreadSwitches(host.Pid());
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const long after = HostThreadSwitches(host.Pid());
        state.counters["host_thread_wakeups_per_s"] = before < 0 ? -1 : double(after - before) / 5;
    }
}

void BM_IdleSocketsHoldingPlaces(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        Host host;
        if (!host.Start({"--max-viewers", "5"})) return Skip(state, "the host did not start");
        std::vector<std::unique_ptr<RawViewer>> idle;
        for (int i = 0; i < 5; ++i) {
            idle.push_back(std::make_unique<RawViewer>());
            idle.back()->Join(host.port, Base64("idle"), "127.0.3." + std::to_string(i + 1));
        }
        // One shared deadline bounds the whole check to about 20 s rather than 20 s per socket.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int held = 0;
        for (auto& socket : idle) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // Clamping to 0 keeps the timeout from going negative once the deadline has passed;
            // the remaining sockets then get a zero wait.
            held += socket->WaitClosed(int(std::max<long>(0, left.count()))) == -1;
        }
        state.counters["places_held_after_20s"] = held;
    }
}

// The flooder writes 64 type 2 messages in one send about every millisecond and never reads the
// answers.
void BM_ReplyFlood(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        Host host;
        if (!host.Start({})) return Skip(state, "the host did not start");
        RawViewer flooder;
        if (!flooder.Join(host.port, Base64("flooder"), "127.0.0.1", 4096) || !Play(flooder)) {
            return Skip(state, "the flooder was not admitted");
        }
        host.probe.Poll(500);
        std::string requests;
        for (int i = 0; i < 64; ++i) requests += RawViewer::Message(2);
        const long before = host.LogBytes();
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            flooder.SendNow(requests);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The growth over 20 s times 3 gives a rate per minute; for example 10000 bytes becomes
        // 30000.
        state.counters["log_bytes_per_min"] = double(host.LogBytes() - before) * 3;
    }
}

void BM_DescriptorFlood(benchmark::State& state) {
    if (!Ready(state)) return;
    rlimit own{};
    // Raises this bench's own soft descriptor limit to its hard limit so that its 3000 sockets
    // fit; the host itself is held to 1024:4096 by prlimit.
    getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;
    setrlimit(RLIMIT_NOFILE, &own);
    for (auto _ : state) {
        Host host;
        if (!host.Start({}, {"/usr/bin/prlimit", "--nofile=1024:4096", "--"})) {
            return Skip(state, "the host did not start");
        }
        std::vector<std::unique_ptr<RawViewer>> flood;
        for (int i = 0; i < 3000; ++i) {
            flood.push_back(std::make_unique<RawViewer>());
            flood.back()->Connect(host.port, "127.1.0." + std::to_string(i / 1000 + 1));
        }
        host.probe.Poll(2000);
        state.counters["host_fds_after_flood"] = CountDescriptors(host.Pid());
        RawViewer viewer;
        // Admission needs a successful join and send, a socket still open after 5 s, and some
        // received frame containing "is_webrtc".
        bool admitted = viewer.Join(host.port, Base64("viewer"), "127.0.0.1") &&
                        viewer.Send(RawViewer::Message(1)) && viewer.WaitClosed(5000) == -1 &&
                        viewer.Frames().find("is_webrtc") != std::string::npos;
        state.counters["viewer_admitted"] = admitted;
        state.counters["recording_started"] = RecordingStarts(host.probe);
    }
}

// Writes a 64 KiB file, admits one member, and reads its id from the host's "joined" event. It
// then asks the host ten times to send that file to the member.
void BM_SlowFileClients(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        Host host;
        if (!host.Start({})) return Skip(state, "the host did not start");
        const std::string path = host.folder.filePath("lesson.bin").toStdString();
        std::ofstream(path, std::ios::binary) << std::string(64 * 1024, 'x');
        RawViewer member;
        if (!member.Join(host.port, Base64("member")) || !Play(member)) return Skip(state, "the member was not admitted");
        const int id = host.probe.WaitEvent("joined", 10000).value("id").toInt();
        for (int i = 0; i < 10; ++i) {
            host.probe.Command(QJsonObject{{"cmd", "send_file"}, {"user_ids", QJsonArray{id}}, {"path", QString::fromStdString(path)}});
        }
        // The notes: port and task id of each file.
        std::vector<std::pair<int, std::string>> notes;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (notes.size() < 10 && std::chrono::steady_clock::now() < end) {
            member.WaitClosed(200);
            // Each pass parses every frame received so far, so the list is rebuilt rather than
            // appended to; this avoids counting a note twice.
            notes.clear();
            const std::string frames = member.Frames();
            for (size_t at = 0; (at = frames.find("1:{", at)) != std::string::npos; ++at) {
                const size_t line = frames.find('\n', at);
                const QJsonObject envelope =
                    QJsonDocument::fromJson(QByteArray::fromStdString(frames.substr(at + 2, line - at - 2))).object();
                if (envelope.value("type").toInt() != 3) continue;
                const QJsonObject note = QJsonDocument::fromJson(envelope.value("data").toString().toUtf8()).object();
                notes.emplace_back(note.value("port").toInt(), note.value("id").toString().toStdString());
            }
        }
        if (notes.empty()) return Skip(state, "no file note came");
        // Every fetch goes to the port of the first note.
        const int filePort = notes[0].first;
        std::vector<std::unique_ptr<RawViewer>> slow;
        for (int i = 1; i <= 80; ++i) {
            slow.push_back(std::make_unique<RawViewer>());
            slow.back()->Connect(filePort, "127.0.2." + std::to_string(i));
        }
        const std::string trickle = "GET /download/x HTTP/1.1\r\nX-Pad: aaaaaaaaaaaaaaaaaaaa";
        int served = 0;
        for (size_t i = 0; i < notes.size(); ++i) {
            // Before each fetch, every slow client sends the next single byte of the trickle. Ten
            // notes send bytes 0 to 9, "GET /downl", so no slow request line is ever finished.
            for (auto& client : slow) client->SendNow(trickle.substr(i % trickle.size(), 1));
            RawViewer fetch;
            if (!fetch.Connect(filePort, "127.0.0.1")) continue;
            fetch.Send("GET /download/" + notes[i].second + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            const std::string answer = fetch.ReadUntilClosed(10000);
            // A fetch counts only when the answer starts with "HTTP/1.1 200" and is longer than
            // the 64 KiB file, so a cut-off body does not count.
            served += answer.compare(0, 12, "HTTP/1.1 200") == 0 && answer.size() > 64 * 1024;
        }
        state.counters["transfers_served"] = served;
    }
}

// Each benchmark runs once and is timed in wall-clock seconds, since the work runs in the child
// processes.
BENCHMARK(BM_IdleHostThread)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleSocketsHoldingPlaces)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ReplyFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DescriptorFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SlowFileClients)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
