// The number types of the Voronoi builder's exact predicates: the same values
// as the library's own types, computed faster.
//
// The outlines of smooth models are long runs of nearly collinear short
// segments, where the builder's floating-point tests cannot decide and it
// recomputes circle events with big integers and floats of extended exponent.
// The library's big integer works on 32-bit chunks with general loops, and
// its extended float calls frexp and ldexp on every operation. These types
// hold 64-bit limbs and split doubles by their bits. Every result is exact or
// rounded at the same steps as before, so the diagram keeps every bit.
#pragma once

#include <boost/polygon/voronoi_builder.hpp>
#include <boost/polygon/voronoi_diagram.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace plyra::voronoi_exact
{

// The predicates call these operations millions of times on numbers of one
// or two limbs; inlined, they cost a few instructions instead of a call.
#define PLYRA_VORONOI_INLINE __attribute__((always_inline)) inline

//! std::frexp, without the call for normal numbers.
inline double splitExponent(double value, int& exponent)
{
    // A double holds the sign in bit 63, a biased exponent in bits 52 to 62 and the fraction
    // below. memcpy is the defined way to read these bits; a pointer cast would break the aliasing
    // rules.
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    // These values have no ordinary exponent field to rewrite, so std::frexp handles them. For
    // zero it returns zero with exponent 0.
    if (biased == 0 || biased == 0x7ff) // zero, subnormal, infinite or not a number
    {
        return std::frexp(value, &exponent);
    }
    // A field of 1022 stands for 2^-1, which puts the fraction into [0.5, 1) as frexp does; sign
    // and fraction bits stay. For 8.0 the field is 1026, so the exponent is 4 and the fraction
    // 0.5, and 0.5 × 2^4 = 8.
    exponent = biased - 1022;
    bits = (bits & ~(std::uint64_t{ 0x7ff } << 52)) | (std::uint64_t{ 1022 } << 52);
    double fraction;
    std::memcpy(&fraction, &bits, sizeof(fraction));
    return fraction;
}

//! std::ldexp, without the call where the result stays a normal number.
inline double scaleByPowerOfTwo(double value, int exponent)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    // The limits on the exponent keep the addition below from overflowing an int. They lose no
    // fast case: a shift of more than 2046 moves any normal number out of the normal range.
    if (biased == 0 || biased == 0x7ff || exponent > 0x7fe || exponent < -0x7fe)
    {
        return std::ldexp(value, exponent);
    }
    const int scaled = biased + exponent;
    // std::ldexp then returns infinity or rounds into the subnormal range, which a change of the
    // exponent field alone cannot do.
    if (scaled < 1 || scaled > 0x7fe) // would overflow or become subnormal
    {
        return std::ldexp(value, exponent);
    }
    // Only the exponent field changes, so the result is exact. For 0.75 and an exponent of 3 the
    // field goes from 1022 to 1025, which gives 6.0.
    bits = (bits & ~(std::uint64_t{ 0x7ff } << 52)) | (static_cast<std::uint64_t>(scaled) << 52);
    double result;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}

/*!
 * A double with an int exponent beside it, so that products of big numbers
 * neither overflow nor underflow; the operations of the library's extended
 * float, step for step.
 */
class ExtendedFloat
{
public:
    // Fractions lie in [0.5, 1), so an operand whose exponent is 55 or more lower is too small to
    // change the rounded sum, and the larger operand is the result. It also limits the shift in
    // the additions to 54.
    static constexpr int max_significant_exponent_difference = 54;

    explicit ExtendedFloat(double value)
    {
        value_ = splitExponent(value, exponent_);
    }

    ExtendedFloat(double value, int exponent)
    {
        // The value may have any magnitude, so it is split first and the given exponent added
        // after. The operators depend on this: they pass in unnormalised results and get a
        // fraction in [0.5, 1) back.
        value_ = splitExponent(value, exponent_);
        exponent_ += exponent;
    }

    bool is_pos() const
    {
        return value_ > 0;
    }
    bool is_neg() const
    {
        return value_ < 0;
    }
    bool is_zero() const
    {
        return value_ == 0;
    }

    ExtendedFloat operator-() const
    {
        return ExtendedFloat(-value_, exponent_);
    }

