// The daemon's answers to the signal hub: messages go to the debug log and
// to standard error, start-up progress to the debug log, fee questions are
// always answered yes, nothing is translated. The handlers keep no state and
// may run on several threads at once.
#ifndef TOVALINE_NOUI_H
#define TOVALINE_NOUI_H

#include <cstdint>
#include <string>

// Connects ConsoleMessageBox, ConsoleConfirmFee and ConsoleInitMessage to
// uiSignals, in that order. The daemon calls it first thing in main.
void ConnectConsoleHandlers();

// Writes "<caption>: <message>\n" to the debug log and to standard error.
// The caption is "Warning", "Error" or "Information" (localized) for exactly
// STYLE_WARNING_BOX, STYLE_ERROR_BOX or 0, else the given caption. Returns
// false: a console cannot answer a question. With STYLE_NOT_FOR_LOG only
// standard error gets it.
bool ConsoleMessageBox(const std::string& message, const std::string& caption, unsigned int style);

// Always true, whatever the fee.
bool ConsoleConfirmFee(int64_t nFeeRequired);

// Writes "init message: <message>\n" to the debug log only.
void ConsoleInitMessage(const std::string& message);

#endif
