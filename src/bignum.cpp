/*
 * Wraps OpenSSL's BIGNUM as a signed integer of arbitrary size with value semantics, and converts
 * it to and from 64-bit integers, byte vectors, uint256, the compact 32-bit form and text. Each
 * CBigNum owns one BIGNUM. Failed OpenSSL calls become bignum_error, mostly through Require, and a
 * failed first allocation becomes std::bad_alloc. Conversions work on the magnitude and apply the
 * sign last through SetSign, which keeps zero from turning negative. The division and remainder
 * assignments are built on the binary operators, while the other compound ones work in place.
 */
#include "bignum.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>
#include <new>

namespace {

void Require(bool ok, const char* message)
{
    if (!ok)
        throw bignum_error(message);
}

// Little-endian bytes of the magnitude, shortest form (empty for zero).
std::vector<unsigned char> MagnitudeBytes(const BIGNUM* bn)
{
    std::vector<unsigned char> vch(static_cast<size_t>(BN_num_bytes(bn)));
    // Zero has no bytes, and data() of an empty vector may be null, so the call is skipped.
    if (!vch.empty())
        Require(BN_bn2lebinpad(bn, vch.data(), static_cast<int>(vch.size())) >= 0,
                "CBigNum : BN_bn2lebinpad failed");
    return vch;
}

// A request to make zero negative is ignored, so zero has a single form. The value must therefore
// be set before its sign.
void SetSign(BIGNUM* bn, bool fNegative)
{
    BN_set_negative(bn, fNegative && !BN_is_zero(bn));
}

} // namespace

CAutoBN_CTX::CAutoBN_CTX() : pctx(BN_CTX_new())
{
    Require(pctx != nullptr, "CAutoBN_CTX : BN_CTX_new() returned NULL");
}

CAutoBN_CTX::~CAutoBN_CTX()
{
    BN_CTX_free(pctx);
}

CBigNum::CBigNum() : bn(BN_new())
{
    if (bn == nullptr)
        throw std::bad_alloc();
}

CBigNum::CBigNum(const CBigNum& b) : CBigNum()
{
    if (BN_copy(bn, b.bn) == nullptr) {
        BN_clear_free(bn);
        throw bignum_error("CBigNum::CBigNum(const CBigNum&) : BN_copy failed");
    }
}

CBigNum& CBigNum::operator=(const CBigNum& b)
{
    // Assigning an object to itself is harmless: BN_copy returns at once when source and target
    // are the same.
    Require(BN_copy(bn, b.bn) != nullptr, "CBigNum::operator= : BN_copy failed");
    return *this;
}

CBigNum::~CBigNum()
{
    // Wipes the digits before freeing them, as the OPENSSL_cleanse calls do for temporary byte
    // copies.
    BN_clear_free(bn);
}

// Reads the bytes as an unsigned little-endian number. As the default constructor has already
// completed, a throw here still runs the destructor, which frees bn.
CBigNum::CBigNum(const uint256& n) : CBigNum()
{
    Require(BN_lebin2bn(n.begin(), static_cast<int>(n.size()), bn) != nullptr, "CBigNum : BN_lebin2bn failed");
}

// Little-endian magnitude with the sign in the top bit of the last byte; the reverse of
// ToByteVector. {0x80, 0x80} becomes magnitude {0x80, 0x00} with the sign set, which is -128. An
// empty vector gives zero, and so does {0x80}, since SetSign drops the sign.
CBigNum::CBigNum(const std::vector<unsigned char>& vch) : CBigNum()
{
    if (vch.empty())
        return;
    std::vector<unsigned char> magnitude(vch);
    const bool fNegative = (magnitude.back() & 0x80) != 0;
    magnitude.back() &= 0x7f;
    // The result is kept so that the copy is wiped before Require can throw.
    const bool ok = BN_lebin2bn(magnitude.data(), static_cast<int>(magnitude.size()), bn) != nullptr;
    OPENSSL_cleanse(magnitude.data(), magnitude.size());
    Require(ok, "CBigNum : BN_lebin2bn failed");
    SetSign(bn, fNegative);
}

void CBigNum::AssignUnsigned(uint64_t n)
{
    Require(BN_set_word(bn, n) == 1, "CBigNum conversion from unsigned long : BN_set_word failed");
}

void CBigNum::AssignSigned(int64_t n)
{
    // Magnitude computed in unsigned arithmetic so that INT64_MIN converts too.
    const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    Require(BN_set_word(bn, magnitude) == 1, "CBigNum conversion from long : BN_set_word failed");
    // BN_set_word leaves the number nonnegative, so the sign has to come after it.
    SetSign(bn, n < 0);
}