    ExtendedFloat operator+(const ExtendedFloat& that) const
    {
        // Here this operand is zero or too small to matter, so the other one is the sum.
        if (value_ == 0.0 || that.exponent_ > exponent_ + max_significant_exponent_difference)
        {
            return that;
        }
        if (that.value_ == 0.0 || exponent_ > that.exponent_ + max_significant_exponent_difference)
        {
            return *this;
        }
        // The operand with the larger exponent is scaled up to the smaller exponent, which is
        // exact, so only the addition rounds. For 6 + 1, that is 0.75 × 2^3 and 0.5 × 2^1: 0.75
        // becomes 3, the sum 3.5 with exponent 1 is 7, stored as 0.875 × 2^3.
        if (exponent_ >= that.exponent_)
        {
            const double value = scaleByPowerOfTwo(value_, exponent_ - that.exponent_) + that.value_;
            return ExtendedFloat(value, that.exponent_);
        }
        const double value = scaleByPowerOfTwo(that.value_, that.exponent_ - exponent_) + value_;
        return ExtendedFloat(value, exponent_);
    }

    ExtendedFloat operator-(const ExtendedFloat& that) const
    {
        if (value_ == 0.0 || that.exponent_ > exponent_ + max_significant_exponent_difference)
        {
            // The same shortcut as in the addition, but the operand that remains is the subtracted
            // one, so its sign flips.
            return ExtendedFloat(-that.value_, that.exponent_);
        }
        if (that.value_ == 0.0 || exponent_ > that.exponent_ + max_significant_exponent_difference)
        {
            return *this;
        }
        if (exponent_ >= that.exponent_)
        {
            const double value = scaleByPowerOfTwo(value_, exponent_ - that.exponent_) - that.value_;
            return ExtendedFloat(value, that.exponent_);
        }
        // Here the subtracted operand has the larger exponent. It is negated before scaling, and
        // this value is then added to it.
        const double value = scaleByPowerOfTwo(-that.value_, that.exponent_ - exponent_) + value_;
        return ExtendedFloat(value, exponent_);
    }

    ExtendedFloat operator*(const ExtendedFloat& that) const
    {
        // The product of two fractions has a magnitude of at least 0.25 and below 1, so the double
        // itself can neither overflow nor underflow; the range is carried by the sum of the
        // exponents.
        return ExtendedFloat(value_ * that.value_, exponent_ + that.exponent_);
    }

    ExtendedFloat operator/(const ExtendedFloat& that) const
    {
        return ExtendedFloat(value_ / that.value_, exponent_ - that.exponent_);
    }

    ExtendedFloat& operator+=(const ExtendedFloat& that)
    {
        return *this = *this + that;
    }
    ExtendedFloat& operator-=(const ExtendedFloat& that)
    {
        return *this = *this - that;
    }
    ExtendedFloat& operator*=(const ExtendedFloat& that)
    {
        return *this = *this * that;
    }
    ExtendedFloat& operator/=(const ExtendedFloat& that)
    {
        return *this = *this / that;
    }

    ExtendedFloat sqrt() const
    {
        double value = value_;
        int exponent = exponent_;
        // Halving the exponent is exact only when it is even, so an odd one gives a factor of 2 to
        // the value. For 4, stored as 0.5 × 2^3, this gives 1.0 × 2^2, and the root is 1.0 × 2^1.
        // The bit test and the shift also work for negative exponents: -3 becomes -4 and then -2.
        if (exponent & 1)
        {
            value *= 2.0;
            --exponent;
        }
        return ExtendedFloat(std::sqrt(value), exponent >> 1);
    }

    double d() const
    {
        // The way back to a plain double, where the range ends again: too large a value becomes
        // infinity, too small a one subnormal or zero.
        return scaleByPowerOfTwo(value_, exponent_);
    }

private:
    // For a finite value other than zero the magnitude lies in [0.5, 1), which both constructors
    // ensure. The additions rely on it when they compare exponents to find out which operand
    // counts.
    double value_;
    int exponent_;
};

