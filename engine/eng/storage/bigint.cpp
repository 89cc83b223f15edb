/*
 * Does signed big-integer arithmetic on arrays of 32-bit words and builds modular exponentiation
 * and the RSA block transform on it. Magnitude holds the word loops; BigInt adds the sign and
 * shares magnitudes between copies, so code must call detach before it writes to one. The static
 * operations write into a fresh result, which leaves their operands unchanged. RsaKey hands its
 * modulus to a MontgomeryContext, which derives its constants once and reuses them while the
 * modulus stays the same. setModulus has to succeed before modPow gives a result.
 */
#include "eng/storage/bigint.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bas/error.h"

namespace kelm {

namespace {

void wipe(uint32_t* words, uint32_t n)
{
    // Writes through a volatile pointer must be carried out; plain stores just before a delete
    // could be dropped as having no effect.
    volatile uint32_t* p = words;
    for (uint32_t i = 0; i < n; ++i)
        p[i] = 0;
}

// Bit lengths of the byte values.
struct ByteBits {
    uint8_t bits[256];
    constexpr ByteBits() : bits()
    {
        // Counting up matters, as entry i builds on entry i / 2: bits[5] = bits[2] + 1 = 3, and
        // bits[255] comes to 8.
        for (int i = 1; i < 256; ++i)
            bits[i] = uint8_t(bits[i / 2] + 1);
    }
};
constexpr ByteBits kByteBits;

// Narrows the word to its highest non-zero byte, then uses the table. For 0x12345 the first step
// leaves 1 with n = 16, the second does nothing, and the result is 17. Zero gives 0.
uint32_t wordBitLength(uint32_t w)
{
    uint32_t n = 0;
    if (w >> 16) {
        w >>= 16;
        n += 16;
    }
    if (w >> 8) {
        w >>= 8;
        n += 8;
    }
    return n + kByteBits.bits[w];
}

} // namespace

// ---- Magnitude ---------------------------------------------------------------

BigInt::Magnitude::~Magnitude()
{
    if (words) {
        // Covers the capacity, not just the length, because words above the length can still hold
        // old digits.
        wipe(words, capacity);
        delete[] words;
    }
}

void BigInt::Magnitude::reserve(uint32_t n)
{
    if (n <= capacity) {
        // setZero and shorter results only lower the length, so the words above it may be stale
        // and must be cleared before they count as new.
        for (uint32_t i = length; i < n; ++i)
            words[i] = 0;
        return;
    }
    auto* grown = new uint32_t[n]();
    if (words) {
        std::memcpy(grown, words, length * sizeof(uint32_t));
        wipe(words, capacity);
        delete[] words;
    }
    // The length stays as it was; callers set it once they have written their words.
    words = grown;
    capacity = n;
}

// Zero is thus length 0. compare and bitLength rely on this form, so each operation that may leave
// zero words on top ends with it.
void BigInt::Magnitude::normalise()
{
    while (length && words[length - 1] == 0)
        --length;
}

void BigInt::Magnitude::copyFrom(const Magnitude& other)
{
    if (this == &other)
        return;
    reserve(other.length);
    // Copying a zero into an empty magnitude leaves words null, which must not reach memcpy.
    if (other.length)
        std::memcpy(words, other.words, other.length * sizeof(uint32_t));
    length = other.length;
}

// Two words with a top word of 1 give 32 + 1 = 33.
uint32_t BigInt::Magnitude::bitLength() const
{
    return length ? (length - 1) * 32 + wordBitLength(words[length - 1]) : 0;
}

void BigInt::Magnitude::shiftRight(uint32_t n)
{
    // A shift by 40 drops one whole word and moves the rest by 8 bits.
    const uint32_t drop = n / 32, bits = n % 32;
    if (drop >= length) {
        length = 0;
        return;
    }
    const uint32_t newLength = length - drop;
    // Runs upwards because each word is built from itself or higher ones, which are then still
    // unchanged.
    for (uint32_t i = 0; i < newLength; ++i) {
        uint32_t w = words[i + drop] >> bits;
        // Without the test on bits, a shift by whole words would shift by 32 here, which is
        // undefined for a 32-bit value.
        if (bits && i + drop + 1 < length)
            w |= words[i + drop + 1] << (32 - bits);
        words[i] = w;
    }
    for (uint32_t i = newLength; i < length; ++i)
        words[i] = 0;
    length = newLength;
    normalise();
}

void BigInt::Magnitude::shiftLeft(uint32_t n)
{
    if (!length)
        return;
    const uint32_t add = n / 32, bits = n % 32;
    // The extra word takes the bits pushed out of the top: 0x80000000 shifted by 1 becomes the
    // words 0 and 1. normalise drops it when it stays zero.
    const uint32_t newLength = length + add + 1;
    reserve(newLength);
    // Runs downwards, since the sources lie at the same or lower positions and must be read before
    // they are overwritten.
    for (uint32_t i = newLength; i-- > 0;) {
        uint32_t w = 0;
        if (i >= add && i - add < length)
            w = words[i - add] << bits;
        if (bits && i >= add + 1 && i - add - 1 < length)
            w |= words[i - add - 1] >> (32 - bits);
        words[i] = w;
    }
    length = newLength;
    normalise();
}

void BigInt::Magnitude::truncateBits(uint32_t n)
{
    const uint32_t keep = (n + 31) / 32;
    if (keep < length) {
        for (uint32_t i = keep; i < length; ++i)
            words[i] = 0;
        length = keep;
    }
    // Masks the top word when n ends inside it: n = 40 keeps two words and the low 8 bits of the
    // second. A shorter value already fits, and for a multiple of 32 the mask would wrongly be 0.
    if (n % 32 && keep == length && length)
        words[length - 1] &= (1u << (n % 32)) - 1;
    normalise();
}

int BigInt::Magnitude::compare(const Magnitude& a, const Magnitude& b)
{
    // Length alone decides here because neither top word is zero.
    if (a.length != b.length)
        return a.length > b.length ? 1 : -1;
    for (uint32_t i = a.length; i-- > 0;)
        if (a.words[i] != b.words[i])
            return a.words[i] > b.words[i] ? 1 : -1;
    return 0;
}

void BigInt::Magnitude::multiplyLow(const Magnitude& a, const Magnitude& b, uint32_t n, Magnitude& out)
{
    if (!KELM_CHECK(&out != &a && &out != &b))
        return;
    // Columns from here upwards cannot affect the low n bits, so they are not computed.
    const uint32_t outWords = std::min<uint32_t>((n + 31) / 32, a.length + b.length);
    out.reserve(outWords);
    for (uint32_t i = 0; i < outWords; ++i)
        out.words[i] = 0;
    for (uint32_t i = 0; i < a.length && i < outWords; ++i) {
        uint64_t carry = 0;
        const uint64_t ai = a.words[i];
        uint32_t j = 0;
        for (; j < b.length && i + j < outWords; ++j) {
            // Cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 - 1.
            const uint64_t t = ai * b.words[j] + out.words[i + j] + carry;
            out.words[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        for (uint32_t k = i + j; carry && k < outWords; ++k) {
            const uint64_t t = uint64_t(out.words[k]) + carry;
            out.words[k] = uint32_t(t);
            carry = t >> 32;
        }
    }
    out.length = outWords;
    out.truncateBits(n);
}

void BigInt::Magnitude::add(const Magnitude& a, const Magnitude& b, Magnitude& out)
{
    const Magnitude& longer = a.length >= b.length ? a : b;
    const Magnitude& shorter = a.length >= b.length ? b : a;
    const uint32_t la = longer.length, lb = shorter.length;
    // The sum is built apart from out, so both inputs are read in full before out changes. It is
    // wiped by hand below, as a vector does not clear the memory it frees.
    std::vector<uint32_t> sum(la + 1);
    uint64_t carry = 0;
    for (uint32_t i = 0; i < la; ++i) {
        const uint64_t t = uint64_t(longer.words[i]) + (i < lb ? shorter.words[i] : 0) + carry;
        sum[i] = uint32_t(t);
        carry = t >> 32;
    }
    sum[la] = uint32_t(carry);
    out.reserve(la + 1);
    std::memcpy(out.words, sum.data(), (la + 1) * sizeof(uint32_t));
    wipe(sum.data(), la + 1);
    out.length = la + 1;
    out.normalise();
}

void BigInt::Magnitude::subtract(const Magnitude& a, const Magnitude& b, Magnitude& out)
{
    // The result has no sign, so a smaller a is an internal error and gives 0.
    if (!KELM_CHECK(compare(a, b) >= 0)) {
        out.setZero();
        return;
    }
    const uint32_t la = a.length, lb = b.length;
    out.reserve(la);
    int64_t borrow = 0;
    for (uint32_t i = 0; i < la; ++i) {
        int64_t t = int64_t(a.words[i]) - (i < lb ? int64_t(b.words[i]) : 0) - borrow;
        borrow = t < 0;
        // A negative digit borrows from the next word: 0 - 1 becomes 0xffffffff with borrow 1.
        if (t < 0)
            t += int64_t(1) << 32;
        out.words[i] = uint32_t(t);
    }
    out.length = la;
    out.normalise();
}

void BigInt::Magnitude::divide(const Magnitude& dividend, const Magnitude& divisor, Magnitude& quotient,
    Magnitude& remainder)
{
    if (!KELM_CHECK(divisor.length != 0)) {
        quotient.setZero();
        remainder.setZero();
        return;
    }
    // Working on copies lets either result be the dividend or the divisor; the results are written
    // last.
    Magnitude rest, copy, marker, q;
    rest.copyFrom(dividend);
    copy.copyFrom(divisor);
    marker.reserve(1);
    marker.words[0] = 1;
    marker.length = 1;
    // Double the divisor and the marker together up to the remainder's size: one
    // shift by the bit-length difference does the same as the repeated doubling.
    const uint32_t rb = rest.bitLength(), db = copy.bitLength();
    if (rb > db) {
        copy.shiftLeft(rb - db);
        marker.shiftLeft(rb - db);
    }
    if (compare(copy, rest) < 0) {
        copy.shiftLeft(1);
        marker.shiftLeft(1);
    }
    // Throughout, copy = divisor * marker and dividend = q * divisor + rest. For 29 / 3, copy
    // starts at 48 with marker 16; 24 is subtracted (q = 8, rest 5), then 3 (q = 9, rest 2).
    // Halving loses no bits, as it stops at the divisor at the latest.
    while (compare(rest, divisor) >= 0) {
        while (compare(copy, rest) > 0) {
            copy.shiftRight(1);
            marker.shiftRight(1);
        }
        subtract(rest, copy, rest);
        add(q, marker, q);
    }
    quotient.copyFrom(q);
    remainder.copyFrom(rest);
}

// ---- BigInt ------------------------------------------------------------------

BigInt::BigInt() : magnitude_(new Magnitude) {}

BigInt::BigInt(uint32_t value) : magnitude_(new Magnitude)
{
    if (value) {
        magnitude_->reserve(1);
        magnitude_->words[0] = value;
        magnitude_->length = 1;
    }
}

BigInt::BigInt(const BigInt& other) : magnitude_(other.magnitude_), sign_(other.sign_)
{
    // The count is not atomic, hence the one-thread rule for values that share digits.
    ++magnitude_->shareCount;
}

BigInt& BigInt::operator=(const BigInt& other)
{
    // This also covers self-assignment. The sign is copied in either case, since values sharing
    // digits can differ in sign.
    if (magnitude_ != other.magnitude_) {
        release();
        magnitude_ = other.magnitude_;
        ++magnitude_->shareCount;
    }
    sign_ = other.sign_;
    return *this;
}

BigInt::~BigInt()
{
    release();
}

// A count of 0 means this is the last owner. The pointer is left null, so the caller must set a
// new one at once or be ending the object's life.
void BigInt::release()
{
    if (magnitude_->shareCount)
        --magnitude_->shareCount;
    else
        delete magnitude_;
    magnitude_ = nullptr;
}

// Other owners keep the old digits. Call it before writing; a magnitude changed without it would
// change every value that shares it.
BigInt::Magnitude& BigInt::detach()
{
    if (magnitude_->shareCount) {
        auto* own = new Magnitude;
        own->copyFrom(*magnitude_);
        --magnitude_->shareCount;
        magnitude_ = own;
    }
    return *magnitude_;
}

BigInt BigInt::fromWords(const uint32_t* words, uint32_t n)
{
    BigInt result;
    Magnitude& m = result.detach();
    m.reserve(n);
    if (n)
        std::memcpy(m.words, words, n * sizeof(uint32_t));
    m.length = n;
    m.normalise();
    return result;
}

// Pads with zero words at the top; the sign and any words beyond n are left out.
void BigInt::toWords(uint32_t* words, uint32_t n) const
{
    for (uint32_t i = 0; i < n; ++i)
        words[i] = i < magnitude_->length ? magnitude_->words[i] : 0;
}

bool operator==(const BigInt& a, const BigInt& b)
{
    return a.isNegative() == b.isNegative() && BigInt::Magnitude::compare(a.magnitude(), b.magnitude()) == 0;
}

// Between two negative values the larger magnitude is the smaller number.
bool operator<(const BigInt& a, const BigInt& b)
{
    if (a.isNegative() != b.isNegative())
        return a.isNegative();
    const int c = BigInt::Magnitude::compare(a.magnitude(), b.magnitude());
    return a.isNegative() ? c > 0 : c < 0;
}

namespace {

// a + (negateB ? -b : b).
BigInt signedSum(const BigInt& a, const BigInt& b, bool negateB)
{
    const bool na = a.isNegative();
    // The sign b has in the sum; a zero b counts as not negative even when negated.
    const bool nb = b.isNegative() != negateB && !b.isZero();
    BigInt result;
    BigInt::Magnitude& out = result.detach();
    if (na == nb) {
        BigInt::Magnitude::add(a.magnitude(), b.magnitude(), out);
        result.setSign(na);
    } else if (BigInt::Magnitude::compare(a.magnitude(), b.magnitude()) >= 0) {
        BigInt::Magnitude::subtract(a.magnitude(), b.magnitude(), out);
        result.setSign(na);
    } else {
        // Equal signs add; otherwise the smaller magnitude is taken from the larger, whose sign
        // wins. 3 - 5 arrives here and gives 2 with a negative sign, so -2.
        BigInt::Magnitude::subtract(b.magnitude(), a.magnitude(), out);
        result.setSign(nb);
    }
    return result;
}

} // namespace

BigInt BigInt::add(const BigInt& a, const BigInt& b)
{
    return signedSum(a, b, false);
}

BigInt BigInt::subtract(const BigInt& a, const BigInt& b)
{
    return signedSum(a, b, true);
}

BigInt BigInt::multiply(const BigInt& a, const BigInt& b)
{
    BigInt result;
    // A product has at most as many bits as both factors together, so nothing is cut off.
    Magnitude::multiplyLow(*a.magnitude_, *b.magnitude_, a.bitLength() + b.bitLength(), result.detach());
    result.setSign(a.isNegative() != b.isNegative());
    return result;
}

BigInt BigInt::quotient(const BigInt& a, const BigInt& b)
{
    BigInt q, r;
    Magnitude::divide(*a.magnitude_, *b.magnitude_, q.detach(), r.detach());
    q.setSign(a.isNegative() != b.isNegative());
    return q;
}

BigInt BigInt::remainder(const BigInt& a, const BigInt& b)
{
    BigInt q, r;
    Magnitude::divide(*a.magnitude_, *b.magnitude_, q.detach(), r.detach());
    // The remainder follows the dividend: -7 by 2 gives quotient -3 and remainder -1. Callers that
    // need 0 to m - 1 add the modulus themselves.
    r.setSign(a.isNegative());
    return r;
}

BigInt modInverse(const BigInt& a, const BigInt& m)
{
    BigInt r0 = m, r1 = BigInt::remainder(a, m);
    if (r1.isNegative())
        r1 = BigInt::add(r1, m);
    BigInt t0 = 0u, t1 = 1u;
    // Each r stays equal to its t times a, modulo m. For a = 3 and m = 7 the r values run 7, 3, 1,
    // 0 and t0 ends at -2, which becomes 5; 3 * 5 = 15 = 2 * 7 + 1. The result is an inverse only
    // when a and m have no common factor.
    while (!r1.isZero()) {
        const BigInt q = BigInt::quotient(r0, r1);
        const BigInt r2 = BigInt::subtract(r0, BigInt::multiply(q, r1));
        const BigInt t2 = BigInt::subtract(t0, BigInt::multiply(q, t1));
        r0 = r1;
        r1 = r2;
        t0 = t1;
        t1 = t2;
    }
    if (t0.isNegative())
        t0 = BigInt::add(t0, m);
    return t0;
}

// ---- Montgomery ----------------------------------------------------------------

bool MontgomeryContext::setModulus(const BigInt& modulus)
{
    // Keeps the constants for a repeated modulus, as deriving them takes many long divisions.
    if (valid_ && modulus == N_)
        return true;
    valid_ = false;
    if (!KELM_CHECK(modulus.isOdd() && !modulus.isNegative() && BigInt(1u) < modulus))
        return false;
    N_ = modulus;
    BigInt R = 1u;
    uint32_t k = 0;
    // For N = 13 this stops at R = 16, k = 4. An odd N above 1 is no power of two, so N < R < 2N.
    while (R < N_) {
        R = BigInt::add(R, R);
        ++k;
    }
    R_ = R;
    k_ = k;
    // R - N is R mod N, here 3, with inverse 9. Both inverses exist because an odd N shares no
    // factor with a power of two.
    rInv_ = modInverse(BigInt::subtract(R_, N_), N_);
    nPrime_ = BigInt::subtract(R_, modInverse(N_, R_));
    valid_ = true;
    return true;
}

// Gives a * b / R mod N without a division by N; a and b must be below N. With N = 13, R = 16 and
// nPrime_ = 11, the factors 5 and 7 give T = 35, m = 385 mod 16 = 1 and (13 + 35) / 16 = 3.
BigInt MontgomeryContext::product(const BigInt& a, const BigInt& b)
{
    using M = BigInt::Magnitude;
    M::multiplyLow(a.magnitude(), b.magnitude(), 2 * k_, T_.detach());
    M::multiplyLow(T_.magnitude(), nPrime_.magnitude(), k_, m_.detach());
    BigInt u;
    M& um = u.detach();
    M::multiplyLow(m_.magnitude(), N_.magnitude(), 2 * k_, um);
    M::add(um, T_.magnitude(), um);
    // The low k bits are zero by the choice of m, so the shift is exact. The value is then below
    // 2N and one subtraction is enough.
    um.shiftRight(k_);
    if (M::compare(um, N_.magnitude()) >= 0)
        M::subtract(um, N_.magnitude(), um);
    return u;
}

BigInt MontgomeryContext::power(const BigInt& base, const BigInt& exponent)
{
    // R mod N stands for 1 in Montgomery form, which is also the result for exponent 0.
    BigInt result = BigInt::subtract(R_, N_);
    BigInt b = base;
    const uint32_t top = exponent.bitLength();
    // Goes from the lowest bit up while b is squared: exponent 5 multiplies in b and b^4. The
    // squaring after the top bit would go unused and is skipped.
    for (uint32_t i = 0; i < top; ++i) {
        if (exponent.magnitude().bit(i))
            result = product(result, b);
        if (i + 1 < top)
            b = product(b, b);
    }
    return result;
}

BigInt MontgomeryContext::modPow(const BigInt& base, const BigInt& exponent)
{
    if (!KELM_CHECK(valid_))
        return BigInt();
    // Brings the base into Montgomery form, below N as product requires; rInv_ takes the result
    // back. For 2^5 mod 13, b is 32 mod 13 = 6, power gives 5, and 5 * 9 mod 13 = 6.
    BigInt b = BigInt::remainder(BigInt::multiply(base, R_), N_);
    if (b.isNegative())
        b = BigInt::add(b, N_);
    const BigInt r = power(b, exponent);
    return BigInt::remainder(BigInt::multiply(r, rInv_), N_);
}

BigInt modPow(const BigInt& base, const BigInt& exponent, const BigInt& modulus)
{
    MontgomeryContext context;
    if (!context.setModulus(modulus))
        return BigInt();
    return context.modPow(base, exponent);
}

// ---- RSA public transform ---------------------------------------------------------

BigInt RsaKey::publicTransform(const BigInt& x)
{
    // Repeated on each call because N is a public member and may have changed; an unchanged N
    // returns at once.
    if (!context_.setModulus(N))
        return BigInt();
    return context_.modPow(x, e);
}

bool RsaKey::transformBlocks(const uint8_t* input, uint8_t* output, size_t byteCount)
{
    if (!KELM_CHECK(!e.isZero()) || !context_.setModulus(N))
        return false;
    const uint32_t W = (N.bitLength() + 31) / 32;
    const size_t blockBytes = size_t(4) * W;
    std::vector<uint32_t> words(W);
    // With a 1024-bit modulus a block is 128 bytes, so 300 bytes give two blocks and leave 44
    // alone.
    for (size_t at = 0; at + blockBytes <= byteCount; at += blockBytes) {
        // Each block is copied out before its result is written, so input and output may be the
        // same buffer.
        std::memcpy(words.data(), input + at, blockBytes);
        const BigInt y = context_.modPow(BigInt::fromWords(words.data(), W), e);
        // The result is below N and therefore fits W words; shorter ones are padded to a full
        // block.
        y.toWords(words.data(), W);
        std::memcpy(output + at, words.data(), blockBytes);
    }
    wipe(words.data(), W);
    return true;
}

} // namespace kelm
