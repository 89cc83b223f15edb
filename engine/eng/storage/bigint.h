// Arbitrary-precision integers and the public-key block transform that checks the
// signature of instrument files (x^e mod N per block, Montgomery exponentiation).
//
// A BigInt is a sign and a magnitude; copies share the magnitude until one of them
// changes it. Magnitudes are wiped before their memory is freed. One BigInt and
// the values it shares are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelm {

class BigInt {
public:
    struct Magnitude {
        uint32_t* words = nullptr; // least significant first
        uint32_t capacity = 0;
        uint32_t length = 0; // the top word in use is never 0
        uint32_t shareCount = 0; // owners besides the first

        Magnitude() = default;
        Magnitude(const Magnitude&) = delete;
        Magnitude& operator=(const Magnitude&) = delete;
        ~Magnitude();

        // Makes room for n words, keeping the value; new words are 0.
        void reserve(uint32_t n);
        // Drops zero words at the top.
        void normalise();
        void setZero() { length = 0; }
        void copyFrom(const Magnitude& other);
        uint32_t bitLength() const;
        bool bit(uint32_t i) const { return i / 32 < length && (words[i / 32] >> (i % 32) & 1u); }
        // Divides by 2^n.
        void shiftRight(uint32_t n);
        void shiftLeft(uint32_t n);
        // Keeps the low n bits.
        void truncateBits(uint32_t n);

        // -1, 0 or 1.
        static int compare(const Magnitude& a, const Magnitude& b);
        // out = the low n bits of a * b (out must not be a or b).
        static void multiplyLow(const Magnitude& a, const Magnitude& b, uint32_t n, Magnitude& out);
        static void add(const Magnitude& a, const Magnitude& b, Magnitude& out); // out may alias
        static void subtract(const Magnitude& a, const Magnitude& b, Magnitude& out); // a >= b; out may alias
        // Binary shift-and-subtract division; divisor not 0.
        static void divide(const Magnitude& dividend, const Magnitude& divisor, Magnitude& quotient,
            Magnitude& remainder);
    };

    BigInt();
    BigInt(uint32_t value); // NOLINT: small constants read naturally
    BigInt(const BigInt& other);
    BigInt& operator=(const BigInt& other);
    ~BigInt();

    static BigInt fromWords(const uint32_t* words, uint32_t n);
    void toWords(uint32_t* words, uint32_t n) const;

    static BigInt add(const BigInt& a, const BigInt& b);
    static BigInt subtract(const BigInt& a, const BigInt& b);
    static BigInt multiply(const BigInt& a, const BigInt& b);
    // Truncating division; a zero divisor is an internal error and gives 0.
    static BigInt quotient(const BigInt& a, const BigInt& b);
    static BigInt remainder(const BigInt& a, const BigInt& b);

    uint32_t bitLength() const { return magnitude_->bitLength(); }
    bool isZero() const { return magnitude_->length == 0; }
    bool isNegative() const { return sign_ != 0 && !isZero(); }
    bool isOdd() const { return magnitude_->length && (magnitude_->words[0] & 1u); }
    const Magnitude& magnitude() const { return *magnitude_; }
    // Compares signed values.
    friend bool operator==(const BigInt& a, const BigInt& b);
    friend bool operator<(const BigInt& a, const BigInt& b);

    // Takes a private copy of a shared magnitude; returns it for changing.
    Magnitude& detach();
    void setSign(bool negative) { sign_ = negative ? 1 : 0; }

private:
    void release();
    Magnitude* magnitude_;
    uint32_t sign_ = 0;
};

// a^-1 mod m by the extended Euclidean algorithm, in 0 .. m-1.
BigInt modInverse(const BigInt& a, const BigInt& m);

class MontgomeryContext {
public:
    // Prepares for an odd modulus above 1; false (internal error) for any other.
    bool setModulus(const BigInt& modulus);
    // base^exponent mod N; 0 when no valid modulus is set.
    BigInt modPow(const BigInt& base, const BigInt& exponent);
    const BigInt& modulus() const { return N_; }

private:
    BigInt product(const BigInt& a, const BigInt& b);
    BigInt power(const BigInt& base, const BigInt& exponent);

    BigInt N_;
    BigInt nPrime_; // -N^-1 mod R
    BigInt T_;
    BigInt m_;
    uint32_t k_ = 0;
    BigInt R_; // 2^k, the smallest power of two not below N
    BigInt rInv_; // R^-1 mod N
    bool valid_ = false;
};

// base^exponent mod modulus with a context made for this call.
BigInt modPow(const BigInt& base, const BigInt& exponent, const BigInt& modulus);

class RsaKey {
public:
    RsaKey() = default;
    RsaKey(const BigInt& exponent, const BigInt& modulus) : e(exponent), N(modulus) {}

    // x^e mod N.
    BigInt publicTransform(const BigInt& x);
    // Transforms every whole block of 4 * W bytes (W = the modulus length in
    // words), each read as one little-endian integer; trailing bytes are left
    // alone. False, with the output untouched, for a key that cannot be used
    // (exponent 0, even modulus).
    bool transformBlocks(const uint8_t* input, uint8_t* output, size_t byteCount);

    BigInt e;
    BigInt N;

private:
    MontgomeryContext context_;
};

} // namespace kelm
