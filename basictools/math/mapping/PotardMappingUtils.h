// Knob curves ("potard mappings") and the Mapping that couples a curve with a plain
// range. A curve shapes a normalised position on [0, 1]: Forward gives the shaped
// value, Inverse takes it back. Curves are created by name through GetPotardMapping
// ('linear', 'Exp(3)', 'BipolarVariableCenterInvPow(2,0.3)', ...) and cached for the
// life of the process; once created they are immutable and may be used from any
// thread, the audio thread included.
#pragma once

#include <cstdint>
#include <string>

namespace Norvak {
namespace MappingTools {

class IPotardMapping {
public:
    explicit IPotardMapping(std::string name) : name_(std::move(name)) {}
    virtual ~IPotardMapping() = default;
    IPotardMapping(const IPotardMapping&) = delete;
    IPotardMapping& operator=(const IPotardMapping&) = delete;

    virtual float Forward(float x) const = 0;
    virtual float Inverse(float y) const = 0;
    // True when Forward yields plain values itself, so a Mapping skips its range.
    virtual bool HasOwnRange() const { return false; }

    // The full text the curve was created from, arguments included.
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

// x^p ("linear" is p = 1).
class PolynomialPotardMapping : public IPotardMapping {
public:
    PolynomialPotardMapping(std::string name, float exponent);
    float Forward(float x) const override;
    float Inverse(float y) const override;
    float Exponent() const { return p_; }

private:
    float p_;
};

// 1 - (1 - x)^p
class InvPolynomialPotardMapping : public IPotardMapping {
public:
    InvPolynomialPotardMapping(std::string name, float exponent);
    float Forward(float x) const override;
    float Inverse(float y) const override;

private:
    float p_;
};

// (e^(k x) - 1) / (e^k - 1); k = 0 is the straight line the curve tends to.
class ExponentialPotardMapping : public IPotardMapping {
public:
    ExponentialPotardMapping(std::string name, float steepness);
    float Forward(float x) const override;
    float Inverse(float y) const override;

protected:
    float Shape(float t) const; // the exponential on [0, 1]
    float Unshape(float t) const; // its inverse
    float k_;
    float c_; // 1 / (e^k - 1), 0 for k = 0
};

// The exponential mirrored around the centre 0.5.
class BipolarExpPotardMapping : public ExponentialPotardMapping {
public:
    using ExponentialPotardMapping::ExponentialPotardMapping;
    float Forward(float x) const override;
    float Inverse(float y) const override;
};

// 0.5 + 0.5 s |2x - 1|^p, s the sign of 2x - 1.
class BipolarPolynomialPotardMapping : public IPotardMapping {
public:
    BipolarPolynomialPotardMapping(std::string name, float exponent);
    float Forward(float x) const override;
    float Inverse(float y) const override;

private:
    float p_;
};

// A power curve below the centre m and an inverted power curve above it.
class BipolarVariableCenterInvPowPotardMapping : public IPotardMapping {
public:
    BipolarVariableCenterInvPowPotardMapping(std::string name, float exponent, float center);
    float Forward(float x) const override;
    float Inverse(float y) const override;

private:
    float p_;
    float m_;
};

// The taper of an audio ("A") potentiometer. Inverse gives 0 here: the factory
// makes the curve with an inverse found by search (GetPotardMapping).
class PotAMapping : public IPotardMapping {
public:
    using IPotardMapping::IPotardMapping;
    float Forward(float x) const override;
    float Inverse(float) const override { return 0.0f; }
};

// Envelope times in milliseconds from a fixed table; its inverse as PotA's.
class EnveloppeTimeMapping : public IPotardMapping {
public:
    using IPotardMapping::IPotardMapping;
    float Forward(float x) const override;
    float Inverse(float) const override { return 0.0f; }
};

// Mixer fade times from a fixed table; its inverse as PotA's.
class MixerTimeMapping : public IPotardMapping {
public:
    using IPotardMapping::IPotardMapping;
    float Forward(float x) const override;
    float Inverse(float) const override { return 0.0f; }
};

// Delay times of a table doubling from 400 to 25600 samples over the first six
// eighths, then 34000 and 44100 samples, linear between the points; Forward gives
// the time in seconds at 44.1 kHz (so a range of 0..1000 reads in milliseconds).
class DelayTimeMapping : public IPotardMapping {
public:
    using IPotardMapping::IPotardMapping;
    float Forward(float x) const override;
    float Inverse(float y) const override;
};

// The curve cached for this exact name, created on first use. Throws CException
// for a malformed name or one that names no curve (nothing is cached then).
// Safe to call from several threads at once; never returns null.
const IPotardMapping* GetPotardMapping(const std::string& name);

// The text before the last '(' of name, or the whole name.
std::string GetPotardBaseName(const std::string& name);

// Reads "(order)" or "(order,center)" after the last '(' of name. Without '(' the
// result is order 1 and center 0.5. False when a number cannot be read.
bool ParsePotardArguments(const std::string& name, float& order, float& center);

// A curve with a plain range and two display precisions (-1: automatic). The
// curve is owned by the cache; copying a Mapping copies the pointer.
class Mapping {
public:
    Mapping();
    Mapping(float minValue, float maxValue, const IPotardMapping* mappingCurve,
        int32_t displayPrecision = -1, int32_t fineTuneDisplayPrecision = -1);
    virtual ~Mapping() = default;
    Mapping(const Mapping&) = default;
    Mapping& operator=(const Mapping&) = default;

    virtual float PlainToNormalized(float plain) const;
    virtual float NormalizedToPlain(float normalized) const;

    // A plain value as text at the display precision (the fine-tune one when
    // `fine`): -1 picks the decimals by magnitude (2 for 0, 3 below 1, 2 below 10,
    // 1 below 100, else 0). Rounded half away from zero; "%.*f".
    std::string FormatValue(float plain, bool fine) const;
    // The part of a plain value that the fine-tune precision shows and the coarse
    // one drops (0 when both are equal). Never throws: a value whose text does not
    // read back gives 0.
    float RoundToDisplayPrecision(float plain) const;
    // A plain value rounded through its text at a display precision; false (value
    // untouched) when it is not finite or its text does not read back.
    bool RoundThroughText(float plain, bool fine, float& rounded) const;

    float min = 0.0f;
    float max = 1.0f;
    int32_t precision = -1;
    int32_t fineTunePrecision = -1;
    const IPotardMapping* curve = nullptr;
};

} // namespace MappingTools
} // namespace Norvak
