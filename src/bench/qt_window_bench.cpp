// The main window's painted chrome, each beside the bare painter calls it
// makes on decoded pixmaps and prepared texts:
//   BM_FooterPaint         the footer's paint of a 1280-wide strip, syncing
//   BM_HeaderPaint         the header's paint of a 1280-wide band with balances
//   BM_ChromePaintFloor/0  the footer's fills, texts and LED pixmaps alone
//   BM_ChromePaintFloor/1  the header's fills, logo and texts alone
// and the desktop wallet as a process on a private X server:
//   BM_GuiStartupToWindow  tovaline-qt on a copy of the fixture chain, from
//                          exec until its main window is mapped (compare
//                          with BM_StartupToRpcReady plus the floor)
//   BM_QtProcessFloor      a process showing one QWidget, until it is mapped
#include "bench/benchdaemon.h"
#include "bench/benchutil.h"
#include "qt/appfonts.h"
#include "qt/uifooter.h"
#include "qt/uiheader.h"

#include <QApplication>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStaticText>

#include <benchmark/benchmark.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The paint benchmarks draw into an off-screen image, either through a widget's render or through
// bare painter calls whose fonts, texts and pixmaps are made before the timed loop. The process
// benchmarks keep one X server for all their iterations: Spawn starts a program on it,
// RunUntilWindow polls for a visible window by title, then ends the program untimed. Environment
// builds the child's variables from environ, which POSIX leaves to the program to declare.
// ShowOneWidget runs in the child process of the floor and stands outside the unnamed namespace,
// so other source files can call it.
extern char** environ;

