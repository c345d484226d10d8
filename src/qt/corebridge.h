// The bridge from core notifications to a model on the GUI thread.
//
// Core signals fire on core threads and keep calling a handler for a while
// after it was disconnected, so a handler never holds a model pointer of its
// own: it posts through a fence that the model closes first thing in its
// destructor. The fence's mutex is a leaf: nothing else is taken under it,
// so a handler may run under any core lock (AlertChanged comes under
// cs_mapAlerts).
//
//   auto fence = std::make_shared<CoreBridgeFence>(this);
//   connection = uiSignals.ConnectionCountChanged.connect(
//       [fence](int n) { fence->Post("updateNumConnections", Q_ARG(int, n)); });
//   ...
//   fence->Close();            // in the model's destructor, before disconnecting
#ifndef TOVALINE_QT_COREBRIDGE_H
#define TOVALINE_QT_COREBRIDGE_H

#include <QMetaObject>
#include <QObject>

#include <mutex>

class CoreBridgeFence
{
public:
    explicit CoreBridgeFence(QObject* target) : pTarget(target) {}
    CoreBridgeFence(const CoreBridgeFence&) = delete;
    CoreBridgeFence& operator=(const CoreBridgeFence&) = delete;

    // Queues the named slot of the target with the arguments, unless closed.
    // Arguments are copied into the posted event before this returns.
    void Post(const char* pszSlot, QGenericArgument a1 = QGenericArgument(),
              QGenericArgument a2 = QGenericArgument(), QGenericArgument a3 = QGenericArgument(),
              QGenericArgument a4 = QGenericArgument())
    {
        std::lock_guard<std::mutex> lock(cs);
        if (pTarget != nullptr)
            QMetaObject::invokeMethod(pTarget, pszSlot, Qt::QueuedConnection, a1, a2, a3, a4);
    }

    // From now on nothing is posted; returns once no Post is under way.
    void Close()
    {
        std::lock_guard<std::mutex> lock(cs);
        pTarget = nullptr;
    }

private:
    std::mutex cs;
    QObject* pTarget; // guarded by cs
};

#endif
