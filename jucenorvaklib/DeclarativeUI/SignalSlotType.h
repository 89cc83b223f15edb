// The ten signatures a named signal or slot can have. Every one returns nothing;
// texts are passed by constant reference, numbers by value.
#pragma once

#include <cstdint>
#include <string>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

enum SignalSlotType : int32_t {
    e_void_void = 0,
    e_void_int = 1,
    e_void_int_int = 2,
    e_void_int_float = 3,
    e_void_string = 4,
    e_void_string_string = 5,
    e_void_string_int = 6,
    e_void_double = 7,
    e_void_double_double = 8,
    e_void_double_int = 9,
};
constexpr int32_t kSignalSlotTypeCount = 10;

// The names messages print for the codes, indexed by the code.
extern const std::string SIGNAL_SLOT_TYPE_NAMES[kSignalSlotTypeCount];

// The name of a code; "?" outside the table.
const std::string& SignalSlotTypeName(int32_t code);

// The code of a signature: SignatureCode<void(int)>::value == e_void_int.
template <class Signature>
struct SignatureCode;
template <>
struct SignatureCode<void()> {
    static constexpr SignalSlotType value = e_void_void;
};
template <>
struct SignatureCode<void(int)> {
    static constexpr SignalSlotType value = e_void_int;
};
template <>
struct SignatureCode<void(int, int)> {
    static constexpr SignalSlotType value = e_void_int_int;
};
template <>
struct SignatureCode<void(int, float)> {
    static constexpr SignalSlotType value = e_void_int_float;
};
template <>
struct SignatureCode<void(const std::string&)> {
    static constexpr SignalSlotType value = e_void_string;
};
template <>
struct SignatureCode<void(const std::string&, const std::string&)> {
    static constexpr SignalSlotType value = e_void_string_string;
};
template <>
struct SignatureCode<void(const std::string&, int)> {
    static constexpr SignalSlotType value = e_void_string_int;
};
template <>
struct SignatureCode<void(double)> {
    static constexpr SignalSlotType value = e_void_double;
};
template <>
struct SignatureCode<void(double, double)> {
    static constexpr SignalSlotType value = e_void_double_double;
};
template <>
struct SignatureCode<void(double, int)> {
    static constexpr SignalSlotType value = e_void_double_int;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
