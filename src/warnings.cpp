#include "warnings.h"

#include "ui_interface.h"
#include "util.h"

bool FatalSystemError(const std::string& message)
{
    strStatusWarning = message;
    WriteLog("*** %s\n", message.c_str());
    // With no user interface attached there is nobody to show it to.
    if (!uiSignals.ShowMessage.empty())
        uiSignals.ShowMessage(message, "", STYLE_ERROR_BOX);
    RequestShutdown();
    return false;
}
