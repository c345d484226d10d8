// Transactions: the unit of value transfer. A transaction spends outputs of
// earlier transactions (its inputs) and creates new outputs, each an amount
// locked by a script.
//
// One serialized form serves the wire, the block files, the databases and the
// id; no field depends on the stream's type or version:
//
//   nVersion (int32) | input count | inputs | output count | outputs | nLockTime (uint32)
//   input:  prevout hash (32 bytes) | prevout n (uint32) | scriptSig | nSequence (uint32)
//   output: nValue (int64) | scriptPubKey
//
// Counts are compact sizes, scripts a compact-size length and their bytes.
// The types are plain values; none is thread-safe for concurrent writes.
#ifndef TOVALINE_TRANSACTION_H
#define TOVALINE_TRANSACTION_H

#include "script.h"
#include "serialize.h"
#include "uint256.h"
#include "validationstate.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CCoinsViewCache;
class CTxUndo;

// Amounts are signed 64-bit counts of the smallest unit.
constexpr int64_t COIN = 100000000;
constexpr int64_t MAX_AMOUNT = 3000000000000000; // 30000000 coins

// Largest serialized transaction that CheckTransaction accepts.
constexpr uint32_t MAX_TX_SIZE = 200000;

// A lock time below this is a block height, from it on a time in seconds.
constexpr uint32_t LOCKTIME_THRESHOLD = 500000000;

// A coinbase output may be spent by a transaction in a block at least this
// many blocks above the coinbase's own (a consensus rule of CheckInputs).
constexpr int COINBASE_MATURITY = 100;
// The wallet waits 20 blocks longer before it counts a coinbase as spendable,
// so a short reorganisation cannot turn its spend into one the chain rejects.
constexpr int COINBASE_MATURITY_DEPTH = COINBASE_MATURITY + 20;

// An input with this sequence number is final for the lock-time test.
constexpr uint32_t SEQUENCE_FINAL = 0xFFFFFFFF;

[[nodiscard]] constexpr bool AmountInRange(int64_t nValue)
{
    return nValue >= 0 && nValue <= MAX_AMOUNT;
}

// A reference to one output of an earlier transaction. The null form (hash
// zero, n 0xFFFFFFFF) marks the input of a coinbase.
class COutPoint
{
public:
    static constexpr uint32_t NULL_INDEX = 0xFFFFFFFF;

    uint256 hash;
    uint32_t n = NULL_INDEX;

    COutPoint() = default;
    COutPoint(const uint256& hashIn, uint32_t nIn) : hash(hashIn), n(nIn) {}

    void SetNull() { *this = COutPoint(); }
    [[nodiscard]] bool IsNull() const { return hash == 0 && n == NULL_INDEX; }

    // Ordered by hash as a 256-bit number, then by n.
    friend bool operator<(const COutPoint& a, const COutPoint& b)
    {
        return a.hash < b.hash || (a.hash == b.hash && a.n < b.n);
    }
    friend bool operator==(const COutPoint& a, const COutPoint& b) { return a.hash == b.hash && a.n == b.n; }

    // "COutPoint(<hash hex>, <n>)".
    [[nodiscard]] std::string ToString() const;

    SERIALIZE_FIELDS(hash, n)
};

// An input: the output it spends and the script that satisfies that output.
class CTxIn
{
public:
    COutPoint prevout;
    CScript scriptSig;
    uint32_t nSequence = SEQUENCE_FINAL;

    CTxIn() = default;
    explicit CTxIn(const COutPoint& prevoutIn, CScript scriptSigIn = CScript(), uint32_t nSequenceIn = SEQUENCE_FINAL)
        : prevout(prevoutIn), scriptSig(std::move(scriptSigIn)), nSequence(nSequenceIn)
    {
    }

    [[nodiscard]] bool IsFinal() const { return nSequence == SEQUENCE_FINAL; }

    friend bool operator==(const CTxIn& a, const CTxIn& b) = default;

    // Debug-log text: the outpoint, then the whole coinbase script in hex or
    // the first 24 characters of the script text, then a non-final sequence.
    [[nodiscard]] std::string ToString() const;

    SERIALIZE_FIELDS(prevout, scriptSig, nSequence)
};

// An output: an amount and the script that must be satisfied to spend it.
// The null output (nValue -1, empty script) stands for a spent output.
class CTxOut
{
public:
    int64_t nValue = -1;
    CScript scriptPubKey;