// The top byte is a length in bytes, bit 23 the sign, and the low 23 bits a mantissa scaled by
// 256^(length - 3). 0x04123456 gives 0x123456 << 8 = 0x12345600.
CBigNum& CBigNum::SetFromCompact(uint32_t c)
{
    const unsigned int nSize = c >> 24;
    const bool fNegative = (c & 0x00800000) != 0;
    uint32_t nWord = c & 0x007fffff;
    if (nSize <= 3) {
        // Short lengths drop the low mantissa bytes: 0x02008000 gives 0x8000 >> 8 = 0x80. Length 0
        // shifts by 24, which leaves nothing of a 23-bit mantissa.
        nWord >>= 8 * (3 - nSize);
        Require(BN_set_word(bn, nWord) == 1, "CBigNum::SetFromCompact : BN_set_word failed");
    } else {
        Require(BN_set_word(bn, nWord) == 1, "CBigNum::SetFromCompact : BN_set_word failed");
        Require(BN_lshift(bn, bn, static_cast<int>(8 * (nSize - 3))) == 1,
                "CBigNum::SetFromCompact : BN_lshift failed");
    }
    SetSign(bn, fNegative);
    return *this;
}

// Keeps the three highest bytes of the magnitude, so larger numbers lose their low bytes:
// 0x1234567800 has five bytes and becomes 0x05123456, without the 0x78. Zero gives 0.
uint32_t CBigNum::ToCompact() const
{
    unsigned int nSize = static_cast<unsigned int>(BN_num_bytes(bn));
    uint64_t nWord;
    if (nSize <= 3) {
        nWord = BN_get_word(bn) << 8 * (3 - nSize);
    } else {
        CBigNum shifted;
        Require(BN_rshift(shifted.bn, bn, static_cast<int>(8 * (nSize - 3))) == 1,
                "CBigNum::ToCompact : BN_rshift failed");
        nWord = BN_get_word(shifted.bn);
    }
    // The mantissa must not carry the sign bit: move it one byte down.
    if (nWord & 0x00800000) {
        // Example: 0x80 has length 1 and mantissa 0x800000, which would read back as negative.
        // Shifted, it is 0x8000 with length 2, so the result is 0x02008000.
        nWord >>= 8;
        nSize++;
    }
    uint32_t nCompact = static_cast<uint32_t>(nWord) | (nSize << 24);
    if (BN_is_negative(bn))
        nCompact |= 0x00800000;
    return nCompact;
}

// Takes the magnitude only, so -1 and 1 give the same result, and cuts it to its lowest n.size()
// bytes.
uint256 CBigNum::ToUint256() const
{
    std::vector<unsigned char> magnitude = MagnitudeBytes(bn);
    uint256 n;
    std::copy_n(magnitude.begin(), std::min<size_t>(magnitude.size(), n.size()), n.begin());
    OPENSSL_cleanse(magnitude.data(), magnitude.size());
    return n;
}

std::vector<unsigned char> CBigNum::ToByteVector() const
{
    std::vector<unsigned char> vch = MagnitudeBytes(bn);
    if (vch.empty())
        return vch;
    const bool fNegative = BN_is_negative(bn);
    // The sign needs the top bit of the last byte. If the magnitude already uses that bit, a byte
    // is added: 255 becomes ff 00 and -255 becomes ff 80. Otherwise the bit is set in place, so -1
    // becomes 81.
    if (vch.back() & 0x80)
        vch.push_back(fNegative ? 0x80 : 0x00);
    else if (fNegative)
        vch.back() |= 0x80;
    return vch;
}

// Divides a nonnegative copy by the base until nothing is left, collecting remainders as digits
// from the lowest up, then reverses the text. For -10 in base 2 it collects 0101, appends the
// minus and returns -1010.
std::string CBigNum::ToString(int nBase) const
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    if (nBase < 2 || nBase > 16)
        throw bignum_error("CBigNum::ToString() : base out of range");
    CBigNum n = *this;
    BN_set_negative(n.bn, 0);
    if (n.IsZero())
        return "0";
    CAutoBN_CTX pctx;
    const CBigNum base(nBase);
    CBigNum quotient, rem;
    std::string str;
    while (!n.IsZero()) {
        Require(BN_div(quotient.bn, rem.bn, n.bn, base.bn, pctx) == 1, "CBigNum::ToString() : BN_div failed");
        // Swapping the pointers makes the quotient the next dividend without a copy, and each
        // object still owns exactly one BIGNUM.
        std::swap(n.bn, quotient.bn);
        str += DIGITS[BN_get_word(rem.bn)];
    }
    if (BN_is_negative(bn))
        str += '-';
    std::reverse(str.begin(), str.end());
    return str;
}

