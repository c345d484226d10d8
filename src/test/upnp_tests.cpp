// UPnP port mapping against a gateway played by the test: an SSDP
// responder and an HTTP server answering the gateway's description and
// SOAP actions, inside a network namespace of the test's own (multicast
// routed over its loopback), driven through the real miniupnpc.
#include "net.h"

#include "clientversion.h"
#include "test/nettestutil.h"
#include "test/testutil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>

namespace {

// One SOAP action the gateway received: its name and its New* arguments.
struct CGatewayAction {
    // The part of the SOAPAction header after the '#', for example AddPortMapping.
    std::string strName;
    // Keyed by the full element name, with the New prefix kept.
    std::map<std::string, std::string> mapArguments;
};

// The control URL of WANIPConnection has to match the path that ServeRequest accepts, and the
// service type the one SoapAnswer names. The other URLs listed here have no handler and get a 404.
const char* const ROOT_DESCRIPTION =
    "<?xml version=\"1.0\"?>\r\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major><minor>0</minor></specVersion>"
    "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
    "<friendlyName>Test gateway</friendlyName><UDN>uuid:00000000-0000-0000-0000-000000000001</UDN>"
    "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
    "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>"
    "<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>"
    "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
    "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>"
    "<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
    "</device></deviceList></device></deviceList></device></root>\r\n";

// The value of a header line ("Name: value"), matched without case; empty if absent.
std::string HeaderValue(const std::string& strMessage, const std::string& strName)
{
    std::string strLower = strMessage;
    std::transform(strLower.begin(), strLower.end(), strLower.begin(), ::tolower);
    // The leading newline ties the name to the start of a line; without it a search for "ST:"
    // would also match inside "HOST:". The request line itself has no newline before it and so is
    // never taken for a header.
    std::string strKey = "\n" + strName + ":";
    std::transform(strKey.begin(), strKey.end(), strKey.begin(), ::tolower);
    // The lowered copy serves only the search. It has the same length as the message, so the
    // offset is valid in the original, from which the value is taken with its case intact.
    const size_t nAt = strLower.find(strKey);
    if (nAt == std::string::npos)
        return "";
    size_t nStart = nAt + strKey.size();
    while (nStart < strMessage.size() && strMessage[nStart] == ' ')
        ++nStart;
    // If no '\r' follows, find gives npos and the oversized length makes substr run to the end of
    // the message.
    return strMessage.substr(nStart, strMessage.find('\r', nStart) - nStart);
}

// The <NewX>value</NewX> elements of a SOAP body.
std::map<std::string, std::string> SoapArguments(const std::string& strBody)
{
    std::map<std::string, std::string> mapArguments;
    // Closing tags begin with "</New", so this search stops at opening tags only.
    for (size_t nAt = strBody.find("<New"); nAt != std::string::npos; nAt = strBody.find("<New", nAt + 1)) {
        // The name ends at '>' or at the '/' of a self-closed element, whichever comes first.
        const size_t nNameEnd = strBody.find_first_of(">/", nAt);
        if (nNameEnd == std::string::npos)
            break;
        const std::string strName = strBody.substr(nAt + 1, nNameEnd - nAt - 1);
        // Stored as an empty string, so an empty argument compares the same whether the client
        // writes <NewX/> or <NewX></NewX>.
        if (strBody[nNameEnd] == '/') { // <NewX/>
            mapArguments[strName] = "";
            continue;
        }
        // The value runs to the next closing tag: <NewProtocol>TCP</NewProtocol> gives NewProtocol
        // = TCP. Entities are not decoded.
        const size_t nValueEnd = strBody.find("</", nNameEnd);
        mapArguments[strName] = strBody.substr(nNameEnd + 1, nValueEnd - nNameEnd - 1);
    }
    return mapArguments;
}

// An Internet gateway device on 127.0.0.1: answers SSDP searches sent to
// 239.255.255.250:1900, serves its description and records every SOAP action.
class CFakeGateway
{
public:
    CFakeGateway(std::string strExternalAddressIn, std::string strStatusIn)
        : strExternalAddress(std::move(strExternalAddressIn)), strStatus(std::move(strStatusIn))
    {
        // nHttpPort has to be known before the thread starts, because AnswerSearch puts it into
        // the LOCATION it sends out.
        hHttp = ListenLoopback(nHttpPort);
        hSsdp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int nOne = 1;
        // This has to precede bind to have an effect on it.
        setsockopt(hSsdp, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(1900);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        ip_mreq group{};
        inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
        group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        // The steps run from left to right and stop at the first failure, so bind never sees an
        // invalid descriptor. The thread starts only when all of them worked.
        fReady = hHttp >= 0 && hSsdp >= 0 && bind(hSsdp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                 setsockopt(hSsdp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group)) == 0;
        if (fReady)
            thread = std::thread([this] { Run(); });
    }
    ~CFakeGateway()
    {
        // The order matters: the flag ends the loop, join waits for Run to return, and only then
        // are the sockets closed, so the thread never polls a closed descriptor. When set-up
        // failed there is no thread to join.
        fStop = true;
        if (thread.joinable())
            thread.join();
        close(hHttp);
        close(hSsdp);
    }

    std::vector<CGatewayAction> Actions()
    {
        // Hands out a copy made under the lock, because the gateway thread may append at any
        // moment.
        std::lock_guard<std::mutex> lock(mutex);
        return vActions;
    }
    // The last action of that name, if any came.
    bool FindAction(const std::string& strName, CGatewayAction& actionOut)
    {
        // The search goes on after a match so that the latest action of that name wins. Without a
        // match actionOut keeps its old content.
        bool fFound = false;
        for (const CGatewayAction& action : Actions())
            if (action.strName == strName) {
                actionOut = action;
                fFound = true;
            }
        return fFound;
    }

    // Written once in the constructor; a caller has to check it before relying on the gateway.
    bool fReady = false;

private:
    void Run()
    {
        while (!fStop) {
            // One thread serves both sockets. The 20 ms timeout limits how long an idle loop takes
            // to notice fStop.
            pollfd fds[2] = {{hSsdp, POLLIN, 0}, {hHttp, POLLIN, 0}};
            if (poll(fds, 2, 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                AnswerSearch();
            if (fds[1].revents & POLLIN) {
                // Connections are served one after another, with one request each, which fits the
                // "Connection: close" in the answer.
                const int h = accept4(hHttp, nullptr, nullptr, SOCK_CLOEXEC);
                if (h >= 0) {
                    ServeRequest(h);
                    close(h);
                }
            }
        }
    }

    void AnswerSearch()
    {
        char buffer[1500];
        sockaddr_in from{};
        socklen_t nLen = sizeof(from);
        const ssize_t n = recvfrom(hSsdp, buffer, sizeof(buffer) - 1, 0, reinterpret_cast<sockaddr*>(&from), &nLen);
        if (n <= 0)
            return;
        const std::string strRequest(buffer, static_cast<size_t>(n));
        // Other datagrams on this port, such as NOTIFY announcements, get no reply.
        if (strRequest.rfind("M-SEARCH", 0) != 0)
            return;
        // The reply repeats whatever type was searched for, so the gateway is found by whichever
        // search the client sends first.
        const std::string strType = HeaderValue(strRequest, "ST");
        const std::string strReply = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + strType +
                                     "\r\nUSN: uuid:00000000-0000-0000-0000-000000000001::" + strType +
                                     "\r\nEXT:\r\nSERVER: Linux UPnP/1.1 TestGateway/1.0\r\nLOCATION: http://127.0.0.1:" +
                                     std::to_string(nHttpPort) + "/rootDesc.xml\r\n\r\n";
        // The answer goes to the searcher's own address and port, not to the group.
        sendto(hSsdp, strReply.data(), strReply.size(), 0, reinterpret_cast<sockaddr*>(&from), nLen);
    }

    // Reads one request (headers and a Content-Length body) and answers it.
    void ServeRequest(int h)
    {
        std::string strRequest;
        char c;
        // Reading byte by byte stops exactly at the blank line, so no part of the body is
        // swallowed before its length is known. The size limit ends a request whose headers never
        // finish.
        while (strRequest.find("\r\n\r\n") == std::string::npos && strRequest.size() < 65536 &&
               ReadExactly(h, reinterpret_cast<unsigned char*>(&c), 1, 2000))
            strRequest += c;
        // A request without this header, such as a GET, counts as having no body.
        const std::string strLength = HeaderValue(strRequest, "Content-Length");
        std::string strBody(strLength.empty() ? 0 : std::stoul(strLength), '\0');
        // If the body does not arrive in full nothing is recorded or answered; Run just closes the
        // connection.
        if (!strBody.empty() && !ReadExactly(h, reinterpret_cast<unsigned char*>(strBody.data()), strBody.size(), 2000))
            return;

        int nStatus = 200;
        std::string strAnswer;
        // The blank at the end of the prefix makes the whole path match, not merely its beginning.
        if (strRequest.rfind("GET /rootDesc.xml ", 0) == 0) {
            strAnswer = ROOT_DESCRIPTION;
        } else if (strRequest.rfind("POST /ctl/IPConn ", 0) == 0) {
            std::string strAction = HeaderValue(strRequest, "SOAPAction");
            // From "urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping" in quotes this
            // keeps what follows the '#', and the next line cuts the closing quote. Without a '#',
            // npos + 1 is 0 and the whole value stays.
            strAction = strAction.substr(strAction.find('#') + 1);
            strAction.erase(strAction.find_last_not_of("\" ") + 1);
            {
                // The action is recorded before the answer is sent. Once the client has its answer
                // the test can therefore find the action without waiting.
                std::lock_guard<std::mutex> lock(mutex);
                vActions.push_back({strAction, SoapArguments(strBody)});
            }
            // nStatus goes in as 200 and comes back as 500 if the action is unknown.
            strAnswer = SoapAnswer(strAction, nStatus);
        } else {
            nStatus = 404;
        }
        const std::string strResponse = "HTTP/1.1 " + std::to_string(nStatus) +
                                        (nStatus == 200 ? " OK" : " Error") +
                                        "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\n"
                                        "Content-Length: " +
                                        std::to_string(strAnswer.size()) + "\r\n\r\n" + strAnswer;
        WriteAll(h, reinterpret_cast<const unsigned char*>(strResponse.data()), strResponse.size());
    }

    std::string SoapAnswer(const std::string& strAction, int& nStatus) const
    {
        const std::string strService = "urn:schemas-upnp-org:service:WANIPConnection:1";
        std::string strFields;
        // The two queries return what the test case configured. Adding and deleting a mapping
        // succeed with an empty response, and any other action becomes a fault.
        if (strAction == "GetStatusInfo")
            strFields = "<NewConnectionStatus>" + strStatus +
                        "</NewConnectionStatus><NewLastConnectionError>ERROR_NONE</NewLastConnectionError>"
                        "<NewUptime>1000</NewUptime>";
        else if (strAction == "GetExternalIPAddress")
            strFields = "<NewExternalIPAddress>" + strExternalAddress + "</NewExternalIPAddress>";
        else if (strAction != "AddPortMapping" && strAction != "DeletePortMapping")
            nStatus = 500;
        // The element name is built from the action, for example u:AddPortMappingResponse; a fault
        // takes its place when the status is no longer 200.
        const std::string strBody =
            nStatus == 200 ? "<u:" + strAction + "Response xmlns:u=\"" + strService + "\">" + strFields + "</u:" +
                                 strAction + "Response>"
                           : "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                             "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>401</errorCode>"
                             "<errorDescription>Invalid Action</errorDescription></UPnPError></detail></s:Fault>";
        return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
               strBody + "</s:Body></s:Envelope>\r\n";
    }

    // This and strStatus are const and set before the thread starts, so the thread reads them
    // without the lock.
    const std::string strExternalAddress;
    const std::string strStatus;
    int hHttp = -1;
    int hSsdp = -1;
    uint16_t nHttpPort = 0;
    // Atomic because the destructor sets it while Run is reading it on the other thread.
    std::atomic<bool> fStop{false};
    // Guards vActions, which the gateway thread fills and the test thread reads.
    std::mutex mutex;
    std::vector<CGatewayAction> vActions;
    std::thread thread;
};

struct GatewayCase {
    const char* pszExternalAddress;
    const char* pszStatus;
    bool fUsable; // the gateway is taken: the port is mapped
};

class Upnp : public TestDataDir
{
protected:
    void TearDown() override
    {
        ClearLocalAddresses();
        TestDataDir::TearDown();
    }

    // Runs in a child process inside a network namespace of its own; 0
    // when every check held, else the number of the first that failed
    // (said on stderr too).
    int MapPortInOwnNamespace(const GatewayCase& gatewayCase)
    {
        // Prints the reason and passes the code through, so a check can report and leave in one
        // return statement. The parent test sees only the exit status; the text on stderr tells
        // which check it was.
        auto Fail = [](int nCode, const std::string& strWhat) {
            std::fprintf(stderr, "check %d failed: %s\n", nCode, strWhat.c_str());
            return nCode;
        };
        // A new network namespace starts with its loopback down and without routes, hence the
        // three ip commands. They change only this child's namespace and leave the host's network
        // alone.
        if (unshare(CLONE_NEWNET) != 0 ||
            system("ip link set lo up && ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo") != 0)
            return Fail(100, "namespace");
        // Lives until this function returns, so its thread has been joined before the caller ends
        // the process.
        CFakeGateway gateway(gatewayCase.pszExternalAddress, gatewayCase.pszStatus);
        if (!gateway.fReady)
            return Fail(101, "gateway sockets");

        UpnpMapPort(true);
        if (!gatewayCase.fUsable) {
            // Waiting for the thread's last log line makes the checks below final: once it has
            // ended, no late AddPortMapping can arrive.
            if (!WaitUntil([&] { return LogText().find("upnp thread exit\n") != std::string::npos; }, 15000))
                return Fail(1, "the thread did not end on its own");
            if (LogText().find("No valid UPnP IGDs found\n") == std::string::npos)
                return Fail(2, "no 'No valid UPnP IGDs found'");
            CGatewayAction action;
            if (gateway.FindAction("AddPortMapping", action) || !LocalAddresses().empty())
                return Fail(3, "an unusable gateway was used");
            // Stopping must also return normally when the thread has already ended by itself.
            UpnpMapPort(false);
            return 0;
        }

        CGatewayAction add;
        if (!WaitUntil([&] { return gateway.FindAction("AddPortMapping", add); }, 15000))
            return Fail(10, "no AddPortMapping");
        // The ports come from the -port=24680 option set by the test, and the client address is
        // loopback because the gateway is reached through it. A lease of 0 asks for a mapping that
        // does not expire, so it has to be deleted on stopping.
        const std::map<std::string, std::string> mapExpected = {
            {"NewRemoteHost", ""},
            {"NewExternalPort", "24680"},
            {"NewProtocol", "TCP"},
            {"NewInternalPort", "24680"},
            {"NewInternalClient", "127.0.0.1"},
            {"NewEnabled", "1"},
            {"NewPortMappingDescription", "Tovaline " + FullVersionString()},
            {"NewLeaseDuration", "0"},
        };
        for (const auto& [strName, strValue] : mapExpected)
            if (add.mapArguments[strName] != strValue)
                return Fail(11, strName + " was '" + add.mapArguments[strName] + "'");
        // Read without a wait as soon as the mapping request is seen, so the address has to be
        // registered before AddPortMapping goes out. If that order changed, this check would turn
        // into a race.
        const std::map<CNetAddr, CLocalAddressInfo> mapLocal = LocalAddresses();
        const auto it = mapLocal.find(CNetAddr(gatewayCase.pszExternalAddress, false));
        if (mapLocal.size() != 1 || it == mapLocal.end() || it->second.nScore != LOCAL_UPNP || it->second.nPort != 24680)
            return Fail(12, "the external address is not ours at LOCAL_UPNP");

        // The mapping thread must react to the stop at once and not finish a long sleep first; the
        // steady clock keeps the measurement independent of system time changes.
        const auto start = std::chrono::steady_clock::now();
        UpnpMapPort(false);
        const auto nElapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (nElapsedMs >= 1000)
            return Fail(13, "stopping took " + std::to_string(nElapsedMs) + " ms");
        CGatewayAction remove;
        // There is no wait here either: UpnpMapPort(false) may return only after the deletion has
        // been sent.
        if (!gateway.FindAction("DeletePortMapping", remove) || remove.mapArguments["NewExternalPort"] != "24680" ||
            remove.mapArguments["NewProtocol"] != "TCP" || remove.mapArguments["NewRemoteHost"] != "")
            return Fail(14, "no DeletePortMapping of the port");
        // Anything after the deletion, above all another AddPortMapping, would leave the port open
        // after the stop.
        if (gateway.Actions().back().strName != "DeletePortMapping")
            return Fail(15, "an action after the deletion");
        // A stopped thread logs "interrupt", while one that gives up by itself logs "exit", so
        // this also shows which way it ended.
        if (LogText().find("upnp thread interrupt\n") == std::string::npos)
            return Fail(16, "the thread did not end");
        return 0;
    }
};

// A connected gateway with a public address maps the port and gives us that
// address; one reporting a reserved address or no connection is not used.
TEST_F(Upnp, GatewayMapsThePortUntilStoppedOrIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
#ifndef TOVALINE_USE_UPNP
    GTEST_SKIP() << "built without UPnP";
#endif
    const GatewayCase cases[] = {
        {"1.2.3.4", "Connected", true},
        {"10.1.2.3", "Connected", false},    // a reserved external address reads as not connected
        {"192.168.1.20", "Connected", false},
        {"1.2.3.4", "Disconnected", false},
    };
    // The first case covers a mapping and its removal; the others change the address or the status
    // so that the gateway has to be refused.
    for (const GatewayCase& gatewayCase : cases) {
        boost::system::error_code ignored;
        // With the old log in place, an "upnp thread exit" line from an earlier case would end the
        // wait of the next one too soon.
        boost::filesystem::remove(dir / "debug.log", ignored); // each case reads its own log
        UseOptions({"-port=24680"});
        // The statement runs in a child process, so the namespace, the threads and the local
        // addresses vanish with it. _exit skips the exit handlers inherited from the test program.
        EXPECT_EXIT(_exit(MapPortInOwnNamespace(gatewayCase)), testing::ExitedWithCode(0), "")
            << gatewayCase.pszExternalAddress << " " << gatewayCase.pszStatus;
    }
}

} // namespace
