// UPnP port mapping of the listening port, built into the daemon only
// (it links miniupnpc; the desktop wallet leaves this component out).
//
// Linking this component installs MapPortWithUpnp as the mapper behind
// UpnpMapPort (net.h). The mapping thread ("sarvex-upnp") finds a gateway,
// registers the gateway's external address at LOCAL_UPNP, maps the port
// and renews the mapping every 20 minutes; stopping it deletes the mapping.
#ifndef TOVALINE_UPNP_H
#define TOVALINE_UPNP_H

// Starts (true) or stops the mapping thread; a running one is stopped
// first. Safe from any thread but the mapping thread itself.
void MapPortWithUpnp(bool fOn);

#endif
