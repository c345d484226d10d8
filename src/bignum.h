// Signed arbitrary-precision integers over OpenSSL BIGNUM, with the 32-bit
// compact form ("nBits") of proof-of-work targets.
//
//   CBigNum target;
//   target.SetFromCompact(0x1d00ffff);          // 0xffff * 256^26
//   CBigNum work = (CBigNum(1) << 256) / (target + 1);
//   uint32_t nBits = target.ToCompact();        // 0x1d00ffff again
//
// Every OpenSSL call that can fail is checked; a failure throws bignum_error
// with a fixed message and leaves the operands unchanged. Destroying a value
// clears its digits. Values are not synchronised: each belongs to one thread
// at a time.
#ifndef TOVALINE_BIGNUM_H
#define TOVALINE_BIGNUM_H

#include "serialize.h"
#include "uint256.h"

#include <openssl/bn.h>

#include <compare>
#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class bignum_error : public std::runtime_error
{
public:
    explicit bignum_error(const std::string& str) : std::runtime_error(str) {}
};

// Scoped owner of an OpenSSL BN_CTX (scratch space for multiplication and
// division). Throws bignum_error when no context can be allocated.
class CAutoBN_CTX
{
public:
    CAutoBN_CTX();
    ~CAutoBN_CTX();
    CAutoBN_CTX(const CAutoBN_CTX&) = delete;
    CAutoBN_CTX& operator=(const CAutoBN_CTX&) = delete;

    operator BN_CTX*() { return pctx; }

private:
    BN_CTX* pctx;
};

class CBigNum
{
public:
    // Zero.
    CBigNum();
    CBigNum(const CBigNum& b);
    CBigNum& operator=(const CBigNum& b);
    ~CBigNum();

    template <std::signed_integral T>
    CBigNum(T n) : CBigNum()
    {
        AssignSigned(n);
    }
    template <std::unsigned_integral T>
    CBigNum(T n) : CBigNum()
    {
        AssignUnsigned(n);
    }

    // The non-negative number whose little-endian bytes are those of n.
    explicit CBigNum(const uint256& n);

    // Inverse of ToByteVector: little-endian magnitude, sign in the top bit
    // of the last byte. The empty vector, 0x80 and other zero magnitudes give 0.
    explicit CBigNum(const std::vector<unsigned char>& vch);

    void AssignUnsigned(uint64_t n);
    void AssignSigned(int64_t n);

    // Replaces the value with the number that compact form c stands for:
    // mantissa (low 23 bits) * 256^(size byte - 3), negative when bit 23 is
    // set and the number is not zero.
    CBigNum& SetFromCompact(uint32_t c);

    // The compact form; precision below the top 23 bits of the mantissa is lost.
    [[nodiscard]] uint32_t ToCompact() const;

    // The low 256 bits of the magnitude; the sign is dropped.
    [[nodiscard]] uint256 ToUint256() const;

    // Shortest little-endian magnitude with the sign in the top bit of the
    // last byte (an extra 0x00 or 0x80 byte when the magnitude's top bit is
    // set). Zero is the empty vector.
    [[nodiscard]] std::vector<unsigned char> ToByteVector() const;

    // Digits in the given base, lower case, '-' in front of negative values.
    // REQUIRES: 2 <= nBase <= 16.
    [[nodiscard]] std::string ToString(int nBase = 10) const;

    // The value when it fits in 64 signed bits, else the nearest limit.
    [[nodiscard]] int64_t GetInt64() const;

    [[nodiscard]] bool IsZero() const { return BN_is_zero(bn); }
    [[nodiscard]] bool IsNegative() const { return BN_is_negative(bn); }

    CBigNum& operator+=(const CBigNum& b);
    CBigNum& operator-=(const CBigNum& b);
    CBigNum& operator*=(const CBigNum& b);
    CBigNum& operator/=(const CBigNum& b);
    CBigNum& operator%=(const CBigNum& b);
    CBigNum& operator<<=(unsigned int shift);
    // Shifts the magnitude; the sign stays unless the result is zero.
    CBigNum& operator>>=(unsigned int shift);

    friend CBigNum operator+(const CBigNum& a, const CBigNum& b);
    friend CBigNum operator-(const CBigNum& a, const CBigNum& b);
    friend CBigNum operator-(const CBigNum& a);
    friend CBigNum operator*(const CBigNum& a, const CBigNum& b);
    // Quotient rounded toward zero; division by zero throws bignum_error.
    friend CBigNum operator/(const CBigNum& a, const CBigNum& b);
    // Remainder with the sign of a; a modulus of zero throws bignum_error.
    friend CBigNum operator%(const CBigNum& a, const CBigNum& b);
    friend CBigNum operator<<(const CBigNum& a, unsigned int shift);
    friend CBigNum operator>>(const CBigNum& a, unsigned int shift);

    [[nodiscard]] friend bool operator==(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.bn, b.bn) == 0; }
    [[nodiscard]] friend std::strong_ordering operator<=>(const CBigNum& a, const CBigNum& b)
    {
        return BN_cmp(a.bn, b.bn) <=> 0;
    }

    // Stored as its byte-vector form: compact size, then the bytes.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, ToByteVector());
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        std::vector<unsigned char> vch;
        ::Unserialize(s, vch);
        *this = CBigNum(vch);
    }

    // The underlying number, for OpenSSL calls not wrapped here.
    BIGNUM* get() { return bn; }
    const BIGNUM* get() const { return bn; }

private:
    BIGNUM* bn;
};

#endif
