// tovaline-qt: the desktop wallet with the node in the same process.
#include "guientry.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    PrepareProcess(argc, argv);
    QApplication app(argc, argv);
    return RunGraphicalWallet(app, argc, argv);
}
