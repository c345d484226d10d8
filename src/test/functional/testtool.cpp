// Test-only tool of the end-to-end tests. It works on a data directory that
// no node is running on:
//
//   tovaline-testtool chainstate -datadir=<dir> [-testnet]
//       prints {"height", "tip", "hashCoinSet", ...} of the stored chain;
//   tovaline-testtool newkey [-testnet]
//       prints {"secret", "address"} of a fresh key;
//   tovaline-testtool wallet -datadir=<dir> [-testnet]
//       prints {"defaultkey", "keypoolsize", "labels": {address: label}}
//       of the node's "wallet.dat", the default key as its address;
//   tovaline-testtool mine -datadir=<dir> -testnet -miningprivkey=<secret>
//                          [-genproclimit=<n>] [-blockspacing=<s>]
//                          [-fanout=<n>] [-rawtx=<hex> ...] <height>
//       mines with the node's miner code, at the network's real proof of
//       work, until the chain reaches <height>, then prints the
//       chain state as "chainstate" does. With -blockspacing each block's
//       time is its parent's plus <s> seconds (60 keeps the target at its
//       limit across retargets) instead of the current time. Each -rawtx
//       transaction (network form, in hex) enters the pool first, in the
//       order given, so the next block mined carries it. With -fanout each
//       block from height 101 on also carries a split of the coinbase 100
//       blocks below into <n> outputs and a spend of each output of the
//       previous block's split, all paying the mining key and a fee of 0.01
//       each (the same shape and sizes on every run; the signatures differ);
//   tovaline-testtool dumpchain -datadir=<dir> [-testnet] <from> <file>
//       writes the main-chain blocks from height <from> to the tip into
//       <file> as block records (message start, uint32 size, block), the
//       form "-loadblock" reads; prints {"blocks", "first", "last"};
//   tovaline-testtool spendchain -datadir=<dir> -testnet -miningprivkey=<secret>
//                                <height> <count>
//       prints {"spends": [{"txid", "hex"}, ...]}: <count> transactions, the
//       first spending the coinbase of the main-chain block at <height>,
//       each further one the single output of the one before, all paying
//       the mining key and a fee of 0.01; the chain is not changed.
//
// Exit status 0 on success, 1 with a message on standard error otherwise.
#include "base58.h"
#include "blockstore.h"
#include "chain.h"
#include "init.h"
#include "interpreter.h"
#include "key.h"
#include "main.h"
#include "miner.h"
#include "protocol.h"
#include "script.h"
#include "sign.h"
#include "strencodings.h"
#include "sync.h"
#include "txdb.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "util.h"
#include "validationstate.h"
#include "verifydb.h"
#include "wallet.h"

#include <boost/thread/thread.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

std::string ChainStateJson()
{
    SCOPED_LOCK(cs_main);
    CCoinsStats stats;
    if (!pCoinsDb->GetStats(stats))
        throw std::runtime_error("the coin database does not read");
    return FormatString("{\"height\": %d, \"tip\": \"%s\", \"hashCoinSet\": \"%s\", \"coinRecords\": %llu, "
                        "\"unspentOutputs\": %llu, \"amountTotal\": %lld, \"blockIndexSize\": %zu}",
                        nBestHeight, hashBestChain.ToHex().c_str(), stats.hashCoinSet.ToHex().c_str(),
                        static_cast<unsigned long long>(stats.nCoinRecords),
                        static_cast<unsigned long long>(stats.nUnspentOutputs),
                        static_cast<long long>(stats.nAmountTotal), mapBlockIndex.size());
}

void OpenStoredChain(bool fInitialise)
{
    if (GetDataDirectory(false).empty())
        throw std::runtime_error("-datadir names no directory");
    SCOPED_LOCK(cs_main);
    OpenChainDatabases(ComputeChainCacheSizes(25, false), false, false);
    if (!LoadBlockIndexDB())
        throw std::runtime_error("the block index does not load");
    if (!fInitialise)
        return;
    if (!InitBlockIndex())
        throw std::runtime_error("the genesis block is not stored");
    CValidationState state;
    (void)ActivateBestCandidate(state);
}

