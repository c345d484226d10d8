// SHA-256d, HASH160 and a stream that hashes what is serialized into it.
//
// Sha256d (SHA-256 of the SHA-256 digest) gives transaction and block ids,
// merkle nodes and the checksums of messages, files and base58 text.
// Ripemd160Sha256 (HASH160: RIPEMD-160 of the SHA-256 digest) gives the
// 20-byte ids of keys and scripts. Results hold the final digest's byte i at
// byte i of the uint256/uint160, so their hex text shows the digest reversed.
//
//   uint256 hash = Sha256d(bytes.begin(), bytes.end());
//
//   CSha256dWriter writer(SERIAL_HASH, PEER_PROTOCOL_VERSION);
//   writer << tx;
//   uint256 txid = writer.GetHash();   // Sha256d of tx's serialized bytes
//
// All functions are reentrant and allocate nothing on the hot path: SHA-256
// state lives on the caller's stack (wiped when done), and each thread keeps
// its own digest contexts for the rest. A writer belongs to one thread at a
// time.
#ifndef TOVALINE_HASH_H
#define TOVALINE_HASH_H

#include "serialize.h"
#include "uint256.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>

struct evp_md_ctx_st;

namespace hash_detail {

template <typename It>
const unsigned char* BytePointer(It it)
{
    static_assert(sizeof(*std::to_address(it)) == 1, "hashing works on byte ranges");
    return reinterpret_cast<const unsigned char*>(std::to_address(it));
}

// Releases a SHA-256 context back to the calling thread's pool.
struct PooledContextReturn {
    void operator()(evp_md_ctx_st* ctx) const;
};
using PooledContext = std::unique_ptr<evp_md_ctx_st, PooledContextReturn>;

// A SHA-256 context, freshly initialised, taken from the calling thread's pool.
[[nodiscard]] PooledContext AcquireSha256Context();

// SHA-256 of the SHA-256 digest of the n1 bytes at p1 followed by the n2 bytes at p2.
[[nodiscard]] uint256 Sha256dBytes(const unsigned char* p1, size_t n1, const unsigned char* p2 = nullptr,
                                   size_t n2 = 0);

// RIPEMD-160 of the SHA-256 digest of the n bytes at p.
[[nodiscard]] uint160 Ripemd160Sha256Bytes(const unsigned char* p, size_t n);

} // namespace hash_detail

// Sha256d of the bytes [first, last) of a contiguous byte range.
template <typename It>
[[nodiscard]] uint256 Sha256d(It first, It last)
{
    return hash_detail::Sha256dBytes(hash_detail::BytePointer(first), static_cast<size_t>(last - first));
}

// Sha256d of [first1, last1) followed by [first2, last2).
template <typename It1, typename It2>
[[nodiscard]] uint256 Sha256d(It1 first1, It1 last1, It2 first2, It2 last2)
{
    return hash_detail::Sha256dBytes(hash_detail::BytePointer(first1), static_cast<size_t>(last1 - first1),
                                     hash_detail::BytePointer(first2), static_cast<size_t>(last2 - first2));
}

// HASH160 of the bytes [first, last) of a contiguous byte range.
template <typename It>
[[nodiscard]] uint160 Ripemd160Sha256(It first, It last)
{
    return hash_detail::Ripemd160Sha256Bytes(hash_detail::BytePointer(first), static_cast<size_t>(last - first));
}

// A serialization stream into SHA-256: GetHash gives the Sha256d of
// everything written, so a value hashes to the Sha256d of exactly its
// serialized form. Small writes (most fields are 1 to 36 bytes) gather in a
// fixed buffer and reach the digest together.
// REQUIRES: GetHash is called once, and nothing is written after it.
class CSha256dWriter
{
public:
    CSha256dWriter(int nTypeIn, int nVersionIn);

    CSha256dWriter(const CSha256dWriter&) = delete;
    CSha256dWriter& operator=(const CSha256dWriter&) = delete;
    ~CSha256dWriter();

    // Feeds n raw bytes to the hash.
    CSha256dWriter& write(const char* pch, size_t n)
    {
        if (n < sizeof(buffer) - nBuffered) {
            std::copy_n(pch, n, buffer + nBuffered); // n may be 0 with a null pch
            nBuffered += n;
            return *this;
        }
        return WriteThrough(pch, n);
    }

    // Feeds the compact size of the length, then the bytes, of a string,
    // byte vector or script.
    template <typename Bytes>
        requires(sizeof(*std::data(std::declval<const Bytes&>())) == 1)
    CSha256dWriter& WriteString(const Bytes& bytes)
    {
        EmitCompactSize(*this, std::size(bytes));
        return write(reinterpret_cast<const char*>(std::data(bytes)), std::size(bytes));
    }

    // Feeds the serialized form of obj.
    template <typename T>
    CSha256dWriter& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }

    // Finishes the hash: SHA-256 of the SHA-256 digest of all bytes written.
    [[nodiscard]] uint256 GetHash();

private:
    // Hands the buffer to the digest, then buffers the n bytes or hands them on too.
    CSha256dWriter& WriteThrough(const char* pch, size_t n);

    SHA256_CTX state;
    int nType;
    int nVersion;
    size_t nBuffered = 0;
    unsigned char buffer[512];
};

#endif