int64_t CBigNum::GetInt64() const
{
    const bool fNegative = BN_is_negative(bn);
    if (BN_num_bits(bn) > 63) // saturate; this also gives -2^63 exactly
        return fNegative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    // At most 63 bits remain here, so neither the cast nor the negation can overflow.
    const int64_t magnitude = static_cast<int64_t>(BN_get_word(bn));
    return fNegative ? -magnitude : magnitude;
}

// OpenSSL allows the result to be the same object as an operand in this call, so even x += x works
// in place.
CBigNum& CBigNum::operator+=(const CBigNum& b)
{
    Require(BN_add(bn, bn, b.bn) == 1, "CBigNum::operator+= : BN_add failed");
    return *this;
}

CBigNum& CBigNum::operator-=(const CBigNum& b)
{
    Require(BN_sub(bn, bn, b.bn) == 1, "CBigNum::operator-= : BN_sub failed");
    return *this;
}

CBigNum& CBigNum::operator*=(const CBigNum& b)
{
    CAutoBN_CTX pctx;
    Require(BN_mul(bn, bn, b.bn, pctx) == 1, "CBigNum::operator*= : BN_mul failed");
    return *this;
}

// The quotient is built in a separate object, so *this keeps its value if the division throws.
CBigNum& CBigNum::operator/=(const CBigNum& b)
{
    return *this = *this / b;
}

CBigNum& CBigNum::operator%=(const CBigNum& b)
{
    return *this = *this % b;
}

CBigNum& CBigNum::operator<<=(unsigned int shift)
{
    Require(BN_lshift(bn, bn, static_cast<int>(shift)) == 1, "CBigNum:operator<<= : BN_lshift failed");
    return *this;
}

// Shifts the magnitude and keeps the sign, so it rounds toward zero: -5 >> 1 is -2, where an
// arithmetic shift of a built-in integer gives -3.
CBigNum& CBigNum::operator>>=(unsigned int shift)
{
    Require(BN_rshift(bn, bn, static_cast<int>(shift)) == 1, "CBigNum:operator>>= : BN_rshift failed");
    return *this;
}

CBigNum operator+(const CBigNum& a, const CBigNum& b)
{
    CBigNum r;
    Require(BN_add(r.bn, a.bn, b.bn) == 1, "CBigNum::operator+ : BN_add failed");
    return r;
}

CBigNum operator-(const CBigNum& a, const CBigNum& b)
{
    CBigNum r;
    Require(BN_sub(r.bn, a.bn, b.bn) == 1, "CBigNum::operator- : BN_sub failed");
    return r;
}

CBigNum operator-(const CBigNum& a)
{
    CBigNum r(a);
    // Going through SetSign keeps the negation of zero at plain zero.
    SetSign(r.bn, !BN_is_negative(r.bn));
    return r;
}

CBigNum operator*(const CBigNum& a, const CBigNum& b)
{
    CAutoBN_CTX pctx;
    CBigNum r;
    Require(BN_mul(r.bn, a.bn, b.bn, pctx) == 1, "CBigNum::operator* : BN_mul failed");
    return r;
}

// The quotient is cut toward zero: -7 / 2 is -3. BN_div fails for a zero divisor, which throws
// bignum_error.
CBigNum operator/(const CBigNum& a, const CBigNum& b)
{
    CAutoBN_CTX pctx;
    CBigNum r;
    Require(BN_div(r.bn, nullptr, a.bn, b.bn, pctx) == 1, "CBigNum::operator/ : BN_div failed");
    return r;
}

// The remainder takes the sign of the dividend: -7 % 2 is -1, matching the quotient -3 above. A
// caller that wants a result from 0 to b - 1 must add b when it is negative.
CBigNum operator%(const CBigNum& a, const CBigNum& b)
{
    CAutoBN_CTX pctx;
    CBigNum r;
    Require(BN_div(nullptr, r.bn, a.bn, b.bn, pctx) == 1, "CBigNum::operator% : BN_div failed");
    return r;
}

CBigNum operator<<(const CBigNum& a, unsigned int shift)
{
    CBigNum r;
    Require(BN_lshift(r.bn, a.bn, static_cast<int>(shift)) == 1, "CBigNum:operator<< : BN_lshift failed");
    return r;
}

CBigNum operator>>(const CBigNum& a, unsigned int shift)
{
    CBigNum r;
    Require(BN_rshift(r.bn, a.bn, static_cast<int>(shift)) == 1, "CBigNum:operator>> : BN_rshift failed");
    return r;
}