namespace {

constexpr int kWidth = 1280;

// QStaticText otherwise computes its layout at the first draw. Doing it here keeps that out of the
// timed loop, as long as the painter later draws with the same font and an untransformed matrix; a
// different font would force a new layout.
QStaticText Prepared(const QString& text, const QFont& font)
{
    QStaticText prepared(text);
    prepared.prepare(QTransform(), font);
    return prepared;
}

// The widget's own paint only: no children, no background.
void PaintInto(QWidget& widget, QImage& image)
{
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
}

void BM_FooterPaint(benchmark::State& state)
{
    UIFooter footer;
    footer.resize(kWidth, 75);
    footer.setNumConnections(45);
    // The two texts are the ones the floor draws, and 500 and 1000 correspond to its half-filled
    // bar and its text of 1000 total blocks. Change them together with BM_ChromePaintFloor.
    footer.setProgressInfo({QStringLiteral("Synchronizing with network..."), QStringLiteral("3 hour(s) behind")}, 500,
                           1000, 100, BlockSourcePeers);
    QImage image(kWidth, 75, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        PaintInto(footer, image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FooterPaint);

void BM_HeaderPaint(benchmark::State& state)
{
    UIHeader header;
    header.resize(kWidth, 50);
    // With eight decimals these amounts are 1234.56789, 0.00 and 1.50, the texts the header floor
    // draws.
    header.setBalance(123456789000, 0, 150000000);
    QImage image(kWidth, 50, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        PaintInto(header, image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_HeaderPaint);

void FooterCalls(QPainter& painter, const QFont& font, const QStaticText (&texts)[3], const QPixmap (&leds)[3])
{
    const int w = kWidth;
    // A QColor made from a plain RGB number is opaque, so this fill covers whatever the previous
    // iteration left in the image, which is not cleared in between.
    painter.fillRect(QRect(0, 0, w, 75), QColor(0x101010));
    painter.fillRect(QRect(0, 25, w, 3), QColor(0x3B3B3B));
    painter.fillRect(QRect(200, 55, w - 320, 10), QColor(0x4F4F4F));
    // With a width of 1280 the trough is 960 pixels, from 200 to 1160, and the filled half is 480.
    painter.fillRect(QRect(200, 55, (w - 320) / 2, 10), QColor(0xFF7F00));
    painter.setFont(font);
    painter.setPen(QColor(0xFF7F00));
    painter.drawStaticText(QPoint(200, 35), texts[0]);
    painter.drawStaticText(QPoint(600, 35), texts[1]);
    painter.drawStaticText(QPoint(w - 250, 35), texts[2]);
    painter.drawPixmap(QPoint(w - 72, 35), leds[0]);
    painter.drawPixmap(QPoint(w - 51, 35), leds[1]);
    painter.drawPixmap(QPoint(w - 30, 35), leds[2]);
}

void HeaderCalls(QPainter& painter, const QFont& large, const QFont& small, const QPixmap& logo,
                 const QStaticText (&texts)[4])
{
    const int w = kWidth;
    painter.fillRect(QRect(0, 0, w, 50), QColor(0x101010));
    painter.drawPixmap(QPoint(15, 13), logo);
    painter.fillRect(QRect(199, 0, 1, 50), QColor(Qt::black));
    // Four tabs of 50 pixels with gaps of 2: x runs through 1230, 1178, 1126 and 1074, which is w
    // - 206.
    for (int x = w - 50; x >= w - 206; x -= 52) {
        painter.fillRect(QRect(x, 0, 50, 50), QColor(0x333333));
        painter.fillRect(QRect(x, 0, 3, 50), QColor(0x3b3b3b));
    }
    painter.setFont(large);
    painter.setPen(QColor(0xBF5F00));
    painter.drawStaticText(QPoint(425, 13), texts[0]);
    painter.setPen(QColor(0xFF7F00));
    painter.drawStaticText(QPoint(300, 13), texts[1]);
    // Texts 2 and 3 were prepared with the small font, 0 and 1 with the large one, so the font has
    // to change exactly here.
    painter.setFont(small);
    painter.setPen(QColor(0x7F3F00));
    painter.drawStaticText(QPoint(480, 5), texts[2]);
    painter.setPen(QColor(0xFF7F00));
    painter.drawStaticText(QPoint(480, 25), texts[3]);
}

void BM_ChromePaintFloor(benchmark::State& state)
{
    const bool fHeader = state.range(0) == 1;
    QImage image(kWidth, fHeader ? 50 : 75, QImage::Format_ARGB32_Premultiplied);
    const QFont footerFont = OpenSansFont(50, 11);
    const QFont large = OpenSansFont(75, 18);
    const QFont small = OpenSansFont(75, 12);
    const QStaticText footerTexts[3] = {Prepared(QStringLiteral("Synchronizing with network..."), footerFont),
                                        Prepared(QStringLiteral("3 hour(s) behind"), footerFont),
                                        Prepared(QStringLiteral("1000 total blocks (estimated)"), footerFont)};
    // The pixmaps are loaded before the loop, so decoding them is not part of the floor.
    const QPixmap leds[3] = {QPixmap(QStringLiteral(":/ui/icons/LED_X")), QPixmap(QStringLiteral(":/ui/icons/LED_4")),
                             QPixmap(QStringLiteral(":/ui/icons/LED_5"))};
    const QPixmap logo(QStringLiteral(":/ui/icons/logo_inverted"));
    const QStaticText headerTexts[4] = {Prepared(QStringLiteral("TOVL"), large),
                                        Prepared(QStringLiteral("1234.56789"), large),
                                        Prepared(QStringLiteral("0.00"), small), Prepared(QStringLiteral("1.50"), small)};
    for (auto _ : state) {
        // The painter is opened and ended once per frame, so its setup counts towards the floor.
        QPainter painter(&image);
        if (fHeader)
            HeaderCalls(painter, large, small, logo, headerTexts);
        else
            FooterCalls(painter, footerFont, footerTexts, leds);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ChromePaintFloor)->Arg(0)->Arg(1);

// -- the desktop wallet as a process

constexpr const char* FLOOR_TITLE = "Tovaline bench floor";

// Starts args[0], looked up in PATH, with exactly the variables in env, and returns its pid or -1
// on failure. The caller has to reap the child. args must not be empty.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    // posix_spawnp wants pointers to writable chars, hence the copies. They are complete before
    // any pointer is taken, so no reallocation can leave one dangling.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopies = env;
    std::vector<char*> envp;
    for (std::string& entry : envCopies)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output is dropped so that it cannot mix with the benchmark report. Other
    // inheritable descriptors stay open in the child, which BenchXServer needs for its pipe.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The error number is the return value here; errno is not the place to look.
    const int nError = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return nError == 0 ? pid : -1;
}

// Ends pid: SIGTERM, then SIGKILL after 30 s.
void EndProcess(pid_t pid)
{
    // pid must be positive: kill with -1 would signal every process this user may signal. Both
    // callers check for that first.
    kill(pid, SIGTERM);
    for (int i = 0; i < 3000; ++i) {
        int nStatus = 0;
        // waitpid gives 0 while the child still runs and its pid once it has ended, which also
        // reaps it. 3000 rounds of 10 ms make up the 30 s.
        if (waitpid(pid, &nStatus, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    WaitForExit(pid);
}

// A private Xvfb (display chosen by the server, no TCP) for the benchmark's run.
class BenchXServer
{
public:
    BenchXServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // The server inherits the pipe's write end and is told its number. It picks a free display
        // and writes that number and a newline to it.
        pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                    {});
        // Our copy of the write end must be closed before reading, or a server that dies early
        // would never cause an end of file and the read would block forever.
        close(fds[1]);
        std::string number;
        char c = 0;
        // Waits until the server reports: "99" and a newline make the display ":99". If the spawn
        // failed, nothing is read and display stays empty, which is how the benchmarks detect the
        // failure.
        while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            display = ":" + number;
    }
    ~BenchXServer()
    {
        if (pid > 0)
            EndProcess(pid);
    }
    // A copy would end the same process a second time in its destructor.
    BenchXServer(const BenchXServer&) = delete;
    BenchXServer& operator=(const BenchXServer&) = delete;

    // The environment of a program on this display with its own home.
    std::vector<std::string> Environment(const std::string& home) const
    {
        const auto replaced = [](const std::string& text) {
            for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "HOME=", "XAUTHORITY="}) {
                // rfind with position 0 tests only the start of the entry. The equals sign is part
                // of each name, so "HOME=" does not match a longer name such as "HOMEPAGE=".
                if (text.rfind(name, 0) == 0)
                    return true;
            }
            return false;
        };
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!replaced(*entry))
                env.emplace_back(*entry);
        }
        // The inherited entries were left out above, so each name appears once and no program can
        // pick up the old value. XAUTHORITY gets no replacement, as the server is started without
        // an authority file.
        env.push_back("DISPLAY=" + display);
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("HOME=" + home);
        return env;
    }

    // Whether a mapped window's title matches the regular expression title.
    bool WindowShown(const std::string& title) const
    {
        // xdotool exits with 0 only if some window matched. If it cannot be started, the window
        // counts as not shown.
        const pid_t search = Spawn({"xdotool", "search", "--onlyvisible", "--name", title}, Environment("/"));
        return search > 0 && WaitForExit(search) == 0;
    }

    std::string display;
    pid_t pid = -1;
};

// Spawns args (under env) and waits until a window matching title shows.
void RunUntilWindow(benchmark::State& state, const BenchXServer& x, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& title)
{
    const pid_t pid = Spawn(args, env);
    bool fShown = false;
    // The limit counts tries, not time: each costs one xdotool process plus 1 ms of sleep, which
    // is also the resolution of the measured time. A failed spawn skips the loop and ends in the
    // error below.
    for (int i = 0; i < 60000 && pid > 0 && !fShown; ++i) {
        fShown = x.WindowShown(title);
        if (!fShown)
            usleep(1000);
    }
    // Shutting down can take up to 30 s in EndProcess and is no part of the startup.
    state.PauseTiming();
    if (pid > 0)
        EndProcess(pid);
    if (!fShown)
        state.SkipWithError("the window never showed");
    // The timer has to run again when the iteration ends, after an error too.
    state.ResumeTiming();
}

void BM_GuiStartupToWindow(benchmark::State& state)
{
#ifdef TOVALINE_QT_PATH
    BenchDataDir dir;
    BenchXServer x;
    if (x.display.empty()) {
        state.SkipWithError("no X server");
        return;
    }
    int nRun = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every iteration gets its own directory, run-0, run-1 and so on, so no start finds data
        // or settings left by the one before. The copying is untimed.
        const boost::filesystem::path run = dir.path / ("run-" + std::to_string(nRun++));
        const boost::filesystem::path data = run / "data";
        CopyImported(FIXTURE_CHAIN_FILE, data);
        boost::filesystem::create_directories(run / "home");
        std::vector<std::string> args = NodeArgs(data, FreeLoopbackPort());
        // NodeArgs supplies the arguments; the program goes in front because Spawn runs the first
        // entry.
        args.insert(args.begin(), TOVALINE_QT_PATH);
        const std::vector<std::string> env = x.Environment((run / "home").string());
        state.ResumeTiming();
        RunUntilWindow(state, x, args, env, "^Tovaline - Wallet");
    }
#else
    state.SkipWithError("built without the desktop wallet");
#endif
}
// The work happens in child processes while this one mostly sleeps, so wall time is measured
// rather than its own CPU time.
BENCHMARK(BM_GuiStartupToWindow)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QtProcessFloor(benchmark::State& state)
{
    BenchDataDir dir;
    BenchXServer x;
    if (x.display.empty()) {
        state.SkipWithError("no X server");
        return;
    }
    const std::vector<std::string> env = x.Environment(dir.path.string());
    // The link is resolved in the child before it is replaced, when it still names this binary, so
    // the floor needs no second program. The title is anchored at both ends and must match the one
    // ShowOneWidget sets.
    for (auto _ : state)
        RunUntilWindow(state, x, {"/proc/self/exe", "--show-one-widget"}, env, std::string("^") + FLOOR_TITLE + "$");
}
BENCHMARK(BM_QtProcessFloor)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// The floor's program: this binary showing one widget until it is ended.
int ShowOneWidget(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget widget;
    widget.setWindowTitle(QString::fromLatin1(FLOOR_TITLE));
    widget.resize(200, 100);
    widget.show();
    // Nothing here handles SIGTERM, so EndProcess stops the event loop by ending the process.
    return app.exec();
}
