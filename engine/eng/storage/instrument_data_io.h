// The stored form of an instrument: the identity block and the instrument
// record of banks and add-on files. `serialize` reads on a reading archive
// (every version from 0 up to the current one, except 6) and writes the current
// version otherwise. A record that fails a check records
// "Corrupt Archive err#eng\param_io:<check>" and ends; the caller tests the
// archive's error and discards the object when it is set.
//
// Archive entries: "pre_pro" (null) is set for records below version 8;
// "TIMBRE_FACT" points at the timbre curve of records below version 47 while
// the rest of that record is read and is removed when the record ends.
#pragma once

#include <cstdint>

#include "eng/params/instrument_data.h"
#include "eng/storage/archive.h"

namespace kelm {

namespace instrumentio {
constexpr uint32_t kInstrumentVersion = 61;
constexpr uint32_t kInfoVersion = 6;
constexpr uint32_t kModelEntryListVersion = 1;
constexpr const char* kPreProEntry = "pre_pro";
// The description given to instruments of the first product generation.
constexpr const char* kOldDescription = "This is an instrument from Sonavel v2.x";

// Check numbers of the instrument record.
constexpr int kCheckVersion6 = 1085;
constexpr int kCheckInfoType = 1094;
constexpr int kCheckVariant = 1099;
constexpr int kCheckCurve4 = 1164;
constexpr int kCheckList3 = 1177;
constexpr int kCheckOldDimension3 = 1277;
constexpr int kCheckDimension3 = 1295;
constexpr int kCheckDimension5 = 1296;
constexpr int kCheckCurve52 = 1460;
constexpr int kCheckCurve53 = 1461;
constexpr int kCheckValue21 = 1501;
constexpr int kCheckValue26 = 1522;
constexpr int kCheckValue27 = 1523;
constexpr int kCheckKeysEmpty = 1585;
constexpr int kCheckKeysOrder = 1587;
constexpr int kCheckList20 = 1604;
constexpr int kCheckList23 = 1615;
constexpr int kCheckList25 = 1617;
constexpr int kCheckList26 = 1618;
constexpr int kCheckList27 = 1621;
// Our own rows (from version 59).
constexpr int kCheckInharmonicityTable = 1701;
// Our own row 128 (from version 60): a damper-noise equaliser band, gain or
// pedal-noise duration, or a head setting, out of its range.
constexpr int kCheckNoisesAndHead = 1702;
// Our own row 129 (from version 61): an instrument microphone whose position
// is neither empty nor three coordinates within 1 km, an angle outside
// +-360 degrees, or a model type outside 0-1000.
constexpr int kCheckInstrumentMics = 1703;
constexpr size_t kMaxDamperNoiseBands = 32;

// The frequency grid of instruments stored before it was (keys 56 to 101).
const std::vector<float>& defaultFrequencies();
} // namespace instrumentio

// The identity block (version 6). A type of 20 or more is refused by the
// instrument record, not here.
void serialize(Archive& ar, InstrumentInfo& info);

// The instrument record (version 58).
void serialize(Archive& ar, InstrumentData& data);

} // namespace kelm