// Free functions beside the members, so that templates can call them unqualified; the argument's
// type leads the lookup to this namespace.
inline ExtendedFloat get_sqrt(const ExtendedFloat& that)
{
    return that.sqrt();
}
inline bool is_pos(const ExtendedFloat& that)
{
    return that.is_pos();
}
inline bool is_neg(const ExtendedFloat& that)
{
    return that.is_neg();
}
inline bool is_zero(const ExtendedFloat& that)
{
    return that.is_zero();
}

/*!
 * A signed integer of up to 2048 bits (as many as the library's big integer
 * holds) in 64-bit limbs, least significant first, with the sign in the
 * count of limbs.
 */
class BigInt
{
public:
    static constexpr int max_limbs = 32;

    // The limbs stay uninitialised, which saves clearing 256 bytes for each temporary. Only the
    // first size() limbs may be read.
    BigInt()
        : count_(0)
    {
    }
    BigInt(std::int32_t value)
    {
        set(value);
    }
    BigInt(std::int64_t value)
    {
        set(value);
    }
    PLYRA_VORONOI_INLINE BigInt(const BigInt& that)
        : count_(that.count_)
    {
        // Copies the limbs in use and not the whole array, usually 8 or 16 bytes instead of 256.
        // This is why the copy is written by hand.
        std::memcpy(limbs_, that.limbs_, that.size() * sizeof(std::uint64_t));
    }
    PLYRA_VORONOI_INLINE BigInt& operator=(const BigInt& that)
    {
        count_ = that.count_;
        std::memcpy(limbs_, that.limbs_, that.size() * sizeof(std::uint64_t));
        return *this;
    }
    BigInt& operator=(std::int32_t value)
    {
        set(value);
        return *this;
    }
    BigInt& operator=(std::int64_t value)
    {
        set(value);
        return *this;
    }

    bool is_pos() const
    {
        return count_ > 0;
    }
    bool is_neg() const
    {
        return count_ < 0;
    }
    bool is_zero() const
    {
        return count_ == 0;
    }

    PLYRA_VORONOI_INLINE BigInt operator-() const
    {
        BigInt result = *this;
        // The sign lives in the count, so this is the whole negation, and zero stays zero.
        result.count_ = -result.count_;
        return result;
    }

    PLYRA_VORONOI_INLINE BigInt operator+(const BigInt& that) const
    {
        BigInt result;
        result.sum(*this, that, false);
        return result;
    }

    PLYRA_VORONOI_INLINE BigInt operator-(const BigInt& that) const
    {
        BigInt result;
        result.sum(*this, that, true);
        return result;
    }

    PLYRA_VORONOI_INLINE BigInt operator*(const BigInt& that) const
    {
        // A separate object for the result: multiply clears its own limbs before it reads the
        // operands, so it must not write into one of them.
        BigInt result;
        const std::size_t na = size();
        const std::size_t nb = that.size();
        if (na == 0 || nb == 0)
        {
            return result;
        }
        // A number of one limb has a limb other than 0, as multiplyBy requires. With a single limb
        // on either side one pass over the other operand is enough.
        if (na == 1)
        {
            result.multiplyBy(that.limbs_, nb, limbs_[0]);
        }
        else if (nb == 1)
        {
            result.multiplyBy(limbs_, na, that.limbs_[0]);
        }
        else
        {
            result.multiply(limbs_, na, that.limbs_, nb);
        }
        // The helpers work on magnitudes and leave a positive count, so the sign is set here:
        // negative when exactly one operand is.
        if ((count_ < 0) != (that.count_ < 0))
        {
            result.count_ = -result.count_;
        }
        return result;
    }
    BigInt operator*(std::int32_t that) const
    {
        return *this * static_cast<std::int64_t>(that);
    }
    PLYRA_VORONOI_INLINE BigInt operator*(std::int64_t that) const
    {
        BigInt result;
        if (count_ == 0 || that == 0)
        {
            return result;
        }
        // The magnitude of the factor, formed in unsigned arithmetic as in set(); the sign follows
        // below.
        result.multiplyBy(limbs_, size(), that < 0 ? std::uint64_t{ 0 } - static_cast<std::uint64_t>(that) : static_cast<std::uint64_t>(that));
        if ((count_ < 0) != (that < 0))
        {
            result.count_ = -result.count_;
        }
        return result;
    }

    std::size_t size() const
    {
        return static_cast<std::size_t>(count_ < 0 ? -count_ : count_);
    }

