// The address index "blocks/addresses": for every script hash (HASH160 of an
// output script) the positions of the transactions that pay to it or spend
// from it, and for every spent transaction which input spent each output.
// Written when blocks are connected with "-addrindex"; read only by tools
// outside the node. The database always exists and holds whether the index
// is maintained.
//
// No lock of its own: written by the chain code under cs_main.
#ifndef TOVALINE_ADDRINDEX_H
#define TOVALINE_ADDRINDEX_H

#include "blockstore.h"
#include "leveldbwrapper.h"
#include "transaction.h"
#include "uint256.h"

#include <utility>
#include <vector>

// Entry n of a spent record: the transaction and input that spent output n;
// all zero while output n is unspent.
using CSpendingInput = std::pair<uint256, uint32_t>;

class CAddressIndexDB
{
public:
    // Opens "blocks/addresses" in the network-specific data directory.
    CAddressIndexDB(size_t nCacheSize, bool fMemory, bool fWipe);

    bool SetReindexFlag(bool fReindex);
    bool PutAddrIndexFlag(bool fValue);
    // True with fValue = (stored byte is '1') when the record reads.
    [[nodiscard]] bool GetAddrIndexFlag(bool& fValue) const;

    // The positions recorded for a script hash, oldest first (empty when none).
    // Of a damaged record, the entries before the damage.
    [[nodiscard]] std::vector<CDiskTxPos> GetAddressPositions(const uint160& scriptHash) const;
    // The spent record of txid (empty when none; as above when damaged).
    [[nodiscard]] std::vector<CSpendingInput> GetSpendingInputs(const uint256& txid) const;

    bool AppendAddressPosition(const uint160& scriptHash, const CDiskTxPos& pos);
    bool RecordSpendingInput(const COutPoint& prevout, const CSpendingInput& spender);

private:
    CLevelDB db;
};

// The key of an output script in the index: its HASH160.
[[nodiscard]] uint160 ScriptIndexHash(const CScript& script);

// Adds the records of one connected block. vPos holds each transaction's
// position; undo holds the outputs its inputs spent (block order, the
// coinbase left out), so outputs created and spent within the block are
// indexed too. REQUIRES: vtx, vPos and undo describe the same block.
[[nodiscard]] bool WriteAddressIndex(CAddressIndexDB& db, const std::vector<CTransaction>& vtx,
                                     const std::vector<std::pair<uint256, CDiskTxPos>>& vPos, const CBlockUndo& undo);

#endif
