#include "noui.h"

#include <cstdio>

#include "ui_interface.h"
#include "util.h"

namespace {

std::string ConsoleCaption(const std::string& caption, unsigned int style)
{
    switch (style) {
    case STYLE_WARNING_BOX:
        return Localize("Warning");
    case STYLE_ERROR_BOX:
        return Localize("Error");
    case STYLE_INFORMATION:
        return Localize("Information");
    default:
        return caption;
    }
}

} // namespace

bool ConsoleMessageBox(const std::string& message, const std::string& caption, unsigned int style)
{
    const std::string strCaption = ConsoleCaption(caption, style & ~STYLE_NOT_FOR_LOG);
    if (!(style & STYLE_NOT_FOR_LOG))
        WriteLog("%s: %s\n", strCaption.c_str(), message.c_str());
    std::fprintf(stderr, "%s: %s\n", strCaption.c_str(), message.c_str());
    return false;
}

bool ConsoleConfirmFee(int64_t /*nFeeRequired*/)
{
    return true;
}

void ConsoleInitMessage(const std::string& message)
{
    WriteLog("init message: %s\n", message.c_str());
}

void ConnectConsoleHandlers()
{
    uiSignals.ShowMessage.connect(ConsoleMessageBox);
    uiSignals.ConfirmFee.connect(ConsoleConfirmFee);
    uiSignals.ShowInitProgress.connect(ConsoleInitMessage);
}
