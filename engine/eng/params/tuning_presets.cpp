/*
 * Turns temperament numbers and cent tables into MicrotonalTuning objects and fills the preset
 * list from them. Built-in temperaments go through makeTemperament, which resets the tuning, has
 * temperamentCents compute the twelve steps and attaches the text; setTemperament does this on an
 * existing tuning while minding its reference frequency. Other scales are stored as cents and
 * copied in by addScale. buildList runs both routes and keeps list and names parallel, so one
 * index serves both.
 */
#include "eng/params/tuning_presets.h"

#include <cmath>

#include "bas/error.h"

namespace kelm {

namespace {

struct Temperament {
    const char* name;
    const char* text;
};

// The row number is the temperament number k, so rows cannot be reordered alone: ratioList knows 2
// to 5 by number, temperamentCents handles 0, 1 and 6 itself, and makeTemperament singles out 6.
const Temperament kTemperaments[kTemperamentCount] = {
    {"Equal", "Equal temperament\nThe standard tuning, where the octave is divided in 12 equal steps."},
    {"Pythagore",
        "Pythagore temperament\nBased on harmonic fifths (ratio 3/2) except for one (the so-called \xe2\x80\x9c"
        "diabolus in musica\xe2\x80\x9d)."},
    {"Zarlino",
        "Zarlino temperament\nSometimes called the \xe2\x80\x9cphysicians scale\xe2\x80\x9d, based on harmonic thirds "
        "(ratio 5/4) and fifths (ratio 3/2)."},
    {"Meantone (1/4 comma)", "Meantone (1/4 comma) temperament\nUnequal temperament used in baroque music."},
    {"Well temperament",
        "Well temperament\nUnequal temperament of baroque music: seven fifths are pure, the five others are "
        "narrowed by 1/5 of a comma."},
    {"Werckmeister III", "Werckmeister III temperament\nUnequal temperament used in baroque music."},
    {"Flat",
        "Flat temperament\nAn equal temperament with harmonic stretching: setting the octave stretching to 1 will "
        "disable all stretching"},
};

// Ratios of the twelve keys from C relative to C, for the temperaments given
// by ratio lists; every constant is the single-precision float as written.
void ratioList(unsigned k, float r[12])
{
    switch (k) {
    case 2: {
        const float z[12] = {1.0f, 25.0f / 24.0f, 9.0f / 8.0f, 32.0f / 27.0f, 5.0f / 4.0f, 4.0f / 3.0f,
            45.0f / 32.0f, 3.0f / 2.0f, 25.0f / 16.0f, 5.0f / 3.0f, 16.0f / 9.0f, 15.0f / 8.0f};
        for (int i = 0; i < 12; ++i) r[i] = z[i];
        break;
    }
    case 3: {
        // f is the narrowed fifth, the fourth root of 5, about 1.4953. Four of them less two
        // octaves give f^4 / 4 = 5/4, a pure major third, which is entry 4; the other entries are
        // likewise powers of f moved by octaves, with f^4 written as 5.
        const float f = std::pow(5.0f, 0.25f);
        const float m[12] = {1.0f, 5.0f * f * f * f / 16.0f, f * f / 2.0f, 4.0f * f / 5.0f,
            5.0f / 4.0f, 2.0f / f, 5.0f * f * f / 8.0f, f,
            25.0f / 16.0f, f * f * f / 2.0f, 4.0f * f * f / 5.0f, 5.0f * f / 4.0f};
        for (int i = 0; i < 12; ++i) r[i] = m[i];
        break;
    }
    case 4: {
        // f comes out at about 1.5, a pure fifth, so entry 5, 2 / f, is about 1.3333.
        const float f = std::pow(17.085175f, 1.0f / 7.0f);
        const float kk = 7.4918756f;
        const float w[12] = {1.0f,
            f * f * kk / 16.0f,
            1.1189386f,
            f * f * f * f * kk / 32.0f,
            1.2520235f,
            2.0f / f,
            f * kk / 8.0f,
            1.4959536f,
            f * f * f * kk / 16.0f,
            1.6738801f,
            4.0f / (f * f),
            5.008094f * f / 4.0f};
        for (int i = 0; i < 12; ++i) r[i] = w[i];
        break;
    }
    case 5: {
        const float w[12] = {1.0f, 256.0f / 243.0f, 1.1174f, 32.0f / 27.0f, 1.2528f, 4.0f / 3.0f,
            1024.0f / 729.0f, 1.4949f, 128.0f / 81.0f, 1.6704f, 16.0f / 9.0f, 1.8792f};
        for (int i = 0; i < 12; ++i) r[i] = w[i];
        break;
    }
    default:
        // An unlisted number is reported, and the ratios become 1 so that the caller does not
        // compute with an uninitialised array.
        KELM_INTERNAL_ERROR();
        for (int i = 0; i < 12; ++i) r[i] = 1.0f;
    }
}

} // namespace

const char* temperamentName(unsigned k)
{
    if (!KELM_CHECK(k < kTemperamentCount)) return "";
    return kTemperaments[k].name;
}

void temperamentCents(unsigned k, std::vector<float>& steps)
{
    // A refused number leaves steps as it was.
    if (!KELM_CHECK(k < kTemperamentCount)) return;
    // Deviations from equal temperament, key by key from C.
    float ratio[12];
    // Ratios of 1 mean no deviation, so the loop at the end yields exactly 100, 200 and so on up
    // to 1100 cents.
    if (k == 0 || k == 6) {
        for (float& v : ratio) v = 1.0f;
    } else if (k == 1) {
        // Chain of pure fifths from D flat to F sharp, A at the origin.
        const float q = 1.5f / std::pow(2.0f, 0.5833333f);
        // The exponents count fifths from A, and q is a pure fifth over an equal-tempered one,
        // about 1.00113 or 1.955 cents. C has -3 and G has -2, so G lies one q above C and its
        // step becomes 700 + 1.955 = 701.955.
        const int e[12] = {-3, -8, -1, -6, 1, -4, 3, -2, -7, 0, -5, 2};
        for (int i = 0; i < 12; ++i) ratio[i] = std::pow(q, float(e[i]));
    } else {
        ratioList(k, ratio);
        // Dividing by the equal-tempered ratio of key i leaves the deviation alone, as the loop
        // below expects: for k = 2, key 7 has 1.5 / 1.4983, about 1.00113.
        for (int i = 0; i < 12; ++i) ratio[i] /= std::pow(2.0f, float(i) / 12.0f);
        const float a = ratio[9]; // A keeps its equal-tempered pitch
        for (float& v : ratio) v /= a;
    }
    // Key i goes to steps[i - 1] because C's own 0 is not stored. Steps are measured from C, so a
    // factor common to all twelve ratios cancels in ratio[i] / ratio[0].
    steps.resize(12);
    for (int i = 1; i < 12; ++i)
        steps[size_t(i) - 1] = float(double(1200.0f * std::log2(ratio[i] / ratio[0])) + 100.0 * i);
    steps[11] = 1200.0f;
}

std::string makeTemperament(unsigned k, MicrotonalTuning& tuning)
{
    if (!KELM_CHECK(k < kTemperamentCount)) return std::string();
    // The reset comes before the writes below so that it cannot undo them.
    tuning.setDefault();
    temperamentCents(k, tuning.steps);
    tuning.text = kTemperaments[k].text;
    // Number 6 has the same steps as number 0 and differs in its name, its text and these two
    // fields; the other numbers keep what setDefault gives them.
    if (k == 6) {
        tuning.stretchFlag = 0;
        tuning.keyAssignment = 0;
    }
    return temperamentName(k);
}

bool MicrotonalTuning::setTemperament(float referenceFrequency, unsigned k)
{
    if (!KELM_CHECK(k < kTemperamentCount)) return false;
    const bool keep = !(referenceFrequency >= 0.0f); // negative or not a number
    // Saved before makeTemperament resets the tuning, and written back if no usable frequency was
    // passed. A reference of 0 counts as given and is stored.
    const float kept = layout.referenceFrequency;
    makeTemperament(k, *this);
    layout.referenceFrequency = keep ? kept : referenceFrequency;
    return true;
}

void TuningPresets::addBuiltin(unsigned k, std::vector<MicrotonalTuning>& list, std::vector<std::string>& names)
{
    MicrotonalTuning t;
    names.push_back(makeTemperament(k, t));
    list.push_back(std::move(t));
}

// cents holds count values, from the first degree above the root to the period, and is copied.
// name must not be null, since it is made into a string; description may be, and then the name
// serves as the text.
void TuningPresets::addScale(const float* cents, size_t count, const char* name, const char* description,
    std::vector<MicrotonalTuning>& list, std::vector<std::string>& names)
{
    MicrotonalTuning t;
    t.steps.assign(cents, cents + count);
    t.text = description ? description : name;
    t.stretchFlag = 0;
    list.push_back(std::move(t));
    names.emplace_back(name);
}

namespace {

// The tables leave out the root's 0 and end with the period. buildList passes their lengths as
// literal numbers, so a table that grows or shrinks needs its count changed there.
const float kMeantone13[] = {63.50366f, 189.57248f, 315.6413f, 379.14496f, 505.21375f, 568.7174f,
    694.78625f, 758.2899f, 884.3587f, 1010.4275f, 1073.9312f, 1200.0f};
const float kMeantone15[] = {83.576f, 195.307f, 307.039f, 390.615f, 502.346f, 585.922f,
    697.654f, 781.23f, 892.961f, 1004.693f, 1088.2687f, 1200.0f};
const float kMeantone16[] = {88.594f, 196.741f, 304.888f, 393.482f, 501.629f, 590.2237f,
    698.371f, 786.965f, 895.112f, 1003.259f, 1091.853f, 1200.0f};
const float kMeantone27[] = {70.672424f, 191.6207f, 312.56897f, 383.2414f, 504.18964f, 574.86206f,
    695.81036f, 766.4828f, 887.431f, 1008.3793f, 1079.0518f, 1200.0f};
const float kKirnberger3[] = {90.225f, 193.15686f, 294.135f, 386.31372f, 498.045f, 590.2237f,
    696.5784f, 792.18f, 889.7353f, 996.09f, 1088.2687f, 1200.0f};
const float kVallotti[] = {94.135f, 196.09f, 298.045f, 392.18f, 501.955f, 592.18f,
    698.045f, 796.09f, 894.135f, 1000.0f, 1090.225f, 1200.0f};
const float kNeidhardt3[] = {96.09f, 196.09f, 298.045f, 394.135f, 498.045f, 596.09f,
    698.045f, 796.09f, 894.135f, 998.045f, 1096.09f, 1200.0f};
const float kJust[] = {111.7313f, 203.91f, 315.6414f, 386.3139f, 498.0452f, 582.5125f,
    701.9553f, 813.6866f, 884.3591f, 1017.596f, 1088.269f, 1200.0f};
const float kFokker[] = {119.44281f, 203.91f, 266.8709f, 386.31372f, 498.045f, 590.2237f,
    701.955f, 821.3978f, 884.3587f, 968.8259f, 1088.2687f, 1200.0f};
const float kSuperJust[] = {104.95541f, 203.91f, 315.6413f, 386.31372f, 498.045f, 551.31793f,
    701.955f, 840.52765f, 884.3587f, 968.8259f, 1088.2687f, 1200.0f};
const float kHarmonic[] = {104.95541f, 203.91f, 297.51303f, 386.31372f, 470.7809f, 551.31793f,
    701.955f, 840.52765f, 905.865f, 968.8259f, 1088.2687f, 1200.0f};
const float kShruti[] = {90.225f, 111.73129f, 182.40372f, 203.91f, 294.135f, 315.6413f, 386.31372f, 407.82f,
    498.045f, 519.5513f, 590.2237f, 611.73f, 701.955f, 792.18f, 813.6863f, 884.3587f,
    905.865f, 996.09f, 1017.5963f, 1088.2687f, 1109.775f, 1200.0f};
const float kBohlenPierce[] = {146.30423f, 292.60846f, 438.9127f, 585.2169f, 731.5212f,
    877.8254f, 1024.1296f, 1170.4338f, 1316.738f, 1463.0424f,
    1609.3466f, 1755.6508f, 1902.0f};

// Equal divisions given as decimals: step k is the float nearest the decimal
// step x k, built from integers so that no binary rounding creeps in.
std::vector<float> equalSteps(int count, long stepTimesScale, double scale)
{
    // Step k lies at index k - 1. With 638 and 10, step 2 is 1276 / 10 = 127.6 and step 22 is
    // 14036 / 10 = 1403.6.
    std::vector<float> s(static_cast<size_t>(count));
    for (int k = 1; k <= count; ++k) s[size_t(k) - 1] = float(double(stepTimesScale * k) / scale);
    return s;
}

} // namespace

void TuningPresets::buildList(std::vector<MicrotonalTuning>& list, std::vector<std::string>& names)
{
    list.reserve(100);
    list.clear();
    names.clear();
    // This order sets the list positions, which differ from the temperament numbers: number 3, the
    // quarter-comma meantone, lands at position 6, next to the other meantones.
    for (unsigned k : {0u, 1u, 2u, 4u, 5u, 6u, 3u}) addBuiltin(k, list, names);

    const auto add = [&](const float* c, size_t n, const char* name, const char* description) {
        addScale(c, n, name, description, list, names);
    };
    add(kMeantone13, 12, "Meantone (1/3-comma)",
        "Meantone (1/3-comma) temperament\nDescribed by Francisco de Salinas (1577).");
    add(kMeantone15, 12, "Meantone (1/5-comma)", "Meantone (1/5-comma) temperament\nAs proposed by Abraham Verheijen.");
    add(kMeantone16, 12, "Meantone (1/6-comma)",
        "Meantone (1/6-comma) temperament\nFavoured by organ builders of the 18th century.");
    add(kMeantone27, 12, "Meantone (2/7-comma)",
        "Meantone (2/7-comma) temperament\nThe temperament that Gioseffo Zarlino gave in 1558.");
    add(kKirnberger3, 12, "Kirnberger III", "Kirnberger III temperament");
    add(kVallotti, 12, "Vallotti & Young", "Vallotti & Young scale\n(Vallotti version).");
    add(kNeidhardt3, 12, "Neidhardt III", "Neidhardt III\n(1724)");
    add(kJust, 12, "Just intonation", "Just intonation with a 7-limit tritone");
    add(kFokker, 12, "Fokker", "Fokker\nA 7-limit 12-tone just scale of Adriaan Fokker.");
    add(kSuperJust, 12, "Super Just", "Super Just\nA just scale with 7-limit intervals.");
    add(kHarmonic, 12, "Harmonic scale", "Harmonic scale\nTwelve degrees drawn from the harmonic series.");
    // The only scale here with 22 degrees; without a description its text is the name.
    add(kShruti, 22, "Indian shruti", nullptr);
    // These divisions do not end on an octave: 18 x 78 = 1404, 22 x 63.8 = 1403.6 and 35 x 35.099
    // = 1228.465 cents. Steps 9, 11 and 20 come close to the pure fifth of 701.955, at 702, 701.8
    // and 701.98.
    const std::vector<float> alpha = equalSteps(18, 78, 1.0);
    const std::vector<float> beta = equalSteps(22, 638, 10.0);
    const std::vector<float> gamma = equalSteps(35, 35099, 1000.0);
    add(alpha.data(), alpha.size(), "Alpha scale", "Alpha scale\nAfter Wendy Carlos, with perfect fifth divided in nine.");
    add(beta.data(), beta.size(), "Beta scale", "Beta scale\nAfter Wendy Carlos, with perfect fifth divided by eleven.");
    add(gamma.data(), gamma.size(), "Gamma scale",
        "Gamma scale\nAfter Wendy Carlos, with third divided by eleven or fifth by twenty.");
    add(kBohlenPierce, 13, "Bohlen-Pierce",
        "Bohlen-Pierce equal temparement based on the division of the tritave (ratio 3/1) into 13 steps.");

    // Overrides the frequency of the built-in presets as well, so it has to follow the last
    // addition.
    for (MicrotonalTuning& t : list) t.layout.referenceFrequency = 0.0f;
}

} // namespace kelm
