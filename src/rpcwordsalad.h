// The word-salad command of the RPC server: the text of English words that
// the proof of work of a block hashed (from height 300000 on), in full.
//
//   std::string strSalad;
//   if (SaladInstructionsOnMainChain(block.nHeight) && BuildHeaderWordSalad(block, strSalad)) ...
//
// The text is built by the proof of work's own first digest
// (ComputeSaladDigest) and WordSalad, so it is always what the proof of work
// of the header hashed (its first 121 characters).
//
// Locking: callers hold cs_main (the dispatcher takes it for the command).
#ifndef TOVALINE_RPCWORDSALAD_H
#define TOVALINE_RPCWORDSALAD_H

#include "json.h"

#include <cstdint>
#include <string>

class CBlockHeader;

// Whether the main chain holds every block whose id feeds the salad of a
// header at nHeight: always below 555555, else the heights 554115 + 360 k
// up to the header's instruction count must not lie above the tip.
[[nodiscard]] bool SaladInstructionsOnMainChain(uint32_t nHeight);

// The whole word salad of header. False when its proof-of-work ingredients
// are undefined (instruction blocks missing from the main chain); nothing
// past the tip is read. REQUIRES: header.nHeight >= 300000.
[[nodiscard]] bool BuildHeaderWordSalad(const CBlockHeader& header, std::string& strSalad);

JSONValue getwordsalad(const JSONArray& params, bool fWantHelp);

#endif
