// The desktop wallet's start-up and shutdown around the node in this
// process, and the four bridges through which the core's messages, fee
// questions, progress lines and translations reach the GUI thread.
//
//   int main(int argc, char* argv[])
//   {
//       PrepareProcess(argc, argv);        // before any thread exists
//       QApplication app(argc, argv);
//       return RunGraphicalWallet(app, argc, argv);
//   }
//
// The bridges may run on any thread. A question (fee, modal box with more
// than OK) from a node thread waits for the GUI thread; a box with only OK
// is posted and answers false at once, so a node thread holding cs_main
// never waits on a GUI thread that waits for cs_main.
#ifndef TOVALINE_QT_GUIENTRY_H
#define TOVALINE_QT_GUIENTRY_H

#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

class QApplication;
class SarvexGUI;
class SplashScreen;

// The main window while there is one; the bridges read it.
extern std::atomic<SarvexGUI*> mainWindowRef;
// The splash screen while it shows.
extern SplashScreen* activeSplash;

bool RelayMessageBox(const std::string& message, const std::string& caption, unsigned int style);
bool RelayFeeQuestion(int64_t nFeeRequired);
void ShowInitMessage(const std::string& message);
std::string TranslateCoreText(const char* text);

// Connects the four bridges to uiSignals (once per process).
void ConnectGuiBridges();
// Clears mainWindowRef and lets every bridge call that already read it
// finish, so that no call into the window starts or waits after this.
void ReleaseMainWindow();

// What the process does before the toolkit starts: a private file-creation
// mask, SIGPIPE ignored, the command line read and its secrets wiped from
// the process's argument list.
void PrepareProcess(int argc, char* argv[]);

// Everything after the application object exists, up to the exit status.
int RunGraphicalWallet(QApplication& app, int argc, char* argv[]);

// Last report of an exception that escaped the run; ends the process with 1.
[[noreturn]] void ShowRunawayException(const std::exception* e);

// The text of the box shown when the data directory or configuration file
// cannot be read.
QString StartupFileErrorText(const QString& path, const QString& error);

#endif
