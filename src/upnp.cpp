/*
 * Runs a background thread that finds a gateway, maps the listening port on it and keeps renewing
 * the mapping until interrupted. MapPortWithUpnp first stops the old thread, then starts a new one
 * if asked. Stopping is an interrupt followed by a join: the interrupt ends the wait between
 * renewals, the handler there deletes the mapping, and unwinding frees what discovery allocated.
 * The mutex guards the thread pointer, not the gateway work.
 */
#include "upnp.h"

#include "clientversion.h"
#include "net.h"
#include "util.h"

#include <memory>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

namespace {

constexpr int64_t UPNP_REFRESH_MS = 20 * 60 * 1000;
constexpr int UPNP_DISCOVER_DELAY_MS = 2000;
constexpr unsigned char UPNP_MULTICAST_TTL = 2;

std::unique_ptr<boost::thread> pUpnpThread;
std::mutex cs_upnpThread;

// Owns what discovery allocated, freed on every way out of the thread.
struct CGatewayList {
    UPNPDev* pDevices = nullptr;
    UPNPUrls urls{};
    // Tells the destructor whether urls was filled in by UPNP_GetValidIGD and so has strings to
    // free.
    bool fUrlsSet = false;
    ~CGatewayList()
    {
        freeUPNPDevlist(pDevices);
        if (fUrlsSet)
            FreeUPNPUrls(&urls);
    }
};

void RegisterExternalAddress(const UPNPUrls& urls, const IGDdatas& data)
{
    // Starts empty, so that a call which reports success but supplies no address can be told apart
    // below.
    char externalAddress[40] = "";
    const int nResult = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, externalAddress);
    if (nResult != 0) {
        WriteLog("UPnP: GetExternalIPAddress() returned %d\n", nResult);
    } else if (externalAddress[0] != 0) {
        WriteLog("UPnP: ExternalIPAddress = %s\n", externalAddress);
        AddLocal(CNetAddr(externalAddress, false), LOCAL_UPNP);
    } else {
        WriteLog("UPnP: GetExternalIPAddress failed.\n");
    }
}

void MapPortWhileRunning(const UPNPUrls& urls, const IGDdatas& data, const char* pszLanAddress,
                         const std::string& strPort)
{
    if (fDiscoverLocal)
        RegisterExternalAddress(urls, data);
    const std::string strDescription = "Tovaline " + FullVersionString();
    try {
        for (;;) {
            const int nResult =
                UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, strPort.c_str(), strPort.c_str(),
                                    pszLanAddress, strDescription.c_str(), "TCP", nullptr, "0");
            if (nResult != 0)
                WriteLog("AddPortMapping(%s, %s, %s) failed with code %d (%s)\n", strPort.c_str(), strPort.c_str(),
                         pszLanAddress, nResult, strupnperror(nResult));
            else
                WriteLog("UPnP Port Mapping successful.\n");
            // An interrupt raised during a gateway call stays pending and takes effect here,
            // inside the try block, so the mapping is still deleted.
            InterruptibleSleep(UPNP_REFRESH_MS);
        }
    } catch (const boost::thread_interrupted&) {
        const int nResult =
            UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, strPort.c_str(), "TCP", nullptr);
        WriteLog("UPNP_DeletePortMapping() returned : %d\n", nResult);
        // Passed on so that the callers see an interruption, not a normal return.
        throw;
    }
}

void UpnpThread()
{
    const std::string strPort = FormatString("%u", static_cast<unsigned int>(ListenPortNumber()));
    int nError = 0;
    CGatewayList gateways;
    gateways.pDevices = upnpDiscover(UPNP_DISCOVER_DELAY_MS, nullptr, nullptr, 0, 0, UPNP_MULTICAST_TTL, &nError);
    // Discovery does not react to an interrupt; a stop requested meanwhile ends the thread here,
    // before anything is mapped.
    boost::this_thread::interruption_point();
    IGDdatas data{};
    char lanAddress[64] = "";
    // 2 (not connected, or a reserved external address) and 3 (not a
    // gateway) are of no use; the URLs are set on any non-zero answer.
    const int nResult = UPNP_GetValidIGD(gateways.pDevices, &gateways.urls, &data, lanAddress, sizeof(lanAddress));
    gateways.fUrlsSet = nResult != 0;
    if (nResult != 1) {
        WriteLog("No valid UPnP IGDs found\n");
        return;
    }
    MapPortWhileRunning(gateways.urls, data, lanAddress, strPort);
}

void StopUpnpThread()
{
    std::unique_ptr<boost::thread> pThread;
    {
        // The pointer is moved out under the lock but joined outside it, so a slow gateway does
        // not hold up others who need the lock. Of two callers at once, one gets the thread and
        // the other finds null.
        std::lock_guard<std::mutex> lock(cs_upnpThread);
        pThread = std::move(pUpnpThread);
    }
    if (pThread) {
        pThread->interrupt();
        pThread->join();
    }
}

// Linking this file makes UpnpMapPort use it.
const bool fMapperInstalled = (SetUpnpPortMapper(&MapPortWithUpnp), true);

} // namespace

void MapPortWithUpnp(bool fOn)
{
    StopUpnpThread();
    if (fOn) {
        std::lock_guard<std::mutex> lock(cs_upnpThread);
        pUpnpThread = std::make_unique<boost::thread>([] { TracedThreadMain("upnp", UpnpThread); });
    }
}
