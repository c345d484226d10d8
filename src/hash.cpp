// SHA-256 goes through OpenSSL's low-level interface (deprecated, still
// supported): through EVP each initialisation frees and allocates the
// provider's state, which cost more than hashing a transaction.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Fetching a digest walks the provider store under a lock, so each one is
// fetched once per process and shared by every thread.
EVP_MD* FetchDigest(const char* name)
{
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr)
        throw std::runtime_error(std::string("hash: digest unavailable: ") + name);
    return md;
}

const EVP_MD* Sha256Digest()
{
    static const std::unique_ptr<EVP_MD, MdFree> md(FetchDigest("SHA256"));
    return md.get();
}

const EVP_MD* Ripemd160Digest()
{
    static const std::unique_ptr<EVP_MD, MdFree> md(FetchDigest("RIPEMD160"));
    return md.get();
}

// Set once the calling thread's pool is gone: a writer that outlives it
// (a static object destroyed at exit) frees its context instead.
thread_local bool fPoolDestroyed = false;

// Idle digest contexts of one thread, reused so that hashing allocates no
// context per call. Writers may nest, so a thread can hold several at once.
class ContextPool
{
public:
    ContextPool() { idle.reserve(MAX_IDLE); }

    ~ContextPool()
    {
        fPoolDestroyed = true;
        for (EVP_MD_CTX* ctx : idle)
            EVP_MD_CTX_free(ctx);
    }

    EVP_MD_CTX* Take()
    {
        if (idle.empty()) {
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            if (ctx == nullptr)
                throw std::bad_alloc();
            return ctx;
        }
        EVP_MD_CTX* ctx = idle.back();
        idle.pop_back();
        return ctx;
    }

    void Give(EVP_MD_CTX* ctx) noexcept
    {
        if (idle.size() < MAX_IDLE) { // reserved: push_back cannot throw
            idle.push_back(ctx);
            return;
        }
        EVP_MD_CTX_free(ctx);
    }

private:
    static constexpr size_t MAX_IDLE = 8;
    std::vector<EVP_MD_CTX*> idle;
};

thread_local ContextPool pool;

void Check(bool ok)
{
    if (!ok)
        throw std::runtime_error("hash: OpenSSL digest operation failed");
}

void Init(EVP_MD_CTX* ctx, const EVP_MD* md)
{
    Check(EVP_DigestInit_ex2(ctx, md, nullptr) == 1);
}

void Update(EVP_MD_CTX* ctx, const void* p, size_t n)
{
    Check(EVP_DigestUpdate(ctx, p, n) == 1);
}

void Final(EVP_MD_CTX* ctx, unsigned char* out)
{
    Check(EVP_DigestFinal_ex(ctx, out, nullptr) == 1);
}

void StartSha256(SHA256_CTX& state)
{
    Check(SHA256_Init(&state) == 1);
}

void UpdateSha256(SHA256_CTX& state, const void* p, size_t n)
{
    Check(SHA256_Update(&state, p, n) == 1);
}

// Ends the first SHA-256 in state, writes SHA-256 of its 32-byte digest to
// out and wipes the state.
void FinishSha256d(SHA256_CTX& state, unsigned char* out)
{
    unsigned char first[32];
    Check(SHA256_Final(first, &state) == 1);
    StartSha256(state);
    UpdateSha256(state, first, sizeof(first));
    Check(SHA256_Final(out, &state) == 1);
    OPENSSL_cleanse(&state, sizeof(state));
}

} // namespace

namespace hash_detail {

void PooledContextReturn::operator()(evp_md_ctx_st* ctx) const
{
    if (fPoolDestroyed)
        EVP_MD_CTX_free(ctx);
    else
        pool.Give(ctx);
}

PooledContext AcquireSha256Context()
{
    PooledContext ctx(pool.Take());
    Init(ctx.get(), Sha256Digest());
    return ctx;
}

uint256 Sha256dBytes(const unsigned char* p1, size_t n1, const unsigned char* p2, size_t n2)
{
    SHA256_CTX state;
    StartSha256(state);
    UpdateSha256(state, p1, n1);
    if (n2 != 0)
        UpdateSha256(state, p2, n2);
    uint256 result;
    FinishSha256d(state, result.begin());
    return result;
}

uint160 Ripemd160Sha256Bytes(const unsigned char* p, size_t n)
{
    PooledContext ctx = AcquireSha256Context();
    Update(ctx.get(), p, n);
    unsigned char sha[32];
    Final(ctx.get(), sha);
    Init(ctx.get(), Ripemd160Digest());
    Update(ctx.get(), sha, sizeof(sha));
    uint160 result;
    Final(ctx.get(), result.begin());
    return result;
}

} // namespace hash_detail

CSha256dWriter::CSha256dWriter(int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn)
{
    StartSha256(state);
}

CSha256dWriter::~CSha256dWriter()
{
    OPENSSL_cleanse(&state, sizeof(state));
}

CSha256dWriter& CSha256dWriter::WriteThrough(const char* pch, size_t n)
{
    UpdateSha256(state, buffer, nBuffered);
    nBuffered = 0;
    if (n < sizeof(buffer)) {
        std::memcpy(buffer, pch, n);
        nBuffered = n;
    } else {
        UpdateSha256(state, pch, n);
    }
    return *this;
}

uint256 CSha256dWriter::GetHash()
{
    UpdateSha256(state, buffer, nBuffered);
    nBuffered = 0;
    uint256 result;
    FinishSha256d(state, result.begin());
    return result;
}
