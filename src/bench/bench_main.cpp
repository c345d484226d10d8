#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

int ShowOneWidget(int argc, char** argv);

// The desktop wallet's benchmarks need an application object; the offscreen
// platform needs no display.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--show-one-widget") == 0)
        return ShowOneWidget(argc, argv); // BM_QtProcessFloor's program
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
