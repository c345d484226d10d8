// The node's local policy on top of the consensus rules: which transactions
// are standard enough to relay and keep in the memory pool, the minimum fee
// of a transaction, and the dust test.
//
//   std::string strReason;
//   if (!MeetsRelayPolicy(tx, strReason))
//       return LogFailure("... nonstandard transaction (%s)", strReason.c_str());
//   if (nFees < ComputeMinimumFee(tx, 1, true, FEE_FOR_RELAY)) ...
//
// The fee bases are process-wide settings written by start-up before the
// threads that read them exist.
#ifndef TOVALINE_POLICY_H
#define TOVALINE_POLICY_H

#include "coins.h"
#include "transaction.h"

#include <cstdint>
#include <string>

// Base fee per 1000 bytes for sending and for the block template's fee phase
// ("-mintxfee").
extern int64_t nMinFeePerKB;
// Base fee per 1000 bytes for relaying ("-minrelaytxfee"); a transaction
// paying less is free for the pool's rate limiter.
extern int64_t nRelayFeePerKB;

// Fee per started 1000 bytes that the wallet pays on the transactions it
// creates ("-paytxfee", "settxfee"); 0 at start. Guarded by cs_main (and
// cs_wallet where a wallet is loaded) once the threads run.
extern int64_t nTransactionFee;

// Priority from which a transaction counts as high priority: block
// templates fill by priority only above it, and the wallet sends without fee
// only above it.
constexpr double FREE_PRIORITY_MIN = 230400000.0;

// Which base fee ComputeMinimumFee uses; sending also has the smaller size
// up to which a transaction may go free.
enum FeeMode {
    FEE_FOR_BLOCK = 0, // nMinFeePerKB
    FEE_FOR_RELAY = 1, // nRelayFeePerKB
    FEE_FOR_SEND = 2,  // nMinFeePerKB
};

// Standardness limits.
constexpr uint32_t MAX_STANDARD_TX_SIZE = 100000;   // a standard tx is smaller
constexpr size_t MAX_STANDARD_SCRIPTSIG_SIZE = 500; // at most this many bytes

// True when tx is version 1, final at the best height and network time,
// below MAX_STANDARD_TX_SIZE, has push-only input scripts of at most 500
// bytes and standard output scripts. Otherwise false with strReason set to
// the first failed rule: "version", "not-final", "tx-size",
// "scriptsig-size", "scriptsig-not-pushonly" or "scriptpubkey".
[[nodiscard]] bool MeetsRelayPolicy(const CTransaction& tx, std::string& strReason);

// True when every input script, evaluated alone, leaves exactly the stack
// its spent output's template expects (a script-hash output: plus what its
// redeem script expects, which must not itself be a script-hash output).
// A coinbase is standard. REQUIRES: tx.InputsAvailable(inputs).
[[nodiscard]] bool HasStandardInputs(const CTransaction& tx, CCoinsViewCache& inputs);

// The minimum fee of tx when added to a block of nBlockSize bytes; 1 prices
// it alone. With fAllowFree a small transaction (below 5000 bytes to send,
// 16000 otherwise) owes only the surcharge of one base fee for each output
// below a thousandth of a coin. Never above MAX_AMOUNT, whatever the base.
[[nodiscard]] int64_t ComputeMinimumFee(const CTransaction& tx, uint32_t nBlockSize, bool fAllowFree, FeeMode mode);

#endif
