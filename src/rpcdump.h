// Moving single private keys in and out of the wallet as base58 secret
// text: "dumpprivkey" shows the secret of one of the wallet's key
// addresses.
//
// Locking: run by the dispatcher with cs_main and the wallet's cs_wallet
// held.
#ifndef TOVALINE_RPCDUMP_H
#define TOVALINE_RPCDUMP_H

#include "json.h"

JSONValue dumpprivkey(const JSONArray& params, bool fWantHelp);
// Adds a secret to the wallet, labels its address and, unless told not to,
// rescans the whole chain for it.
JSONValue importprivkey(const JSONArray& params, bool fWantHelp);

#endif
