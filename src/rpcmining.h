// The mining commands: work for outside miners ("getwork"), block templates
// and block submission ("getblocktemplate", "submitblock"), the control of
// the built-in miner and the mining figures ("setgenerate", "getgenerate",
// "gethashespersec", "getnetworkhashps", "getmininginfo").
//
// A getwork reply gives its holder the mining key: d = pmr * r^-1 mod n, with
// r in "data" ("true_privkey" spells it out). No reply can avoid that, as an
// outside miner signs every 64 nonces itself and two signatures under one k
// give d. So the protection is who may ask and with which key: without
// credentials (the simple mining mode) getwork serves only the dedicated key
// of "-miningprivkey" (GetMiningKey), never a wallet key; miners with keys of
// their own use getblocktemplate and submitblock, which hand out no key.
//
//   CGetWork& work = GetWorkState();
//   CWorkKey key;
//   if (ChooseWorkKey(pwallet, key) == WorkKeyStatus::OK) {
//       work.Refresh(key.pubkey.ComputeKeyId());
//       CWorkReply reply = work.PrepareReply(key.key);
//   }
//
// Locking: the getwork and template states are guarded by cs_main (the
// dispatcher holds it; the functions here take it again, it is recursive).
// pMiningReserveKey is set before the RPC threads start and cleared after they
// stop; it is used under cs_main and the wallet's lock. EstimateNetworkHashRate
// takes cs_main itself.
#ifndef TOVALINE_RPCMINING_H
#define TOVALINE_RPCMINING_H

#include "json.h"
#include "key.h"
#include "miner.h"
#include "uint256.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBlockIndex;
class CReserveKey;
class CWalletInterface;

// ---------------------------------------------------------------------------
// The RPC mining key and hex forms

// The key getwork pays to and signs with when "-miningprivkey" gives none;
// null without a wallet.
extern CReserveKey* pMiningReserveKey;

// Creates pMiningReserveKey on pwallet (nothing reserved yet); nothing
// without a wallet or with a wallet that has no keys. Called once at
// start-up, before the RPC threads.
void CreateRPCMiningKey(CWalletInterface* pwallet);

// Hands the reservation back to the pool, deletes pMiningReserveKey and
// drops the work block and the cached template. Called at shutdown, after
// the RPC threads stopped.
void ReleaseRPCMiningKey();

// Writes to the log (and, with a key, to standard error) what the simple
// mining mode serves: getwork with the "-miningprivkey" key, or nothing.
void LogSimpleMiningMode(bool fSimpleMode);

// text left-padded with '0' to 64 characters; longer texts unchanged.
[[nodiscard]] std::string PadHex64(const std::string& text);

// Bytes 0, 1 and 2 of every word (least significant first) in hex, 6 digits
// a word; byte 3 is dropped.
[[nodiscard]] std::string LowBytesToHex(const std::vector<uint32_t>& vWords);

// The network's hash rate over the nBlocks blocks up to the main-chain block
// at nHeight (the tip when nHeight is negative or not below the tip's
// height): the work between the window's ends over the spread of its block
// times. nBlocks <= 0 means since the last 2016-block boundary. 0 without a
// chain or when every time in the window is equal. Takes cs_main.
[[nodiscard]] int64_t EstimateNetworkHashRate(int nBlocks, int nHeight);

// ---------------------------------------------------------------------------
// Miner control

// Stores "-genproclimit" (nLimit cut to the hardware threads, when given) and
// "-gen", then restarts the miner threads for pwallet.
// REQUIRES: the caller holds no lock a miner thread takes (see
// StartMinerThreads).
void SetGenerate(bool fGenerate, std::optional<int64_t> nLimit, CWalletInterface* pwallet);

// The miners' measured hash rate; 0 when the meter is more than 8 seconds
// old (no miner is running).
[[nodiscard]] int64_t GetMinerHashesPerSec();

// ---------------------------------------------------------------------------
// Block submission

enum class SubmitBlockResult {
    ACCEPTED,
    REJECTED,     // refused, or dropped as an orphan
    DECODE_FAILED // the bytes are not a block
};

// Reads a block (network form; bytes after it are ignored) and hands it to
// the chain. Takes cs_main.
[[nodiscard]] SubmitBlockResult SubmitBlockBytes(const std::vector<unsigned char>& vBytes);

// ---------------------------------------------------------------------------
// Work hand-out

// The key of one getwork call.
struct CWorkKey {
    CKey key;
    CPubKey pubkey;
    bool fReserveKey = false; // from pMiningReserveKey (else GetMiningKey)
};

enum class WorkKeyStatus {
    OK,
    NO_PUBLIC_KEY, // the reserve key gives no public key (-4)
    LOCKED,     // its secret is not to be had: no such key, or a locked wallet (-13)
};

// GetMiningKey when valid, else the reserve key with its secret from
// pwallet's key store. REQUIRES: cs_main and pwallet's lock held when
// pwallet is given.
[[nodiscard]] WorkKeyStatus ChooseWorkKey(CWalletInterface* pwallet, CWorkKey& out);

