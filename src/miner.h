// Block templates and the processor miner.
//
// A block template is a complete candidate block on the current tip: a
// coinbase paying the reward plus fees, then memory-pool transactions chosen
// by priority, then by fee rate, within the size and signature-operation
// limits, proven by connecting it to a scratch coin view. The miner threads
// take templates paying the miner's key, sign them with that key and walk the
// nonce until the proof-of-work hash meets the target, then hand the block to
// block processing.
//
//   std::unique_ptr<CBlockTemplate> tmpl = CreateBlockForKeyHash(keyId);
//   CMinerWork work(*tmpl, key);                // all per-template work, once
//   while (...) {
//       CMinerBatch batch = work.ScanBatch();   // up to 256 nonces, no lock
//       if (batch.fFound) {
//           SubmitMinedBlock(work.GetBlock(), pwallet, pReserveKey);
//           work.StepPastNonce();               // never the same find twice
//       }
//       ... staleness check, work.UpdateTime(pindexParent) ...
//   }
//
// Locking: templates are built under cs_main, then "mempool.cs". The nonce
// loop of CMinerWork takes no lock; once per batch a miner thread peeks at
// the tip, the pool counter and the peer list with try-locks (a busy lock
// only moves the staleness check to the next batch). The extra-nonce counter
// and the miner thread group have locks of their own; the hash meter is
// atomic, its rate computed under csHashMeter.
#ifndef TOVALINE_MINER_H
#define TOVALINE_MINER_H

#include "block.h"
#include "key.h"
#include "minersign.h"
#include "pow.h"
#include "script.h"
#include "sync.h"
#include "uint256.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CBlockIndex;
class CCoinsViewCache;
class CReserveKey;
class CTxMemPool;
class CWalletInterface;

// ---------------------------------------------------------------------------
// Block templates

// A candidate block, owned by the caller.
struct CBlockTemplate {
    CBlock block;
    // Fee of each transaction; entry 0 (the coinbase) is minus the total.
    std::vector<int64_t> vFeePaid;
    // Signature operations of each transaction; entry 0 is the coinbase's
    // legacy count.
    std::vector<int64_t> vSigOpCount;
};

// Pool transactions and size estimate of the last template (mining commands).
extern std::atomic<uint64_t> nLastTemplateTx;
extern std::atomic<uint64_t> nLastTemplateSize;

// Appended to every extra-nonce coinbase script; empty. Never written.
extern const CScript scriptCoinbaseFlags;

// Signature operations a template may hold (a block may hold 4000).
constexpr unsigned int MAX_TEMPLATE_SIGOPS = 4000;

// The template options, read on every call.
struct CTemplateOptions {
    uint32_t nBlockMaxSize = 199000;      // "-blockmaxsize" clamped to 1000..199000
    uint32_t nBlockPrioritySize = 17000;  // "-blockprioritysize", at most the size limit
    uint32_t nBlockMinSize = 0;           // "-blockminsize", at most the size limit
    bool fPrintPriority = false;          // "-printpriority"
};

// The options as the template applies them (values read as unsigned 32-bit).
[[nodiscard]] CTemplateOptions ReadTemplateOptions();

// Appends pool transactions to tmpl, which holds only its coinbase entries:
// each pool transaction is priced once (a child of other pool transactions
// waits until its last pool parent is in), then taken from a heap in
// priority order and, once the priority area is full or the priority too low,
// in fee-rate order, within the size, sigop and minimum-fee limits, its
// inputs and scripts checked against view and its spends applied to it.
// nBlockSize starts the size count (1000 for the header and coinbase) and is
// advanced. Returns the fees of the transactions taken.
// REQUIRES: cs_main and pool.cs held; view's best block is the parent.
[[nodiscard]] int64_t AddPoolTransactions(CBlockTemplate& tmpl, const CTxMemPool& pool, CCoinsViewCache& view,
                                          int nParentHeight, const CTemplateOptions& options,
                                          uint64_t& nBlockSize);

// A template on pindexTip paying scriptPayee, with header fields set except
// the merkle root, hashWholeBlock and MinerSignature. Takes cs_main, then
// mempool.cs. Throws std::runtime_error "CreateNewBlock() : ConnectBlock
// failed" when the finished block does not connect.
// REQUIRES: a tip and pCoinsCache exist.
[[nodiscard]] std::unique_ptr<CBlockTemplate> CreateNewBlock(const CScript& scriptPayee);

// A template paying the key-id output of keyId, with a fresh extra nonce in
// its coinbase and its merkle root set.
[[nodiscard]] std::unique_ptr<CBlockTemplate> CreateBlockForKeyHash(const CKeyID& keyId);

// Sets nExtraNonce to 1 for a block on a parent not seen by the previous
// call, else to the process-wide counter plus one; writes it (then
// scriptCoinbaseFlags) as the coinbase's input script and sets the merkle
// root. Thread-safe.
void IncrementExtraNonce(CBlock& block, uint32_t& nExtraNonce);

// ---------------------------------------------------------------------------
// The nonce loop

// Nonces of one batch; staleness, the hash meter and interruption are looked
// at between batches.
constexpr uint32_t MINER_BATCH_NONCES = 256;
// Nonces one signature serves (the signing hash ignores the low six bits).
constexpr uint32_t NONCES_PER_SIGNATURE = 64;
// The template is dropped at the first batch end above this nonce.
constexpr uint32_t MAX_TEMPLATE_NONCE = 0xFFFEFFFF;