    /*!
     * The value as a double and a power of two: the three most significant
     * 32-bit chunks, rounded as the library's big integer rounds them.
     */
    std::pair<double, int> p() const
    {
        std::pair<double, int> result(0, 0);
        const std::size_t limbs = size();
        if (limbs == 0)
        {
            return result;
        }
        // Counts 32-bit chunks without a leading zero: two per limb, one less when the upper half
        // of the top limb is empty. The value 2^32 has one limb and two chunks, the value 5 one
        // limb and one chunk.
        const std::size_t chunks = 2 * limbs - ((limbs_[limbs - 1] >> 32) == 0 ? 1 : 0);
        const auto chunk = [this](std::size_t i) { return static_cast<std::uint32_t>(limbs_[i >> 1] >> ((i & 1) * 32)); };
        if (chunks == 1)
        {
            result.first = static_cast<double>(chunk(0));
        }
        else if (chunks == 2)
        {
            result.first = static_cast<double>(chunk(1)) * static_cast<double>(0x100000000LL) + static_cast<double>(chunk(0));
        }
        else
        {
            // Folds in the chunks from the top; each addition may round, while the multiplication
            // by 2^32 is exact. Taking a whole limb at once would round at other points and could
            // change the last bit. Chunks below the third are dropped.
            for (std::size_t i = 1; i <= 3; ++i)
            {
                result.first *= static_cast<double>(0x100000000LL);
                result.first += static_cast<double>(chunk(chunks - i));
            }
            // The weight of the lowest chunk used: with 5 chunks the lower two are left out, so
            // the exponent is (5 - 3) × 32 = 64.
            result.second = static_cast<int>((chunks - 3) << 5);
        }
        if (count_ < 0)
        {
            result.first = -result.first;
        }
        return result;
    }

    double d() const
    {
        const std::pair<double, int> parts = p();
        // Numbers beyond the range of a double become infinity here. Use p() where the exponent
        // must survive.
        return scaleByPowerOfTwo(parts.first, parts.second);
    }

private:
    void set(std::int64_t value)
    {
        if (value == 0)
        {
            count_ = 0;
            return;
        }
        // Negated as an unsigned number, because the lowest 64-bit value has no positive
        // counterpart: 0 - 2^63 wraps to 2^63, the right magnitude.
        const std::uint64_t magnitude = value < 0 ? std::uint64_t{ 0 } - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        limbs_[0] = magnitude;
        count_ = value < 0 ? -1 : 1;
    }

    //! *this = a + b, or a - b when subtract.
    PLYRA_VORONOI_INLINE void sum(const BigInt& a, const BigInt& b, bool subtract)
    {
        // The count of b with the sign it has in the sum. From here on a subtraction is an
        // addition of the negated b, and b_sign can serve directly as the result's count when a is
        // zero.
        const int b_sign = subtract ? -b.count_ : b.count_;
        if (a.count_ == 0)
        {
            *this = b;
            count_ = b_sign;
            return;
        }
        if (b.count_ == 0)
        {
            *this = a;
            return;
        }
        if (a.size() == 1 && b.size() == 1)
        {
            // Both below 2^64: the sum fits a signed 128-bit integer.
            const __int128 total = (a.count_ < 0 ? -static_cast<__int128>(a.limbs_[0]) : static_cast<__int128>(a.limbs_[0]))
                                 + (b_sign < 0 ? -static_cast<__int128>(b.limbs_[0]) : static_cast<__int128>(b.limbs_[0]));
            // The magnitude of the sum is below 2^65, so the negation cannot overflow and two
            // limbs hold it. For 2^63 + 2^63 the low limb is 0 and the high limb 1, which gives a
            // count of 2.
            const unsigned __int128 magnitude = total < 0 ? static_cast<unsigned __int128>(-total) : static_cast<unsigned __int128>(total);
            limbs_[0] = static_cast<std::uint64_t>(magnitude);
            limbs_[1] = static_cast<std::uint64_t>(magnitude >> 64);
            count_ = magnitude == 0 ? 0 : (limbs_[1] != 0 ? 2 : 1);
            if (total < 0)
            {
                count_ = -count_;
            }
            return;
        }
        const bool a_negative = a.count_ < 0;
        // Equal signs add the magnitudes and keep the common sign. Otherwise the smaller magnitude
        // is taken from the larger, since subtractMagnitudes cannot go below zero.
        if (a_negative == (b_sign < 0))
        {
            addMagnitudes(a.limbs_, a.size(), b.limbs_, b.size());
            if (a_negative)
            {
                count_ = -count_;
            }
            return;
        }
        const int order = compareMagnitudes(a.limbs_, a.size(), b.limbs_, b.size());
        if (order == 0)
        {
            count_ = 0;
        }
        else if (order > 0)
        {
            subtractMagnitudes(a.limbs_, a.size(), b.limbs_, b.size());
            if (a_negative)
            {
                count_ = -count_;
            }
        }
        else
        {
            subtractMagnitudes(b.limbs_, b.size(), a.limbs_, a.size());
            // Here b outweighs a and the signs differ, so the result has the opposite sign of a.
            // For 5 - (2^64 + 1) the magnitude is 2^64 - 4, and because a is positive the count is
            // negated.
            if (! a_negative)
            {
                count_ = -count_;
            }
        }
    }