void CloseStoredChain()
{
    SCOPED_LOCK(cs_main);
    SyncBlockFiles(true);
    if (!CloseChainDatabases())
        throw std::runtime_error("the coin cache was not written");
    ClearBlockIndex();
}

int PrintChainState()
{
    OpenStoredChain(false);
    std::printf("%s\n", ChainStateJson().c_str());
    CloseStoredChain();
    return 0;
}

int PrintNewKey()
{
    CKey key;
    key.GenerateNew();
    const CSarvexSecret secret(key);
    const CSarvexAddress address(TxDestination(key.GetPubKey().ComputeKeyId()));
    std::printf("{\"secret\": \"%s\", \"address\": \"%s\"}\n", secret.ToString().c_str(), address.ToString().c_str());
    return 0;
}

// A JSON string of text without quotes or backslashes (base58, labels of
// the tests).
std::string Quoted(const std::string& str) { return "\"" + str + "\""; }

int PrintWallet()
{
    if (GetDataDirectory(false).empty())
        throw std::runtime_error("-datadir names no directory");
    std::string strJson;
    {
        CWallet wallet("wallet.dat");
        bool fFirstRun = false;
        if (wallet.LoadWalletFile(fFirstRun) != LOAD_OK)
            throw std::runtime_error("wallet.dat does not load");
        SCOPED_LOCK(wallet.cs_wallet);
        const std::string strDefault =
            wallet.pubkeyDefault.IsValid()
                ? CSarvexAddress(TxDestination(wallet.pubkeyDefault.ComputeKeyId())).ToString()
                : std::string();
        std::string strLabels;
        for (const auto& [address, strLabel] : wallet.mapAddressBook)
            strLabels += (strLabels.empty() ? "" : ", ") + Quoted(CSarvexAddress(address).ToString()) + ": " +
                         Quoted(strLabel);
        strJson = FormatString("{\"defaultkey\": %s, \"keypoolsize\": %zu, \"labels\": {%s}}",
                               Quoted(strDefault).c_str(), wallet.setKeyPool.size(), strLabels.c_str());
    }
    dbEnvMain.Flush(true);
    std::printf("%s\n", strJson.c_str());
    return 0;
}

int TipHeight()
{
    SCOPED_LOCK(cs_main);
    return nBestHeight;
}

const CBlockIndex* CurrentTip()
{
    SCOPED_LOCK(cs_main);
    return pindexTip;
}

// One mining thread at normal priority (the node's miner threads run at
// the lowest, which a busy machine starves): templates on the tip, a new
// one whenever the tip moves.
void MineUntil(int nHeight, const CKey& key, int64_t nSpacing)
{
    while (TipHeight() < nHeight) {
        const CBlockIndex* pindexParent = CurrentTip();
        const std::unique_ptr<CBlockTemplate> tmpl = CreateBlockForKeyHash(key.GetPubKey().ComputeKeyId());
        if (!tmpl)
            throw std::runtime_error("no block template");
        if (tmpl->block.nHeight > static_cast<uint32_t>(nHeight))
            return; // another thread reached nHeight meanwhile
        if (nSpacing > 0)
            tmpl->block.nTime = pindexParent->nTime + nSpacing;
        CMinerWork work(*tmpl, key);
        if (!work.IsUsable())
            throw std::runtime_error("the template has no proof-of-work hash");
        while (CurrentTip() == pindexParent && work.GetNonce() < MAX_TEMPLATE_NONCE) {
            if (work.ScanBatch().fFound) {
                (void)SubmitMinedBlock(work.GetBlock(), nullptr, nullptr);
                break;
            }
            if (nSpacing <= 0)
                work.UpdateTime(pindexParent);
        }
    }
}

void AddToPool(const CTransaction& tx)
{
    SCOPED_LOCK(cs_main);
    CValidationState state;
    bool fMissingInputs = false;
    if (!AcceptToMemoryPool(tx, state, true, false, &fMissingInputs))
        throw std::runtime_error("the pool refuses transaction " + tx.GetHash().ToHex());
}