    CTxOut() = default;
    CTxOut(int64_t nValueIn, CScript scriptPubKeyIn) : nValue(nValueIn), scriptPubKey(std::move(scriptPubKeyIn)) {}

    void SetNull() { *this = CTxOut(); }
    [[nodiscard]] bool IsNull() const { return nValue == -1; }

    // Whether the output is too small to be worth relaying: never, the
    // currency has no dust threshold (the fee policy surcharges small outputs).
    [[nodiscard]] bool IsBelowDustLimit() const { return false; }

    friend bool operator==(const CTxOut& a, const CTxOut& b) = default;

    // Debug-log text: the amount in coins and the first 30 characters of the
    // script text; "CTxOut(error)" for a script shorter than 6 bytes.
    [[nodiscard]] std::string ToString() const;

    SERIALIZE_FIELDS(nValue, scriptPubKey)
};

class CTransaction
{
public:
    int32_t nVersion = 1;
    std::vector<CTxIn> vin;
    std::vector<CTxOut> vout;
    uint32_t nLockTime = 0;

    // Back to a new transaction: version 1, no inputs or outputs, lock time 0.
    void Reset() { *this = CTransaction(); }

    // SHA-256d of the serialized form. Recomputed on every call.
    [[nodiscard]] uint256 GetHash() const;

    // Size in bytes of the serialized form, counted without building it.
    [[nodiscard]] uint32_t GetSerializeSize() const;

    // Exactly one input, and that input's prevout is null.
    [[nodiscard]] bool IsCoinbaseTx() const { return vin.size() == 1 && vin[0].prevout.IsNull(); }

    // Sum of the output values. Throws std::runtime_error when a value or the
    // running sum leaves 0..MAX_AMOUNT; never after CheckTransaction passed.
    [[nodiscard]] int64_t GetValueOut() const;

    // Whether the lock time admits the transaction into a block at nBlockHeight
    // and nBlockTime (seconds). REQUIRES: both given, not 0.
    [[nodiscard]] bool IsLockTimeFinal(int nBlockHeight, int64_t nBlockTime) const;

    // The context-free checks. On failure logs the reason, records it with its
    // misbehaviour score in state and returns false. Never throws.
    [[nodiscard]] bool CheckTransaction(CValidationState& state) const;

    // Operations against the unspent outputs (see coins.h).

    // The output that txin spends. REQUIRES: InputsAvailable(inputs).
    [[nodiscard]] const CTxOut& GetOutputFor(const CTxIn& txin, CCoinsViewCache& inputs) const;

    // True when every spent output is unspent in inputs (always for a coinbase
    // or a transaction without inputs). Loads the spent records into inputs.
    [[nodiscard]] bool InputsAvailable(CCoinsViewCache& inputs) const;

    // Sum of the spent output values, 0 for a coinbase; not range-checked.
    // REQUIRES: InputsAvailable(inputs).
    [[nodiscard]] int64_t SumInputValues(CCoinsViewCache& inputs) const;

    // Spends every input in inputs, appending one undo entry per input to
    // txundo, then stores the new outputs under txhash at nHeight.
    // REQUIRES: InputsAvailable(inputs); txhash is GetHash().
    void UpdateCoins(CValidationState& state, CCoinsViewCache& inputs, CTxUndo& txundo, int nHeight,
                     const uint256& txhash) const;

    // Debug-log text: a summary line with the full id, then one line for
    // each input and each output, each indented by four spaces.
    [[nodiscard]] std::string ToString() const;

    friend bool operator==(const CTransaction& a, const CTransaction& b) = default;

    SERIALIZE_FIELDS(nVersion, vin, vout, nLockTime)
};

// The length of the serialized transaction at the start of the n bytes at p,
// found from its counts and script lengths alone; 0 when they do not hold a
// whole one. The bytes themselves are not checked: an id computed over them
// vouches for them.
[[nodiscard]] size_t SerializedTransactionLength(const unsigned char* p, size_t n);

// Signature operations of every script of tx, each multisignature operation
// counted as 20: the count that block checks and block templates limit.
[[nodiscard]] unsigned int CountLegacySigOps(const CTransaction& tx);

// Signature operations of the redeem scripts that tx's inputs reveal for
// spent script-hash outputs; 0 for a coinbase (see coins.h).
// REQUIRES: tx.InputsAvailable(inputs).
[[nodiscard]] unsigned int CountP2SHSigOps(const CTransaction& tx, CCoinsViewCache& inputs);

#endif