    static int compareMagnitudes(const std::uint64_t* a, std::size_t na, const std::uint64_t* b, std::size_t nb)
    {
        // The longer number is the larger one only because the top limb in use is not zero; this
        // is why the subtraction and multiplication strip leading zero limbs.
        if (na != nb)
        {
            return na < nb ? -1 : 1;
        }
        for (std::size_t i = na; i-- > 0;)
        {
            if (a[i] != b[i])
            {
                return a[i] < b[i] ? -1 : 1;
            }
        }
        return 0;
    }

    void addMagnitudes(const std::uint64_t* a, std::size_t na, const std::uint64_t* b, std::size_t nb)
    {
        // Makes a the longer operand, so that the first loop can run over both and the second over
        // what is left of a.
        if (na < nb)
        {
            std::swap(a, b);
            std::swap(na, nb);
        }
        unsigned carry = 0;
        std::size_t i = 0;
        for (; i < nb; ++i)
        {
            const unsigned __int128 total = static_cast<unsigned __int128>(a[i]) + b[i] + carry;
            limbs_[i] = static_cast<std::uint64_t>(total);
            carry = static_cast<unsigned>(total >> 64);
        }
        for (; i < na; ++i)
        {
            const unsigned __int128 total = static_cast<unsigned __int128>(a[i]) + carry;
            limbs_[i] = static_cast<std::uint64_t>(total);
            carry = static_cast<unsigned>(total >> 64);
        }
        std::size_t count = na;
        // A carry out of the top limb needs one limb more. With all 32 in use it is dropped, so
        // the result is the sum modulo 2^2048.
        if (carry != 0 && count < max_limbs)
        {
            limbs_[count++] = carry;
        }
        count_ = static_cast<int>(count);
    }

    //! The magnitude a - b, where a > b.
    void subtractMagnitudes(const std::uint64_t* a, std::size_t na, const std::uint64_t* b, std::size_t nb)
    {
        std::uint64_t borrow = 0;
        std::size_t i = 0;
        for (; i < nb; ++i)
        {
            const std::uint64_t subtrahend = b[i] + borrow;
            // For a limb of 2^64 - 1 and a borrow of 1 the subtrahend wraps to 0. The limb of a is
            // then stored unchanged and the borrow has to be passed on, which the comparison with
            // a[i] alone would miss.
            const bool wrapped = subtrahend < borrow; // b[i] + 1 overflowed
            limbs_[i] = a[i] - subtrahend;
            borrow = (wrapped || a[i] < subtrahend) ? 1 : 0;
        }
        for (; i < na; ++i)
        {
            limbs_[i] = a[i] - borrow;
            borrow = (a[i] < borrow) ? 1 : 0;
        }
        std::size_t count = na;
        // Leading limbs may cancel: 2^64 - 1 goes in with two limbs and comes out with one.
        // Without this step size() would be too large and later comparisons wrong.
        while (count > 0 && limbs_[count - 1] == 0)
        {
            --count;
        }
        count_ = static_cast<int>(count);
    }