void AddToPool(const std::vector<std::string>& vHex)
{
    for (const std::string& hex : vHex) {
        CDataStream ss(HexToBytes(hex), SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        CTransaction tx;
        ss >> tx;
        AddToPool(tx);
    }
}

const CBlockIndex* MainChainAt(int nHeight)
{
    SCOPED_LOCK(cs_main);
    if (nHeight < 0 || nHeight > nBestHeight)
        throw std::runtime_error(FormatString("no main-chain block at height %d", nHeight));
    const CBlockIndex* pindex = pindexTip;
    while (pindex->nHeight > nHeight)
        pindex = pindex->pprev;
    return pindex;
}

constexpr int64_t SPEND_FEE = COIN / 100;

// One-input spends of outputs that pay the mining key, back to that key.
class CSpendSigner
{
public:
    explicit CSpendSigner(const CKey& key)
    {
        if (!keystore.AddKeyPair(key, key.GetPubKey()))
            throw std::runtime_error("the key does not store");
        payee.PayTo(TxDestination(key.GetPubKey().ComputeKeyId()));
    }

    // A transaction spending output n of txFrom into nOutputs equal outputs
    // to the key, leaving SPEND_FEE and the remainder of the division.
    CTransaction Spend(const CTransaction& txFrom, uint32_t n, int nOutputs = 1) const
    {
        CTransaction tx;
        tx.vin.resize(1);
        tx.vin[0].prevout = COutPoint(txFrom.GetHash(), n);
        const int64_t nEach = (txFrom.vout.at(n).nValue - SPEND_FEE) / nOutputs;
        tx.vout.assign(static_cast<size_t>(nOutputs), CTxOut(nEach, payee));
        if (nEach <= 0 || !SignSignature(keystore, txFrom, tx, 0, HASHTYPE_ALL))
            throw std::runtime_error("a spend does not sign");
        return tx;
    }

private:
    CBasicKeyStore keystore;
    CScript payee;
};

// The -fanout transactions: before each block, its split and the spends
// of the previous block's split enter the pool.
class CBlockFiller
{
public:
    CBlockFiller(const CKey& key, int nOutputsIn) : signer(key), nOutputs(nOutputsIn) {}

    void FillPool(int nHeight)
    {
        if (nOutputs <= 0 || nHeight < COINBASE_MATURITY + 1)
            return;
        if (lastSplit)
            for (uint32_t n = 0; n < lastSplit->vout.size(); ++n)
                AddToPool(signer.Spend(*lastSplit, n));
        CBlock block;
        if (!block.ReadFromDisk(MainChainAt(nHeight - COINBASE_MATURITY)))
            throw std::runtime_error("the block does not read");
        lastSplit = signer.Spend(block.vtx.at(0), 0, nOutputs);
        AddToPool(*lastSplit);
    }

private:
    const CSpendSigner signer;
    const int nOutputs;
    std::optional<CTransaction> lastSplit;
};

int Mine(int nHeight)
{
    if (!fTestNetwork)
        throw std::runtime_error("mining is for the test network only");
    const CKey key = GetMiningKey();
    if (!key.IsValid())
        throw std::runtime_error("-miningprivkey is missing or invalid");
    OpenStoredChain(true);
    AddToPool(mapMultiOptions["-rawtx"]);
    int64_t nThreads = GetIntOption("-genproclimit", -1);
    if (nThreads <= 0)
        nThreads = boost::thread::hardware_concurrency();
    const int64_t nSpacing = GetIntOption("-blockspacing", 0);
    CBlockFiller filler(key, static_cast<int>(GetIntOption("-fanout", 0)));
    // One block at a time, so the filler sees each block's parent.
    for (int nNext = TipHeight() + 1; nNext <= nHeight; ++nNext) {
        filler.FillPool(nNext);
        boost::thread_group miners;
        for (int64_t i = 0; i < nThreads; ++i)
            miners.create_thread([nNext, key, nSpacing] { MineUntil(nNext, key, nSpacing); });
        miners.join_all();
        if (mempool.size() != 0)
            throw std::runtime_error(FormatString("block %d left transactions in the pool", nNext));
    }
    {
        SCOPED_LOCK(cs_main);
        if (!pCoinsCache->Flush())
            throw std::runtime_error("the coin cache was not written");
    }
    std::printf("%s\n", ChainStateJson().c_str());
    CloseStoredChain();
    return 0;
}

int DumpChain(int nFrom, const std::string& strFile)
{
    OpenStoredChain(false);
    std::ofstream file(strFile, std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("cannot write " + strFile);
    unsigned char messageStart[MESSAGE_START_SIZE];
    LoadMessageStart(messageStart);
    int nBlocks = 0;
    const CBlockIndex* pindexFirst = MainChainAt(nFrom);
    const CBlockIndex* pindexLast = pindexFirst;
    for (const CBlockIndex* pindex = pindexFirst; pindex != nullptr; pindex = pindex->pNextOnMain) {
        CBlock block;
        if (!block.ReadFromDisk(pindex))
            throw std::runtime_error(FormatString("block %d does not read", pindex->nHeight));
        CDataStream record(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        record << block;
        const uint32_t nSize = static_cast<uint32_t>(record.size());
        file.write(reinterpret_cast<const char*>(messageStart), MESSAGE_START_SIZE);
        file.write(reinterpret_cast<const char*>(&nSize), sizeof(nSize)); // little-endian host
        file.write(reinterpret_cast<const char*>(&record[0]), nSize);
        ++nBlocks;
        pindexLast = pindex;
    }
    if (!file.flush())
        throw std::runtime_error("cannot write " + strFile);
    std::printf("{\"blocks\": %d, \"first\": \"%s\", \"last\": \"%s\"}\n", nBlocks,
                pindexFirst->GetBlockHash().ToHex().c_str(), pindexLast->GetBlockHash().ToHex().c_str());
    CloseStoredChain();
    return 0;
}

int SpendChain(int nHeight, int nCount)
{
    const CKey key = GetMiningKey();
    if (!key.IsValid())
        throw std::runtime_error("-miningprivkey is missing or invalid");
    const CSpendSigner signer(key);
    OpenStoredChain(false);
    CBlock block;
    if (!block.ReadFromDisk(MainChainAt(nHeight)))
        throw std::runtime_error("the block does not read");
    CTransaction previous = block.vtx.at(0);
    std::string strJson = "{\"spends\": [";
    for (int i = 0; i < nCount; ++i) {
        const CTransaction tx = signer.Spend(previous, 0);
        CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        ss << tx;
        strJson += FormatString("%s{\"txid\": \"%s\", \"hex\": \"%s\"}", i ? ", " : "",
                                tx.GetHash().ToHex().c_str(), BytesToHex(ss.begin(), ss.end()).c_str());
        previous = tx;
    }
    std::printf("%s]}\n", strJson.c_str());
    CloseStoredChain();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tovaline-testtool chainstate|newkey|wallet|mine|dumpchain|spendchain [options] [arguments]\n");
        return 1;
    }
    const std::string command = argv[1];
    ParseCommandLine(argc - 1, argv + 1);
    fTestNetwork = GetBoolOption("-testnet", false);
    uiSignals.ShowMessage.connect([](const std::string& message, const std::string&, unsigned int) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return false;
    });
    try {
        if (command == "chainstate")
            return PrintChainState();
        if (command == "newkey")
            return PrintNewKey();
        if (command == "wallet")
            return PrintWallet();
        if (command == "mine" && argc >= 3 && argv[argc - 1][0] != '-')
            return Mine(std::atoi(argv[argc - 1]));
        if (command == "dumpchain" && argc >= 4 && argv[argc - 2][0] != '-')
            return DumpChain(std::atoi(argv[argc - 2]), argv[argc - 1]);
        if (command == "spendchain" && argc >= 4 && argv[argc - 2][0] != '-')
            return SpendChain(std::atoi(argv[argc - 2]), std::atoi(argv[argc - 1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovaline-testtool: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "tovaline-testtool: unknown command %s\n", command.c_str());
    return 1;
}