// One getwork reply; hex in lower case. The optional members belong to the
// heights whose proof of work takes them.
struct CWorkReply {
    std::string strData;         // the 185-byte full header
    std::string strTarget;       // 32 bytes, least significant first
    std::string strHash;         // the work block's id, least significant first
    std::string strKInv;         // k^-1 mod n, 64 digits
    std::string strPmr;          // d*r mod n
    std::string strPrk;          // d*r*k^-1 mod n
    std::string strTx;           // the transaction vector in wire form
    std::string strTruePrivKey;  // the 32 secret bytes
    std::optional<std::string> strA, strB;            // from height 100000
    std::optional<std::string> strPrevHashBlock;      // from height 400000
    std::vector<std::string> vMerkle;                 // coinbase branch, least significant first
    std::optional<std::string> strRidIraziInstructions; // from height 555555
    std::optional<std::string> strRidIraziStrength;
};

// The one work block shared by all getwork callers. Guarded by cs_main.
class CGetWork
{
public:
    // Builds a new work block on the tip paying keyId when there is none,
    // the tip moved, the pool changed and more than 20 seconds passed, or the
    // block does not pay keyId. Throws what building throws, leaving no
    // work block.
    void Refresh(const CKeyID& keyId);

    // Whether hash (memory order) is the id the work block had when built.
    [[nodiscard]] bool IsCurrentHash(const std::vector<unsigned char>& hash) const;

    // A fresh signing nonce, time and nonce 0 for the work block and the
    // reply holding them. Throws bignum_error when the signer fails, and
    // std::runtime_error when the block has no defined proof-of-work hash.
    // REQUIRES: Refresh ran; key is the one the block pays.
    [[nodiscard]] CWorkReply PrepareReply(const CKey& key);

    // Submits a solved header (185 bytes, stream form) and optionally a
    // coinbase (wire form) in a copy of the work block, so the shared block
    // never changes. False without a work block, for another parent, or
    // when the block is refused. The reserve key is kept only when the block
    // pays it. Throws the stream's error for a short coinbase.
    bool Submit(const std::vector<unsigned char>& vHeader, const std::vector<unsigned char>* pvCoinbase,
                CWalletInterface* pwallet);

    // Drops the work block (tests and shutdown).
    void Reset();

    [[nodiscard]] const CBlockTemplate* GetWorkBlock() const { return pWorkBlock.get(); }

private:
    [[nodiscard]] bool PaysKey(const CKeyID& keyId) const;

    std::unique_ptr<CBlockTemplate> pWorkBlock;
    uint256 hashWorkBlock;
    const CBlockIndex* pindexWorkPrev = nullptr;
    uint32_t nWorkPoolCount = 0;
    int64_t nWorkBuildTime = 0;
};

// The process's work state.
[[nodiscard]] CGetWork& GetWorkState();

// ---------------------------------------------------------------------------
// Block templates

// The cached template of getblocktemplate, paying the placeholder script
// OP_TRUE. Guarded by cs_main.
class CTemplateCache
{
public:
    // Builds a new template on the tip when there is none, the tip moved, or
    // the pool changed and more than 5 seconds passed; the old one is
    // released first, so a throwing build leaves none. Then gives the block
    // a fresh time and nonce 0.
    void Refresh();

    void Reset();

    [[nodiscard]] const CBlockTemplate* GetTemplate() const { return pTemplateBlock.get(); }
    [[nodiscard]] const CBlockIndex* GetParent() const { return pindexTemplatePrev; }

private:
    std::unique_ptr<CBlockTemplate> pTemplateBlock;
    const CBlockIndex* pindexTemplatePrev = nullptr;
    uint32_t nTemplatePoolCount = 0;
    int64_t nTemplateBuildTime = 0;
};

[[nodiscard]] CTemplateCache& GetTemplateCache();

// One non-coinbase transaction of a template as getblocktemplate lists it.
struct CTemplateTx {
    std::string strData;        // wire form, hex
    std::string strHash;        // id, most significant byte first
    std::vector<int> vDepends;  // per input spending an earlier transaction of the block: its position
    int64_t nFee = 0;
    int64_t nSigOps = 0;
};

// The template's transactions after the coinbase, in block order.
[[nodiscard]] std::vector<CTemplateTx> DescribeTemplateTransactions(const CBlockTemplate& tmpl);


// ---------------------------------------------------------------------------
// Command handlers (rows of rpc_command_rows)

// The wallet the mining commands pay to and sign with: the registered wallet
// (start-up registers the node's wallet); null without one. Takes cs_main.
[[nodiscard]] CWalletInterface* MiningWallet();

JSONValue getwork(const JSONArray& params, bool fWantHelp);
JSONValue getblocktemplate(const JSONArray& params, bool fWantHelp);
JSONValue submitblock(const JSONArray& params, bool fWantHelp);
JSONValue getgenerate(const JSONArray& params, bool fWantHelp);
// Runs unlocked: it waits for the miner threads, which take cs_main.
JSONValue setgenerate(const JSONArray& params, bool fWantHelp);
JSONValue gethashespersec(const JSONArray& params, bool fWantHelp);
JSONValue getnetworkhashps(const JSONArray& params, bool fWantHelp);
JSONValue getmininginfo(const JSONArray& params, bool fWantHelp);

#endif
