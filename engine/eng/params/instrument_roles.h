// Writing an instrument by role: the model roles of InstrumentData (its role
// accessors) by name, each set from a line of text, so that tools can author an
// instrument without knowing which stored row holds a value.
//
// Text forms: a number ("1.8"); a list of numbers ("25 75 0 900"); a curve,
// either one point that holds everywhere ("0.125", or "0.1,0.2,0.3" for three
// components) or points "x:v x:v ..." (components joined by commas, positions
// in ascending order); a surface, either one curve for every key or curves at
// ascending key positions "@21 1:0 20:-6 @108 1:0 20:-12" (the partial
// profile takes the same form); release-noise regions "t0 t1 curve; ...", each
// a time pair in seconds and a three-component curve. Indexed roles are named "role[i]" (bankSettingsCurves[2],
// energyTable[59], the latter by note - 1). A setter leaves the instrument
// unchanged and gives a message when the name or the text does not fit, or
// when the text gives a value the role does not take (a diffuser time the
// string diffuser refuses: ModelEntryRecord::stringDiffuserTimeTaken).
#pragma once

#include <string>
#include <vector>

namespace kelm {

class InstrumentData;

// Every role name, indexed roles without their index.
std::vector<std::string> instrumentRoleNames();

// Sets the role `name` of d from `text`; false with `error` when the name is
// unknown, the index is out of range or the text is not of the role's form.
bool setInstrumentRole(InstrumentData& d, const std::string& name, const std::string& text, std::string& error);

} // namespace kelm