// The result of one batch: whether a nonce met the target (the block then
// holds it, signed and hashed), and how many nonces were tried without a find.
struct CMinerBatch {
    bool fFound = false;
    uint32_t nHashes = 0;
};

// The mining state of one template: the block, the signer prepared with the
// key, the whole-block buffer, the full header form, the proof-of-work
// context and the target, all built once. The key copy and the signer's
// numbers are wiped with the object. Owned by one thread.
class CMinerWork
{
public:
    // Copies the template's block and prepares everything for nonce 0.
    // Throws bignum_error when the signer cannot be prepared.
    // REQUIRES: key.IsValid(); the block is within the block size limit.
    CMinerWork(const CBlockTemplate& tmpl, const CKey& key);
    CMinerWork(const CMinerWork&) = delete;
    CMinerWork& operator=(const CMinerWork&) = delete;

    // False when headers of this parent and height have no defined
    // proof-of-work hash: nothing can be found, the template is useless.
    [[nodiscard]] bool IsUsable() const { return fUsable; }

    // Tries nonces from the current one up to the next multiple of 256,
    // re-signing and re-hashing the whole block every 64 nonces. Stops at a
    // nonce whose hash meets the target and whose signature recovers the
    // key; the nonce is then left in place. Takes no lock.
    // REQUIRES: IsUsable().
    [[nodiscard]] CMinerBatch ScanBatch();

    // Moves past the current nonce (after a find was submitted).
    void StepPastNonce();

    // Gives the block a fresh time on pindexParent (and on the test network
    // a fresh target) and patches both buffers.
    void UpdateTime(const CBlockIndex* pindexParent);

    [[nodiscard]] const CBlock& GetBlock() const { return block; }
    [[nodiscard]] const CPubKey& GetMinerKey() const { return pubkey; }
    [[nodiscard]] const uint256& GetTarget() const { return target; }
    [[nodiscard]] uint32_t GetNonce() const { return block.nNonce; }

    // TEST ONLY: starts the walk at nNonce (a multiple of 64).
    void SetNonceForTesting(uint32_t nNonce);

private:
    void WriteNonce();
    void WriteTimeAndBits();
    void Sign();

    CBlock block;
    CKey key;
    CPubKey pubkey;
    CMinerSigner signer;
    std::unique_ptr<CWholeBlockBuffer> wholeBlock;
    CBufferStream<FULL_HEADER_SIZE> header;
    CPoWContext powContext;
    uint256 target;
    bool fUsable = false;
    bool fSignatureStale = true; // the time changed within a signature's 64 nonces
};

// ---------------------------------------------------------------------------
// Hash meter (read by the mining commands without a lock)

extern std::atomic<int64_t> nHashMeterStart;   // milliseconds; 0 until the first batch
extern std::atomic<int64_t> nHashMeterCount;   // nonces since nHashMeterStart
extern std::atomic<double> dMinerHashRate;     // hashes per second
extern std::atomic<int64_t> nHashMeterLogTime; // seconds of the last meter log line

// Counts a batch's nonces and, every 4 seconds, recomputes dMinerHashRate
// (one thread per interval, under csHashMeter); logs the rate every 30
// minutes.
void UpdateHashMeter(uint32_t nHashes);

// ---------------------------------------------------------------------------
// Miner threads

// Decodes "-miningprivkey" (a base58 secret of this network) and wipes every
// stored value of it, so that the secret does not linger in the option
// store; warns that command lines are visible to other local users. Invalid
// key when the option is absent or its value refused (which is logged).
// REQUIRES: no other thread reads "-miningprivkey" meanwhile.
[[nodiscard]] CKey ReadMiningKeyOption();

// The mining key: ReadMiningKeyOption on the first call, the same key on
// every later one. Thread-safe.
[[nodiscard]] CKey GetMiningKey();

// TEST ONLY: the next GetMiningKey reads the option again.
void ForgetMiningKeyForTesting();

// Hands a found block to block processing: checks its proof of work, logs
// it, refuses a stale parent, keeps the reserve key (when given), sets the
// wallet's (when given) request count for it to 0 and runs ProcessBlock.
// True when accepted. Takes cs_main, inside it cs_wallet.
bool SubmitMinedBlock(const CBlock& block, CWalletInterface* pwallet, CReserveKey* pReserveKey);

// Body of one miner thread: mines templates paying the mining key or a key
// reserved from the wallet until interrupted or out of keys or templates.
// While the wallet is locked it waits (logging why, and when it resumes).
void TovalineMiner(CWalletInterface* pwallet);

// The number of miner threads a count of nRequested runs: negative means one
// per hardware thread, and a count above the hardware threads is cut to them
// (more threads only share the same cores).
[[nodiscard]] int64_t LimitMinerThreadCount(int64_t nRequested);

// Stops and joins the running miner threads, then, with fGenerate, starts
// LimitMinerThreadCount("-genproclimit", default -1) new ones.
// REQUIRES: the caller holds no lock a miner thread takes (cs_main,
// cs_wallet, mempool.cs), since it waits for the threads to end; not called
// from a miner thread.
void StartMinerThreads(bool fGenerate, CWalletInterface* pwallet);

// Number of miner threads running, whether or not still in a group.
[[nodiscard]] size_t MinerThreadCount();

#endif