    //! The magnitude a * factor, where factor is not 0.
    PLYRA_VORONOI_INLINE void multiplyBy(const std::uint64_t* a, std::size_t na, std::uint64_t factor)
    {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < na; ++i)
        {
            // The sum cannot overflow 128 bits: the largest product (2^64 - 1)^2 plus a carry of
            // 2^64 - 1 stays below 2^128.
            const unsigned __int128 product = static_cast<unsigned __int128>(a[i]) * factor + carry;
            limbs_[i] = static_cast<std::uint64_t>(product);
            carry = static_cast<std::uint64_t>(product >> 64);
        }
        std::size_t count = na;
        if (carry != 0 && count < max_limbs)
        {
            limbs_[count++] = carry;
        }
        count_ = static_cast<int>(count);
    }

    void multiply(const std::uint64_t* a, std::size_t na, const std::uint64_t* b, std::size_t nb)
    {
        // The product is cut off at 32 limbs; the inner loop skips positions above that.
        const std::size_t total = na + nb < max_limbs ? na + nb : max_limbs;
        for (std::size_t i = 0; i < total; ++i)
        {
            // The rows below add to these limbs, and a new object holds indeterminate ones.
            limbs_[i] = 0;
        }
        for (std::size_t i = 0; i < na; ++i)
        {
            std::uint64_t carry = 0;
            std::size_t j = 0;
            for (; j < nb && i + j < total; ++j)
            {
                // Long multiplication, one row per limb of a. Product, earlier sum and carry
                // together reach at most (2^64 - 1)^2 + 2 × (2^64 - 1) = 2^128 - 1, which just
                // fits.
                const unsigned __int128 product = static_cast<unsigned __int128>(a[i]) * b[j] + limbs_[i + j] + carry;
                limbs_[i + j] = static_cast<std::uint64_t>(product);
                carry = static_cast<std::uint64_t>(product >> 64);
            }
            if (i + j < total)
            {
                // Earlier rows ended at least one limb lower, so this limb is still zero and the
                // carry can be stored instead of added.
                limbs_[i + j] = carry;
            }
        }
        std::size_t count = total;
        // A product of na and nb limbs may need one limb less than na + nb: 2^64 × 2^64 is 2^128,
        // three limbs and not four.
        while (count > 0 && limbs_[count - 1] == 0)
        {
            --count;
        }
        count_ = static_cast<int>(count);
    }

    // Limbs from size() upwards are indeterminate and must not be read.
    std::uint64_t limbs_[max_limbs];
    // The sign of the number times its limbs in use; 0 is the number zero, so there is no negative
    // zero.
    int count_;
};

inline bool is_pos(const BigInt& that)
{
    return that.is_pos();
}
inline bool is_neg(const BigInt& that)
{
    return that.is_neg();
}
inline bool is_zero(const BigInt& that)
{
    return that.is_zero();
}

//! To double, as the library's converter does.
struct ToDouble
{
    // For the built-in number types. The overloads below win for BigInt and ExtendedFloat, which
    // have no conversion to double.
    template<typename T>
    double operator()(const T& that) const
    {
        return static_cast<double>(that);
    }
    double operator()(const BigInt& that) const
    {
        return that.d();
    }
    double operator()(const ExtendedFloat& that) const
    {
        return that.d();
    }
};

struct ToExtendedFloat
{
    ExtendedFloat operator()(const BigInt& that) const
    {
        // Goes through p() and not d(), so a number too large for a double keeps its exponent
        // instead of becoming infinity.
        const std::pair<double, int> parts = that.p();
        return ExtendedFloat(parts.first, parts.second);
    }
};

//! The builder's coordinate traits for 32-bit input with these number types.
struct CoordinateTraits
{
    using int_type = std::int32_t;
    using int_x2_type = std::int64_t;
    using uint_x2_type = std::uint64_t;
    using big_int_type = BigInt;
    using fpt_type = double;
    using efpt_type = ExtendedFloat;
    using ulp_cmp_type = boost::polygon::detail::ulp_comparison<double>;
    using to_fpt_converter_type = ToDouble;
    using to_efpt_converter_type = ToExtendedFloat;
};

using Builder = boost::polygon::voronoi_builder<std::int32_t, CoordinateTraits>;

#undef PLYRA_VORONOI_INLINE

} // namespace plyra::voronoi_exact
